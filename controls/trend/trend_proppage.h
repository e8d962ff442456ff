// CKivTrendTplPropPage: the trend's own page: device name, trend style,
// trigger type, the grid settings, and the plot and grid colours on two
// swatches that are written back unchanged at every apply.
#pragma once

#include "core/kiv_colorbutton.h"
#include "core/kiv_proppage.h"

namespace kiv {

class CKivTrendTplPropPage : public CKivPropertyPage {
  DECLARE_DYNCREATE(CKivTrendTplPropPage)

 public:
  CKivTrendTplPropPage();
  ~CKivTrendTplPropPage() override;

  static const PageIdentity kIdentity;

  // The trigger list holds TriggerType 1 to 3 as entries 0 to 2; anything
  // else is no entry (−1), and no entry writes 0.
  static int TriggerEntryOfType(int triggerType);
  static int TriggerTypeOfEntry(int entry);

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;

 private:
  CString m_deviceName;
  int m_styleIndex = -1;
  int m_triggerIndex = -1;
  int m_triggerType = 0;
  int m_verticalSpacing = 0;
  int m_horizontalLines = 0;
  CKivColorButton m_backSwatch;
  CKivColorButton m_gridSwatch;
};

}  // namespace kiv
