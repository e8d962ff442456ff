// CKivTrendPenPropPage: the trend's pen page: the six pens' names, units,
// calibrations and colours through one set of editing fields chosen by the
// pen selector, and the pen the trend shows (CurrentPen).
#pragma once

#include <array>
#include <string_view>

#include "core/kiv_colorbutton.h"
#include "core/kiv_proppage.h"

namespace kiv {

class CKivTrendPenPropPage : public CKivPropertyPage {
  DECLARE_DYNCREATE(CKivTrendPenPropPage)

 public:
  CKivTrendPenPropPage();
  ~CKivTrendPenPropPage() override;

  static const PageIdentity kIdentity;
  static constexpr int kPens = 6;

  // The number rule of the calibration fields: spaces trimmed, the whole
  // text one decimal number within the double's range, and a zero only when
  // written with a leading "0". False (value untouched) otherwise.
  static bool ParseCalibration(std::u16string_view text, double* value);

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnCommand(int id, WORD code) override;

 private:
  // n is 1 … 6, or −1 for the current pen.
  void ShowPen(int n);
  void StorePen(int n);
  void RebuildPenList();
  void ChoosePen();
  int ChosenEntry() const;
  bool HasCurrentPen() const { return m_currentPen >= 1 && m_currentPen <= kPens; }

  double m_maxField = 0.0;
  double m_minField = 0.0;
  std::array<CString, kPens> m_names;
  std::array<CString, kPens> m_units;
  std::array<int, kPens> m_penColors{0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF};
  std::array<int, kPens> m_alarmColors{0x000000FF, 0x000000FF, 0x000000FF, 0x000000FF, 0x000000FF, 0x000000FF};
  std::array<double, kPens> m_maxCalibrations{100.0, 100.0, 100.0, 100.0, 100.0, 100.0};
  std::array<double, kPens> m_minCalibrations{};
  int m_currentPen = 0;
  CKivColorButton m_penSwatch;
  CKivColorButton m_alarmSwatch;
};

}  // namespace kiv
