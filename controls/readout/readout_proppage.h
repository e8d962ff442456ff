// CKivReadoutTplPropPage: the readout's own page: title, value font size,
// units and decimals.
#pragma once

#include "core/kiv_proppage.h"

namespace kiv {

class CKivReadoutTplPropPage : public CKivPropertyPage {
  DECLARE_DYNCREATE(CKivReadoutTplPropPage)

 public:
  CKivReadoutTplPropPage();
  ~CKivReadoutTplPropPage() override;

  static const PageIdentity kIdentity;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;

 private:
  short m_decimals = 0;
  CString m_deviceName;
  CString m_units;
  int m_fontSizeIndex = -1;
};

}  // namespace kiv
