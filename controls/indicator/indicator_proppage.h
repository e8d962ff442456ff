// CKivIndicatorTplPropPage: the indicator's own page: device name, style,
// font size, and the five indicators' labels and colours through one set
// of editing fields chosen by the indicator list.
#pragma once

#include <array>

#include "core/kiv_colorbutton.h"
#include "core/kiv_proppage.h"

namespace kiv {

class CKivIndicatorTplPropPage : public CKivPropertyPage {
  DECLARE_DYNCREATE(CKivIndicatorTplPropPage)

 public:
  CKivIndicatorTplPropPage();
  ~CKivIndicatorTplPropPage() override;

  static const PageIdentity kIdentity;
  static constexpr int kIndicators = 5;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnCommand(int id, WORD code) override;

 private:
  void RebuildIndicatorList();
  void ChooseIndicator();
  // The numbered-items pattern: the editing fields to and from slot n (0 … 4).
  void StoreSlot(int n);
  void ShowSlot(int n);
  int ChosenIndicator() const;

  CString m_deviceName;
  int m_hiddenCheck = 0;
  int m_styleIndex = -1;
  int m_fontSizeIndex = 0;  // always read from the controls before use
  std::array<CString, kIndicators> m_labels;
  std::array<int, kIndicators> m_backColors{};
  std::array<int, kIndicators> m_foreColors{0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF};
  std::array<int, kIndicators> m_activated{};
  int m_current = -1;
  CKivColorButton m_backButton;
  CKivColorButton m_foreButton;
};

}  // namespace kiv
