// Test-only observation of the platform: allocation failure on demand, the
// font cache's counters, a window's redraw requests, an object's reference
// count. Declared by no installed header; the functions live in the
// uninstalled kivplatform_testing library, which tests and kivhost (for its
// `redraws` command) link beside libkivplatform.
#pragma once

#include "platform/com/types.h"
#include "platform/testing/access_p.h"

using AllocationFailureHook = kiv::test_access::AllocationFailureHook;
using FontCacheStats = kiv::test_access::FontCacheStats;

// Null (the default) makes no allocation fail.
void SetAllocationFailureHook(AllocationFailureHook hook);
FontCacheStats GetFontCacheStats();
// InvalidateRect calls on the window since the last call (the initial paint
// of a new window is not counted); the count restarts.
int TakeInvalidateCount(HWND hwnd);

// The references an object holds now (tests check that a peer took or let
// go one), through its own AddRef and Release.
template <class Object>
ULONG RefsOf(Object* object) {
  object->AddRef();
  return object->Release();
}
