// The platform's half of the testing seam (access_p.h): when libkivplatform
// loads, it hands its observation functions to a binary that asks for them.
#include "platform/testing/access_p.h"

namespace {

constexpr kiv::test_access::PlatformAccess kAccess{
    &kiv::test_access::SetAllocationFailureHook,
    &kiv::test_access::GetFontCacheStats,
    &kiv::test_access::TakeInvalidateCount,
};

// Runs as the library loads, before the executable's own initialisers.
const bool g_offered = [] {
  if (kiv_platform_offer_testing) kiv_platform_offer_testing(&kAccess);
  return true;
}();

}  // namespace
