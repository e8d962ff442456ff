// kivplatform_testing: the binary's half of the testing seam (access_p.h).
#include "platform/testing/testing.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Constant-initialised, so the platform's offer (made while it loads, before
// this binary's dynamic initialisers) is not overwritten afterwards.
const kiv::test_access::PlatformAccess* g_access = nullptr;

const kiv::test_access::PlatformAccess& Access() {
  if (!g_access) {
    std::fputs("kivplatform_testing: libkivplatform offered no test access\n", stderr);
    std::abort();
  }
  return *g_access;
}

}  // namespace

extern "C" void kiv_platform_offer_testing(const kiv::test_access::PlatformAccess* access) {
  g_access = access;
}

void SetAllocationFailureHook(AllocationFailureHook hook) { Access().set_allocation_failure_hook(hook); }
FontCacheStats GetFontCacheStats() { return Access().font_cache_stats(); }
int TakeInvalidateCount(HWND hwnd) { return Access().take_invalidate_count(hwnd); }
