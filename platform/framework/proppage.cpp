// COlePropertyPage: IPropertyPage, the page's dialog and its lifecycle, the
// change rule, reading and writing properties by name, and the data
// exchange helpers; CButton.
#include "platform/framework/proppage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/com/com.h"
#include "platform/com/oleauto.h"

// ---- CButton -----------------------------------------------------------------------------

const CRuntimeClass CButton::classCButton{"CButton", nullptr, nullptr};
const CRuntimeClass* CButton::GetRuntimeClass() const { return &classCButton; }

// Leaves the page's owner-draw list, so a later WM_DRAWITEM cannot be routed to a destroyed
// button.
CButton::~CButton() {
  if (m_pParent) m_pParent->DetachOwnerDraw(this);
}

// Installs no window procedure: the button only records the item's handle and registers with the
// page, whose DialogProc passes WM_DRAWITEM on to DrawItem. When the page has no such item the
// call fails and an earlier binding stays as it was.
BOOL CButton::SubclassDlgItem(UINT nID, COlePropertyPage* pParent) {
  if (!pParent) return FALSE;
  HWND item = pParent->GetDlgItem(int(nID));
  if (!item) return FALSE;
  // AttachOwnerDraw clears only the new page's list, so a button that moves between pages has to
  // leave the old one here.
  if (m_pParent) m_pParent->DetachOwnerDraw(this);
  m_hWnd = item;
  m_pParent = pParent;
  pParent->AttachOwnerDraw(int(nID), this);
  return TRUE;
}

void CButton::Invalidate(BOOL bErase) {
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, bErase);
}

void CButton::GetWindowText(CString& text) const { text = CString(GetWindowTextU16(m_hWnd)); }

// Draws nothing by default; DialogProc reports the message as handled all the same.
void CButton::DrawItem(DRAWITEMSTRUCT*) {}

// ---- CDataExchange -----------------------------------------------------------------------

HWND CDataExchange::PrepareCtrl(int nIDC) {
  // Kept for what follows in the same exchange: Fail puts the focus on this item and DDV_MaxChars
  // limits it.
  m_idLastControl = nIDC;
  m_hWndLastControl = m_pDlgWnd ? m_pDlgWnd->GetDlgItem(nIDC) : nullptr;
  return m_hWndLastControl;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC) { return PrepareCtrl(nIDC); }

// Never returns: the exception unwinds DoDataExchange and UpdateData turns it into FALSE. The
// exchange helpers rely on this and use their parsed value right after a possible Fail. An empty
// prompt skips the message box but still refuses the field.
void CDataExchange::Fail(const CString& prompt) {
  HWND dialog = m_pDlgWnd ? m_pDlgWnd->GetSafeHwnd() : nullptr;
  if (!prompt.IsEmpty()) MessageBoxW(dialog, prompt, nullptr, MB_OK | MB_ICONEXCLAMATION);
  if (m_hWndLastControl && IsWindow(m_hWndLastControl)) SetFocus(m_hWndLastControl);
  throw CUserException{};
}

// ---- COlePropertyPage: IPropertyPage -----------------------------------------------------

const CRuntimeClass COlePropertyPage::classCOlePropertyPage{"COlePropertyPage", nullptr, nullptr};
const CRuntimeClass* COlePropertyPage::GetRuntimeClass() const { return &classCOlePropertyPage; }

COlePropertyPage::COlePropertyPage(UINT idTemplate, UINT idCaption) : m_idTemplate(idTemplate), m_idCaption(idCaption) {
  AttachModuleState(AfxGetModuleState());
}

COlePropertyPage::~COlePropertyPage() {
  // The dialog outlives no page: it stops reporting to this one first.
  if (m_hDlg) {
    SetDialogHandler(m_hDlg, nullptr);
    DestroyWindow(m_hDlg);
  }
  // Buttons still attached lose their window handle, so Invalidate on them does nothing from here
  // on.
  for (auto& [id, button] : m_ownerDraw) button->m_hWnd = nullptr;
  ReleaseObjects();
  if (m_pPageSite) m_pPageSite->Release();
  if (m_pModuleState) --m_pModuleState->m_nObjectCount;
}

// Only the first non-null state is taken. The constructor already tries the current one, so a
// later call matters only if that was null. One attachment means one increment, which the
// destructor pairs with one decrement.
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
  // The count is copied to a local because the member is gone once the object deletes itself.
  const ULONG n = --m_nRefs;
  if (n == 0) delete this;
  return n;
}

