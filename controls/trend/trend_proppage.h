// CKivTrendTplPropPage: the property page's class and identity. Its dialog and data
// exchange are added to this class.
#pragma once

#include "core/kiv_proppage.h"

namespace kiv {

class CKivTrendTplPropPage : public CKivPropertyPage {
  DECLARE_DYNCREATE(CKivTrendTplPropPage)

 public:
  CKivTrendTplPropPage();
  ~CKivTrendTplPropPage() override;

  static const PageIdentity kIdentity;
};

}  // namespace kiv
