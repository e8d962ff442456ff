// CKivCommandCtrl: the command control. It carries only the CommandSettings
// block, paints a flat rectangle, fires no event and has no focus handling
// or selection; a write of ControlType redraws it.
#pragma once

#include "core/kiv_control.h"

namespace kiv {

class CKivCommandCtrl : public CKivControlBase {
  DECLARE_DYNCREATE(CKivCommandCtrl)

 public:
  CKivCommandCtrl();
  ~CKivCommandCtrl() override;

  static const ControlIdentity kIdentity;
  static const DispatchMap& DispatchTable();
  const DispatchMap& GetDispatchMap() const override { return DispatchTable(); }
  const MessageMap& GetMessageMap() const override;

 protected:
  // Version 1.0, the base's entries, then the block button by button.
  void DoPropExchange(CPropExchange* pPX) override;
  // Grey placeholder while the host flag is 0 (base), else solid black.
  void DrawControl(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) override;
};

}  // namespace kiv