HRESULT COlePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
  // The new site is referenced before the old one is released, so passing the same site again
  // cannot drop its last reference. Null just lets the current site go.
  if (pPageSite) pPageSite->AddRef();
  if (m_pPageSite) m_pPageSite->Release();
  m_pPageSite = pPageSite;
  return S_OK;
}

HRESULT COlePropertyPage::Activate(HWND hWndParent, const RECT* pRect, BOOL) {
  // A page has one dialog at a time; Deactivate must come before another Activate.
  if (m_hDlg) return E_UNEXPECTED;
  if (!IsWindow(hWndParent)) return E_INVALIDARG;
  DialogTemplate t;
  if (!LoadDialogTemplate(GetResourceHandle(), int(m_idTemplate), &t)) return E_FAIL;
  m_hWndParent = hWndParent;
  if (pRect) m_rect = *pRect;
  // Items may send change notifications while they are created and filled; with the rule suspended
  // these do not count as edits.
  m_bChangesSuspended = true;
  HWND dialog = CreateDialogIndirectParam(t, hWndParent, m_rect.left, m_rect.top, this, 0);
  if (!dialog) {
    // WM_INITDIALOG may already have stored a handle in m_hDlg before creation failed, and a stale
    // one would make the next Activate return E_UNEXPECTED.
    m_hDlg = nullptr;
    return E_OUTOFMEMORY;
  }
  m_hDlg = dialog;
  RECT r{};
  GetClientRect(dialog, &r);
  // Remembered because Move keeps this size and GetPageInfo reports it while the dialog exists.
  m_dialogSize = SIZE{r.right, r.bottom};
  // The framework's second load, after the dialog exists; then the change
  // rule starts, on a clean page.
  UpdateData(FALSE);
  // UpdateData restores the suspension it found, here still true, so it has to be lifted
  // explicitly.
  m_bChangesSuspended = false;
  // Set directly instead of through SetModifiedFlag, so activation sends the site no status
  // change.
  m_bDirty = FALSE;
  m_bActive = TRUE;
  return S_OK;
}

HRESULT COlePropertyPage::Deactivate() {
  if (m_hDlg) {
    HWND dialog = m_hDlg;
    // The handle is cleared before the window is destroyed, so a message that arrives during
    // destruction finds a page without a dialog and UpdateData declines to run. The dirty flag is
    // left alone; Apply clears it when there is no dialog.
    m_hDlg = nullptr;
    m_bChangesSuspended = true;
    DestroyWindow(dialog);
  }
  m_bActive = FALSE;
  return S_OK;
}

HRESULT COlePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
  if (!pPageInfo) return E_POINTER;
  const std::u16string caption = LoadStringU16(GetResourceHandle(), m_idCaption);
  // The title passes to the caller, who frees it with CoTaskMemFree; the extra unit is for the
  // terminator.
  auto* title = static_cast<LPOLESTR>(CoTaskMemAlloc((caption.size() + 1) * sizeof(OLECHAR)));
  if (!title) return E_OUTOFMEMORY;
  std::copy(caption.begin(), caption.end(), title);
  title[caption.size()] = 0;
  // The size is the dialog's, in pixels of its font's dialog units.
  SIZE size = m_dialogSize;
  // Without a dialog the size is worked out from the template; if that cannot be loaded, the last
  // known size is reported.
  if (!m_hDlg) {
    DialogTemplate t;
    if (LoadDialogTemplate(GetResourceHandle(), int(m_idTemplate), &t)) {
      const SIZE base = GetDialogBaseUnits(t);
      // A dialog unit is a quarter of the base width and an eighth of the base height; adding 2
      // and 4 rounds to the nearest pixel. With a 6 by 13 base, 200 by 100 units give (1200 + 2) /
      // 4 = 300 and (1300 + 4) / 8 = 163.
      size = SIZE{(t.cx * base.cx + 2) / 4, (t.cy * base.cy + 4) / 8};
    }
  }
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  pPageInfo->pszTitle = title;
  pPageInfo->size_unused = nullptr;
  pPageInfo->pszDocString = nullptr;
  pPageInfo->pszHelpFile = nullptr;
  pPageInfo->dwHelpContext = 0;
  pPageInfo->cx = size.cx;
  pPageInfo->cy = size.cy;
  return S_OK;
}

