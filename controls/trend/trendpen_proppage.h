// CKivTrendPenPropPage: the property page's class and identity. Its dialog and data
// exchange are added to this class.
#pragma once

#include "core/kiv_proppage.h"

namespace kiv {

class CKivTrendPenPropPage : public CKivPropertyPage {
  DECLARE_DYNCREATE(CKivTrendPenPropPage)

 public:
  CKivTrendPenPropPage();
  ~CKivTrendPenPropPage() override;

  static const PageIdentity kIdentity;
};

}  // namespace kiv
