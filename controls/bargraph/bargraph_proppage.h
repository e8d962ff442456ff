// CKivBarGraphTplPropPage: the property page's class and identity. Its dialog and data
// exchange are added to this class.
#pragma once

#include "core/kiv_proppage.h"

namespace kiv {

class CKivBarGraphTplPropPage : public CKivPropertyPage {
  DECLARE_DYNCREATE(CKivBarGraphTplPropPage)

 public:
  CKivBarGraphTplPropPage();
  ~CKivBarGraphTplPropPage() override;

  static const PageIdentity kIdentity;
};

}  // namespace kiv