// Gives back the references that QueryInterface handed out in SetObjects.
void COlePropertyPage::ReleaseObjects() {
  for (IDispatch* d : m_objects) d->Release();
  m_objects.clear();
}

// The new list is built completely before the old one is released, so a failure leaves the page
// with its previous objects. Zero objects is valid and empties the list.
HRESULT COlePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
  if (cObjects > 0 && !ppUnk) return E_POINTER;
  std::vector<IDispatch*> objects;
  for (ULONG i = 0; i < cObjects; ++i) {
    IDispatch* d = nullptr;
    if (ppUnk[i] && SUCCEEDED(ppUnk[i]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) && d) {
      try {
        objects.push_back(d);
      } catch (...) {
        // The push failed, so this reference is not in the list yet and needs its own release.
        d->Release();
        for (IDispatch* o : objects) o->Release();
        return E_OUTOFMEMORY;
      }
    } else {
      // One null entry, or one object without IDispatch, refuses the whole set.
      for (IDispatch* o : objects) o->Release();
      return E_NOINTERFACE;
    }
  }
  ReleaseObjects();
  m_objects = std::move(objects);
  // Called once the new list is in place and before the dialog reloads, so an override sees the
  // new objects and can prepare for the load.
  OnObjectsChanged();
  // A new set of controls while the dialog exists: load again, start clean.
  if (m_hDlg) {
    UpdateData(FALSE);
    SetModifiedFlag(FALSE);
  }
  return S_OK;
}

HRESULT COlePropertyPage::Show(UINT nCmdShow) {
  if (m_hDlg) ShowWindow(m_hDlg, int(nCmdShow));
  return S_OK;
}

HRESULT COlePropertyPage::Move(const RECT* pRect) {
  if (!pRect) return E_POINTER;
  m_rect = *pRect;
  // Only the position is taken from the rectangle; width and height stay those the dialog was
  // created with.
  if (m_hDlg) MoveWindow(m_hDlg, pRect->left, pRect->top, m_dialogSize.cx, m_dialogSize.cy, TRUE);
  return S_OK;
}

HRESULT COlePropertyPage::IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }

HRESULT COlePropertyPage::Apply() {
  if (!m_bDirty) return S_OK;
  // With no dialog there are no items to read, so the page simply becomes clean.
  if (!m_hDlg) {
    SetModifiedFlag(FALSE);
    return S_OK;
  }
  if (!UpdateData(TRUE)) {
    // The page stays modified and keeps its changed marks, so the next
    // apply still writes what was edited before the refused field.
    return E_FAIL;
  }
  m_changed.clear();
  SetModifiedFlag(FALSE);
  return S_OK;
}

HRESULT COlePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }
HRESULT COlePropertyPage::TranslateAccelerator(MSG*) { return S_FALSE; }

void COlePropertyPage::SetModifiedFlag(BOOL bModified) {
  // Compared as truth values, since a BOOL may hold any nonzero number. The site hears only about
  // transitions: a second edit on a dirty page sends nothing.
  const bool changed = (m_bDirty != 0) != (bModified != 0);
  m_bDirty = bModified;
  // Dirty tells the frame that Apply has work to do, clean that it has none.
  if (changed && m_pPageSite)
    m_pPageSite->OnStatusChange(bModified ? PROPPAGESTATUS_DIRTY : PROPPAGESTATUS_CLEAN);
}

void COlePropertyPage::SetControlStatus(int nID, BOOL bDirty) {
  if (bDirty) m_changed.insert(nID);
  else m_changed.erase(nID);
}

// ---- the dialog ---------------------------------------------------------------------------

BOOL COlePropertyPage::OnInitDialog() {
  // The first load, run from WM_INITDIALOG. DialogProc has to store m_hDlg beforehand, because
  // UpdateData returns FALSE without it.
  UpdateData(FALSE);
  return TRUE;
}

