// COlePropertyPage: the base class of a property page. It implements
// IPropertyPage (page site, objects, activate, deactivate, show, move,
// apply, the dirty state), creates the page's dialog from its template as a
// child of whatever window the frame gives it, runs the page's data
// exchange (load and save) and the change rule, and reads and writes the
// edited controls' properties by name. Data exchange helpers (DDP_, DDX_,
// DDV_) and CButton, the push-button class pages attach to items, are here too.
#pragma once

#include <set>
#include <vector>

#include <kivcontrol/platform/com/interfaces.h>
#include <kivcontrol/platform/framework/module.h>
#include <kivcontrol/platform/framework/values.h>
#include <kivcontrol/platform/ui/dialog.h>
#include <kivcontrol/platform/ui/ui.h>

class COlePropertyPage;
class CDataExchange;

// The platform's push-button window class: a wrapper of a dialog item that
// the page draws (owner-drawn buttons get DrawItem from the page's WM_DRAWITEM).
class KIV_PLATFORM_API CButton {
 public:
  static const CRuntimeClass classCButton;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  CButton() = default;
  virtual ~CButton();
  CButton(const CButton&) = delete;
  CButton& operator=(const CButton&) = delete;

  // Takes over the item with that id of the page's dialog; false when there is none.
  BOOL SubclassDlgItem(UINT nID, COlePropertyPage* pParent);
  void Invalidate(BOOL bErase = TRUE);
  void GetWindowText(CString& text) const;
  HWND GetSafeHwnd() const { return m_hWnd; }
  virtual void DrawItem(DRAWITEMSTRUCT* lpDrawItemStruct);

  HWND m_hWnd = nullptr;

 private:
  COlePropertyPage* m_pParent = nullptr;
};

// A failed validation step ends the exchange at once (the platform's user exception).
struct CUserException {};

class KIV_PLATFORM_API CDataExchange {
 public:
  CDataExchange(COlePropertyPage* page, BOOL bSaveAndValidate)
      : m_pDlgWnd(page), m_bSaveAndValidate(bSaveAndValidate) {}
  // The item the next exchange and validation steps refer to.
  HWND PrepareCtrl(int nIDC);
  HWND PrepareEditCtrl(int nIDC);
  // Shows the prompt, puts the focus on the last prepared item and ends the exchange.
  [[noreturn]] void Fail(const CString& prompt);

  COlePropertyPage* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
  HWND m_hWndLastControl = nullptr;
  int m_idLastControl = 0;
};

class KIV_PLATFORM_API COlePropertyPage : public IPropertyPage, private DialogHandler {
 public:
  static const CRuntimeClass classCOlePropertyPage;
  virtual const CRuntimeClass* GetRuntimeClass() const;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  IUnknown* GetControllingUnknown() { return static_cast<IPropertyPage*>(this); }

  HRESULT SetPageSite(IPropertyPageSite* pPageSite) override;
  // Creates the dialog as a child of hWndParent at pRect's top-left (hidden
  // until Show), runs OnInitDialog and then the second load.
  HRESULT Activate(HWND hWndParent, const RECT* pRect, BOOL bModal) override;
  // Destroys the dialog.
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) override;
  HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
  HRESULT Show(UINT nCmdShow) override;
  HRESULT Move(const RECT* pRect) override;
  HRESULT IsPageDirty() override;
  // S_OK when there was nothing to do or the save exchange completed; E_FAIL
  // when a validation failed (the page stays modified).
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

  // The dialog, once activated (null before and after).
  HWND GetSafeHwnd() const { return m_hDlg; }
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hDlg, id); }
  // Runs the data exchange: FALSE loads the items from the controls, TRUE
  // saves and validates. False when a step failed.
  BOOL UpdateData(BOOL bSaveAndValidate);
  // Whether the item carries a changed mark (the change rule).
  BOOL GetControlStatus(int nID) const { return m_changed.count(nID) ? TRUE : FALSE; }
  void SetControlStatus(int nID, BOOL bDirty);

  // Reading and writing the edited controls' properties by name. A read
  // takes the first control that has the property; if a later one differs
  // the result is empty or 0. A control without the property is skipped; a
  // read that finds no control leaves the value as it is and answers FALSE.
  BOOL GetPropText(LPCOLESTR pszPropName, CString* pValue);
  BOOL GetPropText(LPCOLESTR pszPropName, int* pValue);
  BOOL GetPropText(LPCOLESTR pszPropName, long* pValue);
  BOOL GetPropText(LPCOLESTR pszPropName, short* pValue);
  BOOL GetPropText(LPCOLESTR pszPropName, double* pValue);
  BOOL SetPropText(LPCOLESTR pszPropName, const CString& value);
  BOOL SetPropText(LPCOLESTR pszPropName, int value);
  BOOL SetPropText(LPCOLESTR pszPropName, long value);
  BOOL SetPropText(LPCOLESTR pszPropName, short value);
  BOOL SetPropText(LPCOLESTR pszPropName, double value);

  // The bound properties queued by DDP_ steps of a save (written by DDP_PostProcessing).
  enum class FieldKind { String, Int, Long, Short, Double };
  struct QueuedProperty {
    CString name;
    FieldKind kind;
    void* field;
  };
  std::vector<QueuedProperty> m_queued;

  // Called by CButton::SubclassDlgItem.
  void AttachOwnerDraw(int id, CButton* button);
  void DetachOwnerDraw(CButton* button);

 protected:
  COlePropertyPage(UINT idTemplate, UINT idCaption);
  virtual ~COlePropertyPage();
  HINSTANCE GetResourceHandle() const;

  // The page's data exchange, in both directions.
  virtual void DoDataExchange(CDataExchange* /*pDX*/) {}
  // The dialog initialisation; the base runs the first load exchange (the
  // combo boxes already hold their entries from the template).
  virtual BOOL OnInitDialog();
  // A notification from an item, after the change rule; TRUE when handled.
  virtual BOOL OnCommand(int /*id*/, WORD /*code*/) { return FALSE; }
  // Owner-drawn items without a CButton attached.
  virtual void OnDrawItem(int /*id*/, DRAWITEMSTRUCT* /*dis*/) {}
  // Called when the frame hands over a new set of objects.
  virtual void OnObjectsChanged() {}

  HWND m_hWndParent = nullptr;
  RECT m_rect{0, 0, 0, 0};
  BOOL m_bActive = FALSE;

 private:
  INT_PTR DialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void ReleaseObjects();
  void ApplyChangeRule(int id, WORD code);
  // Every edited control that has the property, with its DISPID.
  std::vector<std::pair<IDispatch*, DISPID>> Holders(LPCOLESTR name) const;
  BOOL GetPropVariant(LPCOLESTR name, VARTYPE vt, VARIANT* out);
  template <class T, class Take>
  BOOL ReadProp(LPCOLESTR name, VARTYPE vt, T* out, Take take);
  BOOL SetPropVariant(LPCOLESTR name, const VARIANT& value);

  std::atomic<ULONG> m_nRefs{1};
  AFX_MODULE_STATE* m_pModuleState = nullptr;
  UINT m_idTemplate;
  UINT m_idCaption;
  IPropertyPageSite* m_pPageSite = nullptr;
  std::vector<IDispatch*> m_objects;
  BOOL m_bDirty = FALSE;
  HWND m_hDlg = nullptr;
  SIZE m_dialogSize{0, 0};
  bool m_bChangesSuspended = true;  // from construction until after the second load
  std::set<int> m_changed;          // the items' changed marks
  std::vector<std::pair<int, CButton*>> m_ownerDraw;
};

