// Heap allocations of a repeated paint: after a control's first paints
// (which fill the font, glyph and geometry caches and make the pools'
// objects), painting it again allocates nothing. This binary replaces the
// global operator new, and outside the sanitizer build malloc, calloc and
// realloc too, to count every allocation made while a count is open.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "tests/controls/painted_controls.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KIV_COUNT_MALLOC 1
// The C library's own entry points, so that C code counts as well.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
#define KIV_RAW_MALLOC __libc_malloc
#else
#define KIV_RAW_MALLOC std::malloc
#endif

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
void Count() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

void* operator new(std::size_t size) {
  Count();
  if (void* p = KIV_RAW_MALLOC(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  Count();
  return KIV_RAW_MALLOC(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#ifdef KIV_COUNT_MALLOC
extern "C" void* malloc(std::size_t n) {
  Count();
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
  Count();
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
  Count();
  return __libc_realloc(p, n);
}
#endif

namespace {

using kivtest::ControlKind;
using kivtest::PaintedControl;

// Allocations made by `paints` paints of the control.
long AllocationsOf(const PaintedControl& control, int paints) {
  allocations = 0;
  counting = true;
  for (int i = 0; i < paints; ++i) control.Paint();
  counting = false;
  return allocations.load();
}

TEST(PaintAllocations, RepeatedPaintsOfEveryControlAllocateNothing) {
  for (ControlKind kind : kivtest::kAllControls) {
    for (SIZE size : {kivtest::DemoSizeOf(kind), SIZE{400, 800}}) {
      const PaintedControl control(kind, int(size.cx), int(size.cy));
      ASSERT_TRUE(control.active()) << kivtest::NameOf(kind);
      control.Paint();
      control.Paint();
      EXPECT_EQ(AllocationsOf(control, 3), 0)
          << kivtest::NameOf(kind) << " " << size.cx << "x" << size.cy;
    }
  }
}

// Allocations of `paints` paints, each after the control's values changed
// (the writes themselves are not counted).
long AllocationsOfChanging(PaintedControl& control, int paints, int* step) {
  allocations = 0;
  for (int i = 0; i < paints; ++i) {
    control.Change((*step)++);
    counting = true;
    control.Paint();
    counting = false;
  }
  return allocations.load();
}

// A paint whose values changed (a bar at a height not seen before, the
// indicators' other state, new trend samples, a kept picture dropped for a
// new one) allocates nothing either.
TEST(PaintAllocations, PaintsWithChangingValuesAllocateNothing) {
  for (ControlKind kind : kivtest::kAllControls) {
    for (SIZE size : {kivtest::DemoSizeOf(kind), SIZE{400, 800}}) {
      PaintedControl control(kind, int(size.cx), int(size.cy));
      ASSERT_TRUE(control.active()) << kivtest::NameOf(kind);
      int step = 0;
      AllocationsOfChanging(control, PaintedControl::kChangingStates, &step);  // every state's glyphs cached
      EXPECT_EQ(AllocationsOfChanging(control, 2 * PaintedControl::kChangingStates, &step), 0)
          << kivtest::NameOf(kind) << " " << size.cx << "x" << size.cy;
    }
  }
}

// The counter sees each allocation once, whichever way it is made.
TEST(PaintAllocations, TheCounterSeesEveryAllocation) {
  allocations = 0;
  counting = true;
  auto* p = new int(1);
  std::vector<int> v(100);
  counting = false;
  delete p;
  EXPECT_EQ(allocations.load(), 2);
#ifdef KIV_COUNT_MALLOC
  allocations = 0;
  counting = true;
  void* m = std::malloc(64);
  counting = false;
  std::free(m);
  EXPECT_EQ(allocations.load(), 1);
#endif
}

}  // namespace