// Runs DoDataExchange in one direction. On saving, the DDX calls fill and check the members, the
// DDP calls queue the edited ones, and DDP_PostProcessing writes the queue to the objects. A
// refused field arrives as CUserException and gives FALSE.
BOOL COlePropertyPage::UpdateData(BOOL bSaveAndValidate) {
  if (!m_hDlg) return FALSE;
  CDataExchange dx(this, bSaveAndValidate);
  // Queue entries point at members and are valid for one pass only, so the queue is emptied before
  // and after; nothing queued by a refused pass is written later.
  m_queued.clear();
  // Loading shows values in the items: that is no edit, so the change rule
  // is suspended while it runs, and every changed mark is cleared.
  const bool suspended = m_bChangesSuspended;
  if (!bSaveAndValidate) {
    m_bChangesSuspended = true;
    m_changed.clear();
  }
  BOOL ok = TRUE;
  try {
    DoDataExchange(&dx);
  } catch (const CUserException&) {
    ok = FALSE;
  }
  m_queued.clear();
  m_bChangesSuspended = suspended;
  return ok;
}

INT_PTR COlePropertyPage::DialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      // Stored here because OnInitDialog needs the handle before CreateDialogIndirectParam has
      // returned it to Activate.
      m_hDlg = dialog;
      return OnInitDialog();
    case WM_COMMAND: {
      // Sign-extended so that negative ids survive: 0xFFFF becomes -1, not 65535.
      const int id = int(std::int16_t(LOWORD(wParam)));
      const WORD code = HIWORD(wParam);
      // Runs before the handler, so OnCommand already sees the changed mark and the dirty flag.
      ApplyChangeRule(id, code);
      return OnCommand(id, code);
    }
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      if (!dis) return FALSE;
      // Attached buttons draw themselves; other owner-drawn items go to OnDrawItem.
      for (auto& [id, button] : m_ownerDraw)
        if (id == int(dis->CtlID)) {
          button->DrawItem(dis);
          return TRUE;
        }
      OnDrawItem(int(dis->CtlID), dis);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Turns item notifications into page state: an edit marks the control and makes the page dirty,
// and a finished edit asks the site to validate. Typing in an edit box marks at each EN_CHANGE but
// validates only when the focus leaves; a button click or list selection does both at once.
// Without objects nothing is tracked.
void COlePropertyPage::ApplyChangeRule(int id, WORD code) {
  if (m_bChangesSuspended || m_objects.empty()) return;
  HWND item = GetDlgItem(id);
  const char* kind = item ? DialogItemKindName(item) : nullptr;
  if (!kind) return;
  const std::string k = kind;
  const bool isEdit = k == "edit", isCombo = k == "combo";
  const bool isButton = k == "button" || k == "check" || k == "swatch";
  const bool change = (isEdit && code == EN_CHANGE) || (isButton && code == BN_CLICKED) ||
                      (isCombo && (code == CBN_SELCHANGE || code == CBN_EDITCHANGE));
  if (change) {
    m_changed.insert(id);
    SetModifiedFlag(TRUE);
  }
  // Validate: the page may be applied now.
  const bool validate = ((isEdit && code == EN_KILLFOCUS) || (isCombo && code == CBN_KILLFOCUS) ||
                         (isButton && code == BN_CLICKED) || (isCombo && code == CBN_SELCHANGE));
  // The control's own mark is required, so tabbing through an untouched field does not trigger a
  // validation.
  if (validate && m_bDirty && m_changed.count(id) && m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_VALIDATE);
}

void COlePropertyPage::AttachOwnerDraw(int id, CButton* button) {
  // Removing the button first keeps it in the list once, even when it is attached again under
  // another id.
  DetachOwnerDraw(button);
  m_ownerDraw.emplace_back(id, button);
}

void COlePropertyPage::DetachOwnerDraw(CButton* button) {
  std::erase_if(m_ownerDraw, [&](const auto& e) { return e.second == button; });
}

// ---- properties by name --------------------------------------------------------------------

std::vector<std::pair<IDispatch*, DISPID>> COlePropertyPage::Holders(LPCOLESTR name) const {
  // Pairs each object that knows the name with its own DISPID, since objects may number the same
  // property differently. The pointers are borrowed from m_objects and carry no extra reference.
  std::vector<std::pair<IDispatch*, DISPID>> out;
  for (IDispatch* d : m_objects) {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    if (SUCCEEDED(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id))) out.emplace_back(d, id);
  }
  return out;
}

