// The window table shared by the window and painting halves of the windows
// layer. Everything runs on the host's user-interface thread, as the
// platform's windows do, so the table takes no lock.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace kiv::ui {

// Coordinates stay far inside LONG so that sums of window offsets cannot
// overflow.
constexpr std::int64_t kMaxCoord = 1 << 28;
constexpr std::int64_t kMinCoord = -(1 << 28);
constexpr int kMaxSurfaceSide = 16384;

struct Window {
  HWND self = nullptr;
  HWND parent = nullptr;          // null for a top-level window
  std::vector<HWND> children;     // in creation order
  RECT rect{};                    // in the parent's client coordinates
  WindowHandler* handler = nullptr;
  std::optional<RECT> invalid;    // client coordinates; one bounding rectangle
  bool erase = false;             // an invalidation asked for erasing
  int invalidate_count = 0;       // InvalidateRect calls since the last count taken (testing seam)
  bool destroying = false;
  bool destroyed = false;         // WM_DESTROY was sent: the handler is done
  PixelBuffer surface;            // top-level windows only
  bool visible = true;            // ShowWindow
  bool enabled = true;            // EnableWindow
  int id = 0;                     // a dialog item's id (GetDlgCtrlID)
  DWORD style = 0;                // the style bits the window was made with
  std::u16string text;            // SetWindowText / GetWindowText
};

struct WindowTable {
  std::map<std::uintptr_t, std::unique_ptr<Window>> windows;
  std::uintptr_t next_id = 0x10000;
  HWND focus = nullptr;
};

WindowTable& Table();
Window* Find(HWND hwnd);
Window* TopOf(Window* w);
LONG ClampCoord(std::int64_t v);
// The window's rectangle on its top-level frame buffer.
RECT SurfaceRect(Window* w);
// The part of it that can be drawn on: inside every ancestor and the frame buffer.
RECT VisibleSurfaceRect(Window* w);
// InvalidateRect without counting a redraw request (the platform's own repaints).
BOOL InvalidateWithoutCounting(HWND hwnd, const RECT* r, BOOL erase);
// True when w and every ancestor are shown.
bool ShownOnScreen(Window* w);

}  // namespace kiv::ui
