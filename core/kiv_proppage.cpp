// The shared base of the module's property pages.
#include "core/kiv_proppage.h"

namespace kiv {
IMPLEMENT_DYNAMIC(CKivPropertyPage, COlePropertyPage)
}  // namespace kiv