// Reads the property from each holder as type vt. Holders that fail the read or the conversion are
// skipped, and FALSE means none gave a value. On TRUE the caller owns the result and must clear
// it.
BOOL COlePropertyPage::GetPropVariant(LPCOLESTR name, VARTYPE vt, VARIANT* out) {
  bool have = false;
  for (auto [d, id] : Holders(name)) {
    VARIANT v;
    VariantInit(&v);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (FAILED(d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr))) continue;
    VARIANT c;
    VariantInit(&c);
    const HRESULT hr = VariantChangeType(&c, &v, 0, vt);
    VariantClear(&v);
    if (FAILED(hr)) continue;
    if (!have) {
      *out = c;
      // The structure copy hands a possible string over to the result, so c must not be cleared on
      // this path.
      have = true;
      continue;
    }
    // Strings are compared by content, not by pointer. Two NaN values count as equal; plain
    // comparison would make them look like a disagreement.
    const bool same = vt == VT_BSTR ? CString::FromBSTR(c.bstrVal) == CString::FromBSTR(out->bstrVal)
                      : vt == VT_R8 ? (c.dblVal == out->dblVal || (std::isnan(c.dblVal) && std::isnan(out->dblVal)))
                      : vt == VT_I2 ? c.iVal == out->iVal
                                    : c.lVal == out->lVal;
    VariantClear(&c);
    if (!same) {
      // Controls that disagree show an empty text or 0.
      VariantClear(out);
      // Disagreement is still a success: objects holding 3 and 5 read as 0, or as an empty string
      // for text.
      out->vt = vt;
      if (vt == VT_BSTR) out->bstrVal = SysAllocString(u"");
      else if (vt == VT_R8) out->dblVal = 0;
      else if (vt == VT_I2) out->iVal = 0;
      else out->lVal = 0;
      return TRUE;
    }
  }
  return have ? TRUE : FALSE;
}

// Writes to each holder and returns TRUE if at least one accepted the value.
BOOL COlePropertyPage::SetPropVariant(LPCOLESTR name, const VARIANT& value) {
  BOOL any = FALSE;
  for (auto [d, id] : Holders(name)) {
    // A shallow copy: a string still belongs to the caller's value, so it is not cleared here.
    VARIANT arg = value;
    // Automation expects the new value of a property put as a named argument with this id.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    if (SUCCEEDED(d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr)))
      any = TRUE;
  }
  return any;
}

template <class T, class Take>
BOOL COlePropertyPage::ReadProp(LPCOLESTR name, VARTYPE vt, T* out, Take take) {
  VARIANT v;
  VariantInit(&v);
  // On failure the caller's variable is untouched, so a member keeps its value when no object
  // supplies the property.
  if (!out || !GetPropVariant(name, vt, &v)) return FALSE;
  *out = take(v);
  VariantClear(&v);
  return TRUE;
}

BOOL COlePropertyPage::GetPropText(LPCOLESTR name, CString* pValue) {
  return ReadProp(name, VT_BSTR, pValue, [](const VARIANT& v) { return CString::FromBSTR(v.bstrVal); });
}

BOOL COlePropertyPage::GetPropText(LPCOLESTR name, int* pValue) {
  return ReadProp(name, VT_I4, pValue, [](const VARIANT& v) { return int(v.lVal); });
}

BOOL COlePropertyPage::GetPropText(LPCOLESTR name, long* pValue) {
  return ReadProp(name, VT_I4, pValue, [](const VARIANT& v) { return long(v.lVal); });
}

BOOL COlePropertyPage::GetPropText(LPCOLESTR name, short* pValue) {
  return ReadProp(name, VT_I2, pValue, [](const VARIANT& v) { return short(v.iVal); });
}

BOOL COlePropertyPage::GetPropText(LPCOLESTR name, double* pValue) {
  return ReadProp(name, VT_R8, pValue, [](const VARIANT& v) { return v.dblVal; });
}

BOOL COlePropertyPage::SetPropText(LPCOLESTR name, const CString& value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = value.AllocSysString();
  if (!v.bstrVal) return FALSE;
  const BOOL ok = SetPropVariant(name, v);
  // The string was allocated for this call and is freed after the last holder has received it.
  VariantClear(&v);
  return ok;
}

BOOL COlePropertyPage::SetPropText(LPCOLESTR name, int value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return SetPropVariant(name, v);
}

BOOL COlePropertyPage::SetPropText(LPCOLESTR name, long value) {
  // A long may be wider than the 32-bit VT_I4 that carries it; 3000000000 would be written as
  // 2147483647.
  return SetPropText(name, int(std::clamp<long>(value, INT32_MIN, INT32_MAX)));
}

