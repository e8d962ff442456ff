// CKivBarGraphTplPropPage: the bar graph's own page: title, units and the
// two calibration limits.
#pragma once

#include "core/kiv_proppage.h"

namespace kiv {

class CKivBarGraphTplPropPage : public CKivPropertyPage {
  DECLARE_DYNCREATE(CKivBarGraphTplPropPage)

 public:
  CKivBarGraphTplPropPage();
  ~CKivBarGraphTplPropPage() override;

  static const PageIdentity kIdentity;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;

 private:
  CString m_deviceName;
  CString m_units;
  double m_maxCalibration = 0.0;
  double m_minCalibration = 0.0;
};

}  // namespace kiv
