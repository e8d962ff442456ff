// COlePropertyPage: IPropertyPage with the caption, the objects, the site
// and the dirty flag.
#include "platform/framework/proppage.h"

#include <algorithm>

#include "platform/com/com.h"

const CRuntimeClass COlePropertyPage::classCOlePropertyPage{"COlePropertyPage", nullptr, nullptr};
const CRuntimeClass* COlePropertyPage::GetRuntimeClass() const { return &classCOlePropertyPage; }

COlePropertyPage::COlePropertyPage(UINT idTemplate, UINT idCaption) : m_idTemplate(idTemplate), m_idCaption(idCaption) {
  AttachModuleState(AfxGetModuleState());
}

COlePropertyPage::~COlePropertyPage() {
  ReleaseObjects();
  if (m_pPageSite) m_pPageSite->Release();
  if (m_pModuleState) --m_pModuleState->m_nObjectCount;
}

void COlePropertyPage::AttachModuleState(AFX_MODULE_STATE* pState) {
  if (m_pModuleState || !pState) return;
  m_pModuleState = pState;
  ++pState->m_nObjectCount;
}

HINSTANCE COlePropertyPage::GetResourceHandle() const {
  return m_pModuleState ? m_pModuleState->GetInstanceHandle() : AfxGetResourceHandle();
}

HRESULT COlePropertyPage::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPropertyPage) {
    *ppv = static_cast<IPropertyPage*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG COlePropertyPage::AddRef() { return ++m_nRefs; }

ULONG COlePropertyPage::Release() {
  const ULONG n = --m_nRefs;
  if (n == 0) delete this;
  return n;
}

HRESULT COlePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
  if (pPageSite) pPageSite->AddRef();
  if (m_pPageSite) m_pPageSite->Release();
  m_pPageSite = pPageSite;
  return S_OK;
}

HRESULT COlePropertyPage::Activate(HWND hWndParent, const RECT* pRect, BOOL) {
  m_hWndParent = hWndParent;
  if (pRect) m_rect = *pRect;
  m_bActive = TRUE;
  return S_OK;
}

HRESULT COlePropertyPage::Deactivate() {
  m_bActive = FALSE;
  return S_OK;
}

HRESULT COlePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
  if (!pPageInfo) return E_POINTER;
  const std::u16string caption = LoadStringU16(GetResourceHandle(), m_idCaption);
  auto* title = static_cast<LPOLESTR>(CoTaskMemAlloc((caption.size() + 1) * sizeof(OLECHAR)));
  if (!title) return E_OUTOFMEMORY;
  std::copy(caption.begin(), caption.end(), title);
  title[caption.size()] = 0;
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  pPageInfo->pszTitle = title;
  pPageInfo->size_unused = nullptr;
  pPageInfo->pszDocString = nullptr;
  pPageInfo->pszHelpFile = nullptr;
  pPageInfo->dwHelpContext = 0;
  pPageInfo->cx = m_rect.right - m_rect.left;
  pPageInfo->cy = m_rect.bottom - m_rect.top;
  return S_OK;
}

void COlePropertyPage::ReleaseObjects() {
  for (IDispatch* d : m_objects) d->Release();
  m_objects.clear();
}

HRESULT COlePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
  if (cObjects > 0 && !ppUnk) return E_POINTER;
  std::vector<IDispatch*> objects;
  for (ULONG i = 0; i < cObjects; ++i) {
    IDispatch* d = nullptr;
    if (ppUnk[i] && SUCCEEDED(ppUnk[i]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) && d) {
      try {
        objects.push_back(d);
      } catch (...) {
        d->Release();
        for (IDispatch* o : objects) o->Release();
        return E_OUTOFMEMORY;
      }
    } else {
      for (IDispatch* o : objects) o->Release();
      return E_NOINTERFACE;
    }
  }
  ReleaseObjects();
  m_objects = std::move(objects);
  OnObjectsChanged();
  return S_OK;
}

HRESULT COlePropertyPage::Show(UINT) { return S_OK; }

HRESULT COlePropertyPage::Move(const RECT* pRect) {
  if (!pRect) return E_POINTER;
  m_rect = *pRect;
  return S_OK;
}

HRESULT COlePropertyPage::IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }

HRESULT COlePropertyPage::Apply() {
  if (!m_bDirty) return S_OK;
  const HRESULT hr = OnApply();
  if (SUCCEEDED(hr)) SetModifiedFlag(FALSE);
  return hr;
}

HRESULT COlePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }
HRESULT COlePropertyPage::TranslateAccelerator(MSG*) { return S_FALSE; }

void COlePropertyPage::SetModifiedFlag(BOOL bModified) {
  const bool changed = (m_bDirty != 0) != (bModified != 0);
  m_bDirty = bModified;
  // PROPPAGESTATUS_DIRTY (1) tells the frame that Apply has work to do.
  if (changed && m_pPageSite) m_pPageSite->OnStatusChange(bModified ? 0x1 : 0x0);
}
