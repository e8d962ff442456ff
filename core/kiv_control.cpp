// The behaviour every control shares: class information, the host ambient
// flag, OnClick, the input rules and the shared persistence order.
#include "core/kiv_control.h"

#include "core/render.h"

namespace kiv {

// Turns one ControlIdentity per control into COM class information, message tables and input
// behaviour, so that controls differ by data rather than by overrides. The input rules are read
// twice: once to build the message table, and again when a message arrives, to choose the order of
// default handling, event and redraw. Drawing first passes through a cached question to the host,
// whose answer picks the placeholder or the control's picture. Loading and saving run through one
// fixed sequence, with virtual steps for what a control adds.
IMPLEMENT_DYNAMIC(CKivControlBase, COleControl)
IMPLEMENT_DYNAMIC(CKivPanelControl, CKivControlBase)

CKivControlBase::CKivControlBase(const ControlIdentity& identity) : identity_(identity) {
  // The framework is given the addresses of the interface ids and identity_ is a reference, so the
  // ControlIdentity and the GUIDs it refers to must outlive the control.
  InitializeIIDs(&identity.dispatchIid, &identity.eventIid);
  // A control built outside its factory (tests, the resource tool) still
  // belongs to this module.
  if (!GetModuleState()) AttachModuleState(AfxGetStaticModuleState());
}

CKivControlBase::~CKivControlBase() = default;

HRESULT CKivControlBase::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = identity_.clsid;
  return S_OK;
}

void CKivControlBase::GetTypeLibVersion(WORD* pwMajor, WORD* pwMinor) const {
  // Either pointer may be null, so a caller can ask for one half of the version alone.
  if (pwMajor) *pwMajor = kTypeLibMajor;
  if (pwMinor) *pwMinor = kTypeLibMinor;
}

const EventMap& CKivControlBase::ClickEventMap() {
  static const EventMap map{{EventEntry{u"OnClick", kDispidOnClick, {ParamInfo{u"Source", TypeRef::Of(VT_DISPATCH)}},
                                              u"a left button pressed and released on the control (a tap); Source is the "
                                              u"control's own dispatch interface; the host then carries out the command "
                                              u"settings"}}};
  return map;
}

// ---- host ambient flag ---------------------------------------------------------------

LONG CKivControlBase::QueryHostAmbient() {
  VARIANT answer;
  VariantInit(&answer);
  // A failed query counts as 0, and HostAmbientFlag keeps that answer just like a real FALSE.
  if (FAILED(GetAmbientProperty(kAmbientHostRunning, &answer))) return 0;
  const LONG result = answer.vt == VT_BOOL ? LONG(answer.boolVal) : 0;
  // The answer may hold a type that owns memory, such as a BSTR, so it is cleared whatever its
  // type, after the value has been read out.
  VariantClear(&answer);
  return result;
}

LONG CKivControlBase::HostAmbientFlag() {
  if (ambientCache_ == -1) ambientCache_ = QueryHostAmbient();
  return ambientCache_;
}

void CKivControlBase::OnDraw(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) {
  // The test is against 0, not 1, because VARIANT_TRUE widens to -1.
  if (HostAmbientFlag() == 0) {
    DrawPlaceholder(hdc, rcBounds);
    return;
  }
  DrawControl(hdc, rcBounds, rcInvalid);
}

// ---- events and input ------------------------------------------------------------------

void CKivControlBase::FireClick() { FireEvent(kDispidOnClick, GetIDispatch(FALSE)); }

void CKivControlBase::HandleClick(ClickRule rule, bool right, UINT nFlags, CPoint point) {
  // The calls name COleControl explicitly: an unqualified OnLButtonDown would come back through
  // HandleClick and recurse without end.
  auto platformDefault = [&] {
    if (right)
      COleControl::OnRButtonDown(nFlags, point);
    else
      COleControl::OnLButtonDown(nFlags, point);
  };
  switch (rule) {
    case ClickRule::NotHandled:
    case ClickRule::DefaultOnly:
      platformDefault();
      break;
    case ClickRule::DefaultThenFire:
      platformDefault();
      FireClick();
      break;
    case ClickRule::FireThenDefault:
      // The event is synchronous, so the host's handler has finished before the default handling
      // starts.
      FireClick();
      platformDefault();
      break;
  }
}