// ---- data exchange -------------------------------------------------------------------------
// Bound fields: on load the property is read into the field and the item's
// changed mark cleared; on save the field is queued when its item was changed.
KIV_PLATFORM_API void DDP_Text(CDataExchange* pDX, int id, CString& member, LPCOLESTR pszPropName);
KIV_PLATFORM_API void DDP_Text(CDataExchange* pDX, int id, int& member, LPCOLESTR pszPropName);
KIV_PLATFORM_API void DDP_Text(CDataExchange* pDX, int id, long& member, LPCOLESTR pszPropName);
KIV_PLATFORM_API void DDP_Text(CDataExchange* pDX, int id, short& member, LPCOLESTR pszPropName);
KIV_PLATFORM_API void DDP_Text(CDataExchange* pDX, int id, double& member, LPCOLESTR pszPropName);
KIV_PLATFORM_API void DDP_CBIndex(CDataExchange* pDX, int id, int& member, LPCOLESTR pszPropName);
// On save, writes the queued properties to every edited control.
KIV_PLATFORM_API void DDP_PostProcessing(CDataExchange* pDX);

// Field exchange: text "%d" / "%.*g" (15 digits) on load; on save scanned
// from the start of the text, leading blanks skipped, the rest ignored.
KIV_PLATFORM_API void DDX_Text(CDataExchange* pDX, int id, CString& value);
KIV_PLATFORM_API void DDX_Text(CDataExchange* pDX, int id, int& value);
KIV_PLATFORM_API void DDX_Text(CDataExchange* pDX, int id, long& value);
KIV_PLATFORM_API void DDX_Text(CDataExchange* pDX, int id, short& value);
KIV_PLATFORM_API void DDX_Text(CDataExchange* pDX, int id, double& value);
KIV_PLATFORM_API void DDX_CBIndex(CDataExchange* pDX, int id, int& index);
// A check box's state: on load checked when value is non-zero (1) or not;
// on save 1 when checked, 0 otherwise.
KIV_PLATFORM_API void DDX_Check(CDataExchange* pDX, int id, int& value);
// On load limits the last edit box to nChars; on save a longer value fails.
KIV_PLATFORM_API void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars);
// On save a value outside minVal … maxVal fails.
KIV_PLATFORM_API void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal);
// On save an infinite or NaN value (which the number scan reads from
// "inf", "nan" or a number beyond a double's range) fails with the number prompt.
KIV_PLATFORM_API void DDV_Finite(CDataExchange* pDX, double value);

// The scanning rules of DDX_Text, for tests: false when the text does not
// begin with a number of that kind (or an integer beyond 32 bits). A number
// is read to its end however long its text; "inf", "nan" and numbers beyond
// a double's range give infinity or NaN, as the platform's scan does.
KIV_PLATFORM_API bool ScanLeadingInteger(std::u16string_view text, long* value);
KIV_PLATFORM_API bool ScanLeadingDouble(std::u16string_view text, double* value);
KIV_PLATFORM_API CString FormatDouble(double value);