BOOL COlePropertyPage::SetPropText(LPCOLESTR name, short value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = value;
  return SetPropVariant(name, v);
}

BOOL COlePropertyPage::SetPropText(LPCOLESTR name, double value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = value;
  return SetPropVariant(name, v);
}

// ---- data exchange ---------------------------------------------------------------------------

namespace {

// The platform's prompts for a refused field.
const char16_t kPromptInteger[] = u"Enter an integer.";
const char16_t kPromptNumber[] = u"Enter a number.";

// Callers with a single placeholder leave b at 0; printf-style formatting ignores surplus
// arguments.
CString Format(const char* fmt, long a, long b = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return CString::FromUtf8(buf);
}

using FieldKind = COlePropertyPage::FieldKind;

// Links a member to a named property. Loading fills the member at once, so the DDP call must come
// before the DDX call that shows it. Saving queues only controls the user changed, which keeps an
// untouched field showing 0 for disagreeing objects from overwriting them.
template <class T>
void BindText(CDataExchange* pDX, int id, T& member, LPCOLESTR name, FieldKind kind) {
  COlePropertyPage* page = pDX->m_pDlgWnd;
  if (!page) return;
  if (!pDX->m_bSaveAndValidate) {
    page->GetPropText(name, &member);
    page->SetControlStatus(id, FALSE);
  } else if (page->GetControlStatus(id)) {
    // The member's address is queued, not its value, so DDP_PostProcessing writes whatever the
    // member holds by then.
    page->m_queued.push_back(COlePropertyPage::QueuedProperty{CString(name), kind, &member});
  }
}

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Also records the item as the last control, so a refusal that follows puts the focus on it.
std::u16string ItemText(CDataExchange* pDX, int id) { return GetWindowTextU16(pDX->PrepareEditCtrl(id)); }

void SetItemText(CDataExchange* pDX, int id, const CString& text) {
  HWND item = pDX->PrepareEditCtrl(id);
  // As the platform does: an item that already shows the text is left alone.
  if (item && GetWindowTextU16(item) != text.str()) SetWindowTextW(item, text);
}

// The limits passed in are those of T, so the final cast loses nothing: 40000 typed for a short is
// refused with a prompt naming -32768 and 32767.
template <class T>
void ExchangeInteger(CDataExchange* pDX, int id, T& value, long lo, long hi) {
  if (!pDX->m_bSaveAndValidate) {
    SetItemText(pDX, id, Format("%ld", long(value)));
    return;
  }
  long v = 0;
  if (!ScanLeadingInteger(ItemText(pDX, id), &v)) pDX->Fail(kPromptInteger);
  if (v < lo || v > hi) pDX->Fail(Format("Enter an integer between %ld and %ld.", lo, hi));
  value = T(v);
}

}  // namespace

// Reads blanks, one optional sign and digits, and ignores what follows: " -42px" gives -42, "abc"
// fails. On failure the output is left unchanged.
bool ScanLeadingInteger(std::u16string_view text, long* value) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return false;
  std::int64_t v = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + (text[i] - u'0');
    // One more than INT32_MAX is let through because the sign is applied later: "-2147483648" is
    // valid, while the same digits without the sign fail the range check below. Stopping here also
    // keeps the 64-bit sum from overflowing.
    if (v > std::int64_t(INT32_MAX) + 1) return false;  // beyond any 32-bit integer
  }
  v = negative ? -v : v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *value = long(v);
  return true;
}

namespace {

int DigitValue(char16_t c, bool hex) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (hex && c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (hex && c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Significant digits handed to the conversion: more than a double's
// correct rounding can ever need (767 decimal digits decide the closest
// double); one more digit stands for any non-zero digit dropped after them.
constexpr std::size_t kKeptDigits = 800;
// Exponents beyond this are far past the range of a double either way.
constexpr std::int64_t kExponentBound = 1'000'000'000;

std::int64_t BoundExponent(std::int64_t e) { return std::clamp(e, -kExponentBound, kExponentBound); }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t k = 0; k < lowerPrefix.size(); ++k) {
    const char16_t c = text[k] >= u'A' && text[k] <= u'Z' ? char16_t(text[k] + 32) : text[k];
    if (c != lowerPrefix[k]) return false;
  }
  return true;
}

}  // namespace

