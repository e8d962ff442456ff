// CKivReadoutTplPropPage: the property page's class and identity. Its dialog and data
// exchange are added to this class.
#pragma once

#include "core/kiv_proppage.h"

namespace kiv {

class CKivReadoutTplPropPage : public CKivPropertyPage {
  DECLARE_DYNCREATE(CKivReadoutTplPropPage)

 public:
  CKivReadoutTplPropPage();
  ~CKivReadoutTplPropPage() override;

  static const PageIdentity kIdentity;
};

}  // namespace kiv
