// CKivCommandPropPage: the property page's class and identity. Its dialog and data
// exchange are added to this class.
#pragma once

#include "core/kiv_proppage.h"

namespace kiv {

class CKivCommandPropPage : public CKivPropertyPage {
  DECLARE_DYNCREATE(CKivCommandPropPage)

 public:
  CKivCommandPropPage();
  ~CKivCommandPropPage() override;

  static const PageIdentity kIdentity;
};

}  // namespace kiv
