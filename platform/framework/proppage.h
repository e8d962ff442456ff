// COlePropertyPage: the base class of a property page. It implements
// IPropertyPage: the page info (caption from the string table), the objects
// the frame hands it, the page site, the dirty flag and apply. The dialog
// side (templates, data exchange) comes with the page's own class.
#pragma once

#include <vector>

#include "platform/com/interfaces.h"
#include "platform/framework/module.h"
#include "platform/framework/values.h"
#include "platform/ui/ui.h"

class KIV_PLATFORM_API COlePropertyPage : public IPropertyPage {
 public:
  static const CRuntimeClass classCOlePropertyPage;
  virtual const CRuntimeClass* GetRuntimeClass() const;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  IUnknown* GetControllingUnknown() { return static_cast<IPropertyPage*>(this); }

  HRESULT SetPageSite(IPropertyPageSite* pPageSite) override;
  HRESULT Activate(HWND hWndParent, const RECT* pRect, BOOL bModal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) override;
  HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
  HRESULT Show(UINT nCmdShow) override;
  HRESULT Move(const RECT* pRect) override;
  HRESULT IsPageDirty() override;
  HRESULT Apply() override;
  HRESULT Help(LPCOLESTR pszHelpDir) override;
  HRESULT TranslateAccelerator(MSG* pMsg) override;

  // The page's class identity.
  virtual const CLSID& GetPageClassID() const = 0;
  UINT GetTemplateID() const { return m_idTemplate; }
  UINT GetCaptionID() const { return m_idCaption; }
  // The objects the frame handed over (each held with one reference).
  const std::vector<IDispatch*>& GetObjectArray() const { return m_objects; }
  void SetModifiedFlag(BOOL bModified = TRUE);
  BOOL IsModified() const { return m_bDirty; }
  void AttachModuleState(AFX_MODULE_STATE* pState);

 protected:
  COlePropertyPage(UINT idTemplate, UINT idCaption);
  virtual ~COlePropertyPage();
  HINSTANCE GetResourceHandle() const;
  // Called by Apply while the page is dirty; base: nothing to write.
  virtual HRESULT OnApply() { return S_OK; }
  // Called when the frame hands over a new set of objects.
  virtual void OnObjectsChanged() {}

  HWND m_hWndParent = nullptr;
  RECT m_rect{0, 0, 0, 0};
  BOOL m_bActive = FALSE;

 private:
  void ReleaseObjects();

  std::atomic<ULONG> m_nRefs{1};
  AFX_MODULE_STATE* m_pModuleState = nullptr;
  UINT m_idTemplate;
  UINT m_idCaption;
  IPropertyPageSite* m_pPageSite = nullptr;
  std::vector<IDispatch*> m_objects;
  BOOL m_bDirty = FALSE;
};
