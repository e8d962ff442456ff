// Windows: a tree of windows inside the host's top-level window, which owns
// one frame buffer; messages, focus, invalidation and painting, with the
// platform's usual names and geometry.
#pragma once

#include <kivcontrol/platform/com/types.h>
#include <string>
#include <string_view>

#include <kivcontrol/platform/gdi/gdi.h>

// ---- messages ------------------------------------------------------------------
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
// Draws the window's client area into the context of wParam (PrintWindow).
constexpr UINT WM_PRINTCLIENT = 0x0318;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
// The second press of a double click, sent in place of its WM_LBUTTONDOWN.
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_CUT = 0x0300;
constexpr UINT WM_COPY = 0x0301;
constexpr UINT WM_PASTE = 0x0302;
constexpr UINT WM_CLEAR = 0x0303;
constexpr UINT WM_USER = 0x0400;

constexpr WPARAM MK_LBUTTON = 0x1;
constexpr WPARAM MK_RBUTTON = 0x2;
// A mouse message's wParam: Shift or Ctrl held while it happened.
constexpr WPARAM MK_SHIFT = 0x4;
constexpr WPARAM MK_CONTROL = 0x8;


constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return LPARAM((std::uint32_t(std::uint16_t(lo))) | (std::uint32_t(std::uint16_t(hi)) << 16));
}
constexpr int GET_X_LPARAM(LPARAM lp) { return int(std::int16_t(std::uint16_t(lp & 0xFFFF))); }
constexpr int GET_Y_LPARAM(LPARAM lp) {
  return int(std::int16_t(std::uint16_t((lp >> 16) & 0xFFFF)));
}

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// The receiver of a window's messages. The platform calls WindowProc for
// every message sent to the window; what a receiver does not handle it
// passes to DefWindowProc.
struct WindowHandler {
  virtual LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~WindowHandler() = default;
};

// The platform's default handling: WM_PAINT validates the window (paints
// nothing), WM_ERASEBKGND answers 0; mouse and focus messages do nothing.
KIV_PLATFORM_API LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- windows -----------------------------------------------------------------------
// The host's top-level window; its frame buffer starts black.
KIV_PLATFORM_API HWND CreateTopLevelWindow(int width, int height);
// A child at r (in the parent's client coordinates); handler may be null.
// Sends WM_CREATE (-1 refuses the window). Null when the parent is not a
// window. The new window is wholly invalid: its first paint is pending.
// That initial paint is not counted as a redraw request.
KIV_PLATFORM_API HWND CreateChildWindow(HWND parent, const RECT& r, WindowHandler* handler);
// Destroys children first; sends WM_DESTROY; the handler is not called
// afterwards. Destroying the focus window leaves the focus nowhere.
KIV_PLATFORM_API BOOL DestroyWindow(HWND hwnd);
KIV_PLATFORM_API BOOL IsWindow(HWND hwnd);
KIV_PLATFORM_API HWND GetParent(HWND hwnd);
// Walking the tree: GW_CHILD gives a window's first child (in creation
// order), GW_HWNDNEXT the sibling created after it; null at the end.
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_CHILD = 5;
KIV_PLATFORM_API HWND GetWindow(HWND hwnd, UINT cmd);
// Moves hwnd among its siblings to just after `after` (null: first): later
// siblings paint over earlier ones and are found first under a point.
// FALSE when after is no sibling of hwnd.
KIV_PLATFORM_API BOOL SetWindowOrder(HWND hwnd, HWND after);
KIV_PLATFORM_API void SetWindowHandler(HWND hwnd, WindowHandler* handler);
KIV_PLATFORM_API BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint);
// A top-level window's new size: its frame buffer is made again, black, and
// every child (kept where it is) is wholly invalid. FALSE, with nothing
// changed, for a child window or a size CreateTopLevelWindow refuses.
KIV_PLATFORM_API BOOL ResizeTopLevelWindow(HWND hwnd, int width, int height);
// (0, 0, width, height).
KIV_PLATFORM_API BOOL GetClientRect(HWND hwnd, RECT* r);
// The window's rectangle in top-level (frame buffer) coordinates.
KIV_PLATFORM_API BOOL GetWindowRect(HWND hwnd, RECT* r);
// The frame buffer of the top-level window that holds hwnd.
KIV_PLATFORM_API PixelBuffer* GetWindowSurface(HWND hwnd);

