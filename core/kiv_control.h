// The behaviour every control shares, on top of COleControl:
//
// - CKivControlBase (all five): the CommandSettings block, the class
//   identity, the page list, the OnClick event, the host ambient flag with
//   its cache, the input table and the drawing entry (ambient check, then
//   the placeholder or the control's picture).
// - CKivPanelControl (readout, bar graph, indicator, trend): DeviceName,
//   Selected, the focus flag, and the shared persistence order with its
//   guarded last block.
//
// A control's own file adds its rows (GetDispatchMap), its fields, its
// persisted entries (ExchangeOwnEntries) and its picture (DrawControl).
#pragma once

#include <span>

#include "core/command_settings.h"
#include "core/identities.h"
#include "platform/framework/framework.h"

namespace kiv {

// The host's ambient property: true lets a control draw its picture.
constexpr DISPID kAmbientHostRunning = DISPID_AMBIENT_KIVHOST;  // -10700
constexpr DISPID kDispidOnClick = 1;

// How a control answers mouse and focus messages. "Not handled" and
// "default only" both end in the platform's default handling; the table
// still says which messages the control takes.
enum class ClickRule : std::uint8_t { NotHandled, DefaultOnly, DefaultThenFire, FireThenDefault };
enum class ButtonUpRule : std::uint8_t { NotHandled, DefaultOnly };
enum class FocusRule : std::uint8_t {
  NotHandled,
  FlagDefaultRedraw,          // set / clear the flag, default, redraw
  DefaultFlagRedraw,          // default, set / clear the flag, redraw
  DefaultFlagModifiedRedraw,  // default, set / clear the flag, mark modified, redraw
};
struct InputRules {
  ClickRule leftDown;
  ClickRule rightDown;
  ButtonUpRule leftUp;
  ButtonUpRule rightUp;
  FocusRule focus;
};

// What a control is, for the platform: identity, interfaces, name string,
// page list and input rules.
struct ControlIdentity {
  const CLSID& clsid;
  const IID& dispatchIid;
  const IID& eventIid;
  UINT userTypeNameId;
  std::span<const CLSID> pages;
  InputRules input;
};

class CKivControlBase : public COleControl {
  DECLARE_DYNAMIC(CKivControlBase)

 public:
  // ---- class information, from the identity ----------------------------------------
  HRESULT GetClassID(CLSID* pClassID) override;
  UINT GetUserTypeNameID() const override { return identity_.userTypeNameId; }
  DWORD GetControlMiscStatus() const override { return kControlMiscStatus; }
  const GUID& GetTypeLibID() const override { return LIBID_KIVCONTROLLib; }
  void GetTypeLibVersion(WORD* pwMajor, WORD* pwMinor) const override;
  std::span<const CLSID> GetPropPageIDs() const override { return identity_.pages; }
  const EventMap& GetEventMap() const override { return ClickEventMap(); }
  const ControlIdentity& Identity() const { return identity_; }

  // The event table every control declares: OnClick(IDispatch* Source).
  static const EventMap& ClickEventMap();

  CommandSettings& Settings() { return settings_; }
  const CommandSettings& Settings() const { return settings_; }
  // -1 while the host is still to be asked.
  LONG AmbientCache() const { return ambientCache_; }

 protected:
  explicit CKivControlBase(const ControlIdentity& identity);
  ~CKivControlBase() override;

  // ---- change handlers shared by the tables --------------------------------------------
  void OnSettingChanged() { SetModifiedFlag(TRUE); }
  void OnSettingChangedRedraw() {
    SetModifiedFlag(TRUE);
    InvalidateControl();
  }

  // ---- host ambient flag ------------------------------------------------------------------
  // The cached flag: asks the host while the cache holds -1 and keeps the
  // answer (a true answer of -1 leaves the cache at -1, so the host is asked
  // again next time; 0 stays for the object's lifetime).
  LONG HostAmbientFlag();
  // The query itself: no answer or not VT_BOOL gives 0, else the boolean's
  // 16-bit value widened with its sign.
  LONG QueryHostAmbient();