void CKivControlBase::OnLButtonDown(UINT nFlags, CPoint point) {
  HandleClick(identity_.input.leftDown, false, nFlags, point);
}

void CKivControlBase::OnRButtonDown(UINT nFlags, CPoint point) {
  HandleClick(identity_.input.rightDown, true, nFlags, point);
}

// A NotHandled rule adds no entry, whereas DefaultOnly adds one whose handler just runs the
// default.
MessageMap CKivControlBase::BuildInputMessageMap(const InputRules& rules) {
  MessageMapBuilder<CKivControlBase> b;
  if (rules.leftDown != ClickRule::NotHandled) b.Mouse(WM_LBUTTONDOWN, &CKivControlBase::OnLButtonDown);
  if (rules.leftUp != ButtonUpRule::NotHandled) b.Mouse(WM_LBUTTONUP, &CKivControlBase::OnLButtonUp);
  if (rules.rightDown != ClickRule::NotHandled) b.Mouse(WM_RBUTTONDOWN, &CKivControlBase::OnRButtonDown);
  if (rules.rightUp != ButtonUpRule::NotHandled) b.Mouse(WM_RBUTTONUP, &CKivControlBase::OnRButtonUp);
  return std::move(b).Build();
}

// ---- panel controls ------------------------------------------------------------------------

MessageMap CKivPanelControl::BuildPanelMessageMap(const InputRules& rules) {
  MessageMap map = BuildInputMessageMap(rules);
  // The focus handlers are members of CKivPanelControl, so they need a builder of their own, and
  // their entries are appended after the mouse ones. With leftDown as the one mouse rule in use
  // and a focus rule set, the table has 1 + 2 = 3 entries.
  if (rules.focus != FocusRule::NotHandled) {
    MessageMap focus = MessageMapBuilder<CKivPanelControl>()
                           .Focus(WM_SETFOCUS, &CKivPanelControl::OnSetFocus)
                           .Focus(WM_KILLFOCUS, &CKivPanelControl::OnKillFocus)
                           .Build();
    for (MessageEntry& e : focus.entries) map.entries.push_back(std::move(e));
  }
  return map;
}

void CKivPanelControl::HandleFocus(bool gained, HWND other) {
  auto platformDefault = [&] {
    if (gained)
      COleControl::OnSetFocus(other);
    else
      COleControl::OnKillFocus(other);
  };
  const BOOL flag = gained ? TRUE : FALSE;
  switch (Identity().input.focus) {
    case FocusRule::NotHandled:
      platformDefault();
      break;
    case FocusRule::FlagDefaultRedraw:
      // Set before the default handling, so code that it triggers already sees the new focus
      // state; the other rules let it see the old one.
      hasFocus_ = flag;
      platformDefault();
      InvalidateControl();
      break;
    case FocusRule::DefaultFlagRedraw:
      platformDefault();
      hasFocus_ = flag;
      InvalidateControl();
      break;
    case FocusRule::DefaultFlagModifiedRedraw:
      platformDefault();
      hasFocus_ = flag;
      SetModifiedFlag(TRUE);
      InvalidateControl();
      break;
  }
}

void CKivPanelControl::OnSetFocus(HWND hWndOld) { HandleFocus(true, hWndOld); }
void CKivPanelControl::OnKillFocus(HWND hWndNew) { HandleFocus(false, hWndNew); }

// Loading and saving share this sequence, so moving a step changes the layout of a sequentially
// stored configuration.
void CKivPanelControl::DoPropExchange(CPropExchange* pPX) {
  ExchangeVersion(pPX, kFormatVersion, TRUE);
  COleControl::DoPropExchange(pPX);
  ExchangeCommandSettings(pPX, Settings(), GetTagBinding());
  ExchangeOwnEntries(pPX);
  // The guard is for loading: a configuration stored before these entries
  // existed still loads. A save that cannot write them has failed and says
  // so, rather than leave a configuration without them behind.
  if (pPX->IsLoading())
    GuardedExchange([&] { ExchangeGuardedEntries(pPX); });
  else
    ExchangeGuardedEntries(pPX);
}

// An override replaces this step, so it must call it or exchange Selected itself to keep that
// entry.
void CKivPanelControl::ExchangeGuardedEntries(CPropExchange* pPX) {
  PX_Short(pPX, u"Selected", selected_, SHORT(0));
}

}  // namespace kiv
