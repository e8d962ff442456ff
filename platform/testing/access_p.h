// The seam between libkivplatform and the uninstalled kivplatform_testing
// library: what tests and kivhost's redraw counter observe inside the
// platform. Neither half is exported: the platform offers these functions
// when it loads, to a binary that defines kiv_platform_offer_testing (the
// testing library does), and a binary that does not is offered nothing.
#pragma once

#include <cstddef>

#include "platform/com/types.h"

namespace kiv::test_access {

// A function asked before every task-memory and BSTR allocation; when it
// answers true, that allocation fails as if memory had run out.
using AllocationFailureHook = bool (*)();

// What the font cache holds and has done since start: faces opened (one per
// file and cell size) and glyph images rendered.
struct FontCacheStats {
  std::size_t faces = 0;
  std::size_t glyphs = 0;
  std::size_t face_opens = 0;
  std::size_t glyph_renders = 0;
};

struct PlatformAccess {
  void (*set_allocation_failure_hook)(AllocationFailureHook hook);
  FontCacheStats (*font_cache_stats)();
  int (*take_invalidate_count)(HWND hwnd);
};

// The platform's own halves, hidden inside libkivplatform.
void SetAllocationFailureHook(AllocationFailureHook hook);  // com/guid.cpp
bool AllocationShouldFail();                                // com/guid.cpp
FontCacheStats GetFontCacheStats();                         // gdi/font.cpp
int TakeInvalidateCount(HWND hwnd);                         // ui/paint.cpp

}  // namespace kiv::test_access

// Weak and default-visible: unresolved (null) in a binary that does not
// define it, bound to the executable's definition in one that does.
extern "C" __attribute__((weak, visibility("default"))) void kiv_platform_offer_testing(
    const kiv::test_access::PlatformAccess* access);
