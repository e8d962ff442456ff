// CKivIndicatorTplPropPage: the property page's class and identity. Its dialog and data
// exchange are added to this class.
#pragma once

#include "core/kiv_proppage.h"

namespace kiv {

class CKivIndicatorTplPropPage : public CKivPropertyPage {
  DECLARE_DYNCREATE(CKivIndicatorTplPropPage)

 public:
  CKivIndicatorTplPropPage();
  ~CKivIndicatorTplPropPage() override;

  static const PageIdentity kIdentity;
};

}  // namespace kiv