bool ScanLeadingDouble(std::u16string_view text, double* value) {
  // The whole number is read, however long its text: leading zeros are
  // skipped, the significant digits kept as far as they can matter (a
  // dropped non-zero digit still rounds the result up), and the places
  // and the exponent counted, so the conversion sees a short text of the
  // same value. As the platform's scan, it reads "inf", "infinity" and
  // "nan" too, and a number beyond a double's range as an infinity.
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (StartsWithNoCase(text.substr(i), u"inf")) {
    *value = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (StartsWithNoCase(text.substr(i), u"nan")) {
    *value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  bool hex = false;
  if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    // "0x" starts a hexadecimal number only when a digit follows (after a point, perhaps).
    const std::size_t k = i + 2 < text.size() && text[i + 2] == u'.' ? i + 3 : i + 2;
    if (k < text.size() && DigitValue(text[k], true) >= 0) {
      hex = true;
      i += 2;
    }
  }
  char digits[kKeptDigits + 1];  // the significant digits kept, as ASCII
  std::size_t kept = 0;
  bool dropped = false;  // a non-zero digit beyond the kept ones
  bool any = false;      // a digit of the mantissa was read at all
  std::int64_t places = 0;  // the value is 0.digits × base^places
  bool point = false;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'.' && !point) {
      point = true;
      continue;
    }
    const int d = DigitValue(c, hex);
    if (d < 0) break;
    any = true;
    if (kept == 0 && d == 0) {
      if (point) places = BoundExponent(places - 1);  // a zero between the point and the first digit
      continue;
    }
    if (!point) places = BoundExponent(places + 1);
    if (kept < kKeptDigits) digits[kept++] = char(c);
    else if (d != 0) dropped = true;
  }
  if (!any) return false;
  // The exponent, when one follows: "e" (decimal) or "p" (a power of two,
  // hexadecimal), a sign and at least one digit; otherwise not part of the number.
  std::int64_t exponent = 0;
  if (i < text.size() && (hex ? (text[i] == u'p' || text[i] == u'P') : (text[i] == u'e' || text[i] == u'E'))) {
    std::size_t k = i + 1;
    bool minus = false;
    if (k < text.size() && (text[k] == u'+' || text[k] == u'-')) minus = text[k++] == u'-';
    if (k < text.size() && DigitValue(text[k], false) >= 0) {
      for (; k < text.size() && DigitValue(text[k], false) >= 0; ++k)
        exponent = BoundExponent(exponent * 10 + DigitValue(text[k], false));
      if (minus) exponent = -exponent;
    }
  }
  double v = 0.0;
  if (kept > 0) {
    if (dropped) digits[kept++] = '1';
    // A hexadecimal digit is four binary places.
    const std::int64_t scale = hex ? BoundExponent(places * 4 + exponent) : BoundExponent(places + exponent);
    char number[kKeptDigits + 32];
    std::snprintf(number, sizeof number, "%s0.%.*s%c%lld", hex ? "0x" : "", int(kept), digits, hex ? 'p' : 'e',
                  static_cast<long long>(scale));
    v = std::strtod(number, nullptr);
  }
  *value = negative ? -v : v;
  return true;
}

// Fifteen significant digits hide binary rounding noise: 0.1 shows as 0.1, and 0.1 + 0.2 as 0.3.
CString FormatDouble(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", 15, value);
  return CString::FromUtf8(buf);
}

// In these overloads the kind must match the member's type, because DDP_PostProcessing casts the
// untyped pointer back according to it.
void DDP_Text(CDataExchange* pDX, int id, CString& member, LPCOLESTR name) { BindText(pDX, id, member, name, FieldKind::String); }
void DDP_Text(CDataExchange* pDX, int id, int& member, LPCOLESTR name) { BindText(pDX, id, member, name, FieldKind::Int); }
void DDP_Text(CDataExchange* pDX, int id, long& member, LPCOLESTR name) { BindText(pDX, id, member, name, FieldKind::Long); }
void DDP_Text(CDataExchange* pDX, int id, short& member, LPCOLESTR name) { BindText(pDX, id, member, name, FieldKind::Short); }
void DDP_Text(CDataExchange* pDX, int id, double& member, LPCOLESTR name) { BindText(pDX, id, member, name, FieldKind::Double); }
void DDP_CBIndex(CDataExchange* pDX, int id, int& member, LPCOLESTR name) { BindText(pDX, id, member, name, FieldKind::Int); }