// ---- state: visibility, enabling, text, id ---------------------------------------------
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
// Shows or hides the window (WM_SHOWWINDOW first); a hidden window and its
// children are neither painted nor hit by the mouse. Returns whether it was
// visible before.
KIV_PLATFORM_API BOOL ShowWindow(HWND hwnd, int nCmdShow);
// Shown, and every ancestor shown.
KIV_PLATFORM_API BOOL IsWindowVisible(HWND hwnd);
// Enables or disables the window (WM_ENABLE); returns whether it was disabled.
KIV_PLATFORM_API BOOL EnableWindow(HWND hwnd, BOOL enable);
KIV_PLATFORM_API BOOL IsWindowEnabled(HWND hwnd);
// Stores the text, then sends WM_SETTEXT (lParam: the new text) so the
// window can react (an edit box reports EN_CHANGE).
KIV_PLATFORM_API BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
// Copies at most cchMax − 1 characters and a NUL; returns how many were copied.
KIV_PLATFORM_API int GetWindowTextW(HWND hwnd, LPWSTR buffer, int cchMax);
KIV_PLATFORM_API int GetWindowTextLengthW(HWND hwnd);
// The whole text (the platform's CWnd::GetWindowText into a string).
KIV_PLATFORM_API std::u16string GetWindowTextU16(HWND hwnd);
KIV_PLATFORM_API int GetDlgCtrlID(HWND hwnd);
KIV_PLATFORM_API void SetWindowId(HWND hwnd, int id);
KIV_PLATFORM_API DWORD GetWindowStyle(HWND hwnd);
KIV_PLATFORM_API void SetWindowStyle(HWND hwnd, DWORD style);
// The topmost shown child of parent (at any depth) under pt (parent's client
// coordinates); parent itself when none; null outside it.
KIV_PLATFORM_API HWND ChildWindowFromPointDeep(HWND parent, POINT pt);

// ---- messages, focus ------------------------------------------------------------------
KIV_PLATFORM_API LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Sends WM_KILLFOCUS to the window losing the focus (wParam: the new one),
// then WM_SETFOCUS to hwnd (wParam: the old one). Null takes the focus away
// from every window. Returns the previous focus window.
KIV_PLATFORM_API HWND SetFocus(HWND hwnd);
KIV_PLATFORM_API HWND GetFocus();

// ---- clipboard ------------------------------------------------------------------------
// One clipboard text for every window of the process. The edit boxes copy
// and cut into it (WM_COPY, WM_CUT) and paste from it (WM_PASTE); a host
// sets it from its own clipboard before a paste and reads it after a copy,
// which it sees from the sequence number: it grows at every change.
KIV_PLATFORM_API BOOL SetClipboardTextW(std::u16string_view text);
KIV_PLATFORM_API std::u16string GetClipboardTextW();
KIV_PLATFORM_API DWORD GetClipboardSequenceNumber();

// ---- painting -------------------------------------------------------------------------
// A context on the window's part of the frame buffer, origin at the
// window's top-left, clipped to the window (and to the frame buffer).
KIV_PLATFORM_API HDC GetDC(HWND hwnd);
constexpr DWORD DCX_WINDOW = 0x1;
constexpr DWORD DCX_CACHE = 0x2;
struct HRGN__;
using HRGN = HRGN__*;
KIV_PLATFORM_API HDC GetDCEx(HWND hwnd, HRGN clip, DWORD flags);
KIV_PLATFORM_API int ReleaseDC(HWND hwnd, HDC hdc);

// Adds r (client coordinates; null: the whole client area) to the window's
// invalid region (kept as one bounding rectangle) and queues a paint.
KIV_PLATFORM_API BOOL InvalidateRect(HWND hwnd, const RECT* r, BOOL erase);
KIV_PLATFORM_API BOOL ValidateRect(HWND hwnd, const RECT* r);
KIV_PLATFORM_API BOOL GetUpdateRect(HWND hwnd, RECT* r, BOOL erase);
// How many times InvalidateRect was called for hwnd since the last call of
// this function (the host's count of redraw requests); the count restarts.
// Sends WM_PAINT now if the window has an invalid region.
KIV_PLATFORM_API BOOL UpdateWindow(HWND hwnd);
// Sends WM_PAINT to every window under top (parents before children) that
// has an invalid region; returns how many were painted.
KIV_PLATFORM_API int PaintPendingWindows(HWND top);

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;  // the invalid rectangle being painted, client coordinates
};
// Inside WM_PAINT: a window context, and the invalid rectangle (which is
// validated). Outside a pending paint rcPaint is the whole client area.
KIV_PLATFORM_API HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
KIV_PLATFORM_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