  // ---- drawing ---------------------------------------------------------------------------------
  // Ambient check, then the placeholder fill (flag 0) or DrawControl.
  void OnDraw(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) override;
  // The control's picture; only called while the host ambient flag is not 0.
  virtual void DrawControl(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) = 0;

  // ---- events and input ------------------------------------------------------------------------
  // OnClick with the control's own dispatch interface as Source (no extra
  // reference), synchronously.
  void FireClick();
  void OnLButtonDown(UINT nFlags, CPoint point);
  void OnRButtonDown(UINT nFlags, CPoint point);
  // The message table for a set of input rules (mouse messages; the panel
  // controls add the focus messages).
  static MessageMap BuildInputMessageMap(const InputRules& rules);

  // ---- persistence -----------------------------------------------------------------------------
  // Runs body and discards a persistence exception raised inside it, so a
  // stored configuration that ends early still loads; the fields after the
  // point of failure keep their values.
  template <class Body>
  static void GuardedExchange(Body&& body) {
    try {
      body();
    } catch (const CArchiveException&) {
    }
  }

 private:
  void HandleClick(ClickRule rule, bool right, UINT nFlags, CPoint point);

  const ControlIdentity& identity_;
  CommandSettings settings_;
  LONG ambientCache_ = -1;
};

class CKivPanelControl : public CKivControlBase {
  DECLARE_DYNAMIC(CKivPanelControl)

 public:
  const CString& DeviceName() const { return deviceName_; }
  SHORT Selected() const { return selected_; }
  BOOL HasFocus() const { return hasFocus_; }

 protected:
  explicit CKivPanelControl(const ControlIdentity& identity) : CKivControlBase(identity) {}

  // The first rows every panel control shares: the CommandSettings block
  // (1-23, each write marks the control modified) and DeviceName (24, marks
  // modified and redraws). The table continues at 25.
  template <class T>
  static void AddSharedRows(DispatchMapBuilder<T>& b) {
    AddCommandSettingsRows<T>(b, [](T& c) -> CommandSettings& { return c.Settings(); },
                              &T::OnSettingChanged, &T::OnSettingChanged);
    b.At(24)
        .Property(u"DeviceName", DispType::BStr(), [](T& c) -> CString& { return c.deviceName_; },
                  &T::OnSettingChangedRedraw)
        .Help(u"panel title; a line feed in it starts a second title line");
  }
  // Selected, at the control's own DISPID (marks modified and redraws).
  template <class T>
  static void AddSelectedRow(DispatchMapBuilder<T>& b, DISPID dispid) {
    b.At(dispid)
        .Property(u"Selected", DispType::Short(), [](T& c) -> SHORT& { return c.selected_; },
                  &T::OnSettingChangedRedraw)
        .Help(u"non-zero: the control draws its selection frame (set by a designing host)");
  }
  // Mouse and focus messages for the rules.
  static MessageMap BuildPanelMessageMap(const InputRules& rules);

  // ---- persistence: version 1.0, the base's entries, the block in the
  // standard order, the control's own entries, then the guarded block
  // (guarded while loading; a failure to save it fails the save).
  void DoPropExchange(CPropExchange* pPX) override;
  // The control's own entries (between the block and the guarded block).
  virtual void ExchangeOwnEntries(CPropExchange* pPX) {}
  // The guarded block; base: "Selected" (default 0) alone.
  virtual void ExchangeGuardedEntries(CPropExchange* pPX);
  // Which button's tag each stored tag entry holds (the bar graph's
  // stored files bind them to other buttons).
  virtual const TagBinding& GetTagBinding() const { return kOwnTagBinding; }

  void OnSetFocus(HWND hWndOld);
  void OnKillFocus(HWND hWndNew);

  CString deviceName_;
  SHORT selected_ = 0;
  BOOL hasFocus_ = FALSE;

 private:
  void HandleFocus(bool gained, HWND other);
};

}  // namespace kiv