// Has to come after the DDX, DDV and DDP calls in DoDataExchange. A refused field throws past it,
// so no property is written unless all fields pass; without this call UpdateData discards the
// queue.
void DDP_PostProcessing(CDataExchange* pDX) {
  COlePropertyPage* page = pDX->m_pDlgWnd;
  if (!page || !pDX->m_bSaveAndValidate) return;
  // Taken out of the page first, since a property put runs the object's code and the loop must not
  // depend on a list that could change meanwhile.
  const std::vector<COlePropertyPage::QueuedProperty> queued = std::move(page->m_queued);
  page->m_queued.clear();
  for (const auto& q : queued) {
    switch (q.kind) {
      case FieldKind::String: page->SetPropText(q.name, *static_cast<CString*>(q.field)); break;
      case FieldKind::Int: page->SetPropText(q.name, *static_cast<int*>(q.field)); break;
      case FieldKind::Long: page->SetPropText(q.name, *static_cast<long*>(q.field)); break;
      case FieldKind::Short: page->SetPropText(q.name, *static_cast<short*>(q.field)); break;
      case FieldKind::Double: page->SetPropText(q.name, *static_cast<double*>(q.field)); break;
    }
  }
}

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
  if (!pDX->m_bSaveAndValidate) SetItemText(pDX, id, value);
  else value = CString(ItemText(pDX, id));
}

// The int and long forms share the 32-bit range, because both travel as VT_I4.
void DDX_Text(CDataExchange* pDX, int id, int& value) { ExchangeInteger(pDX, id, value, INT32_MIN, INT32_MAX); }
void DDX_Text(CDataExchange* pDX, int id, long& value) { ExchangeInteger(pDX, id, value, INT32_MIN, INT32_MAX); }
void DDX_Text(CDataExchange* pDX, int id, short& value) { ExchangeInteger(pDX, id, value, INT16_MIN, INT16_MAX); }

void DDX_Text(CDataExchange* pDX, int id, double& value) {
  if (!pDX->m_bSaveAndValidate) {
    SetItemText(pDX, id, FormatDouble(value));
    return;
  }
  double v = 0;
  if (!ScanLeadingDouble(ItemText(pDX, id), &v)) pDX->Fail(kPromptNumber);
  value = v;
}

// An index of -1 means no selection in both directions: CB_SETCURSEL clears the selection with it
// and CB_GETCURSEL returns it when nothing is selected.
void DDX_CBIndex(CDataExchange* pDX, int id, int& index) {
  HWND combo = pDX->PrepareCtrl(id);
  if (!pDX->m_bSaveAndValidate) SendMessage(combo, CB_SETCURSEL, WPARAM(std::intptr_t(index)), 0);
  else index = combo ? int(SendMessage(combo, CB_GETCURSEL, 0, 0)) : -1;
}

void DDX_Check(CDataExchange* pDX, int id, int& value) {
  HWND check = pDX->PrepareCtrl(id);
  // Any nonzero value shows as checked. Reading back gives only 0 or 1, and an indeterminate box
  // counts as 0.
  if (!pDX->m_bSaveAndValidate) SendMessage(check, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
  else value = check && SendMessage(check, BM_GETCHECK, 0, 0) == LRESULT(BST_CHECKED) ? 1 : 0;
}

// Works on the last prepared control, so it must directly follow the DDX call of the same field.
// Loading sets the typing limit; saving checks the length again, since text set by code is not
// bound by that limit.
void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars) {
  if (!pDX->m_bSaveAndValidate) {
    if (pDX->m_hWndLastControl) SendMessage(pDX->m_hWndLastControl, EM_LIMITTEXT, WPARAM(std::max(nChars, 0)), 0);
    return;
  }
  if (value.GetLength() > nChars)
    pDX->Fail(Format(nChars == 1 ? "Enter no more than %ld character." : "Enter no more than %ld characters.", nChars));
}

void DDV_Finite(CDataExchange* pDX, double value) {
  if (pDX->m_bSaveAndValidate && !std::isfinite(value)) pDX->Fail(kPromptNumber);
}

// Both bounds are allowed values. Only saving checks them, so a stored value outside the range is
// still shown. It must follow the field's DDX call, which decides where Fail puts the focus.
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) {
  if (pDX->m_bSaveAndValidate && (value < minVal || value > maxVal))
    pDX->Fail(Format("Enter an integer between %ld and %ld.", minVal, maxVal));
}
