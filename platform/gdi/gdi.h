// Graphics: device contexts, drawing objects and the operations the module
// draws with, with the platform's usual names, signatures and geometry
// (fills leave out the right column and bottom row, a line leaves out its
// end point). Every operation clips to the context's bounds.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <kivcontrol/platform/com/types.h>

using COLORREF = std::uint32_t;  // 0x00BBGGRR
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return BYTE(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return BYTE((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return BYTE((c >> 16) & 0xFF); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

// Coordinate arithmetic saturates instead of overflowing: the one place
// where rectangle edges are added, subtracted and narrowed, for the
// platform's rectangle calls, CRect and the module's drawing geometry.
namespace kiv {
// A 64-bit intermediate narrowed to 32 bits, clamped to [INT32_MIN, INT32_MAX].
constexpr LONG NarrowToInt(std::int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return LONG(v);
}
constexpr LONG SaturatingAdd(LONG a, LONG b) { return NarrowToInt(std::int64_t(a) + b); }
constexpr LONG SaturatingSub(LONG a, LONG b) { return NarrowToInt(std::int64_t(a) - b); }
}  // namespace kiv

KIV_PLATFORM_API BOOL SetRect(RECT* r, int l, int t, int rr, int b);
KIV_PLATFORM_API BOOL InflateRect(RECT* r, int dx, int dy);  // saturating
KIV_PLATFORM_API BOOL OffsetRect(RECT* r, int dx, int dy);   // saturating
KIV_PLATFORM_API BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
KIV_PLATFORM_API BOOL IsRectEmpty(const RECT* r);

// ---- handles -----------------------------------------------------------------
struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HBRUSH = HGDIOBJ;
using HPEN = HGDIOBJ;
using HFONT = HGDIOBJ;
using HBITMAP = HGDIOBJ;

// ---- stock objects -----------------------------------------------------------
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;  // 0x00808080
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
KIV_PLATFORM_API HGDIOBJ GetStockObject(int i);

// ---- objects -----------------------------------------------------------------
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_NULL = 5;
KIV_PLATFORM_API HBRUSH CreateSolidBrush(COLORREF color);
KIV_PLATFORM_API HPEN CreatePen(int style, int width, COLORREF color);  // width 1 drawn

constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};
using LOGFONT = LOGFONTW;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
KIV_PLATFORM_API HFONT CreateFontIndirectW(const LOGFONTW* lf);
inline HFONT CreateFontIndirect(const LOGFONTW* lf) { return CreateFontIndirectW(lf); }

// A bitmap of the given size in the context's format (32-bit).
KIV_PLATFORM_API HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);

// Returns the previously selected object of the same kind; null on failure.
KIV_PLATFORM_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
// Stock objects and selected objects are not deleted (FALSE).
KIV_PLATFORM_API BOOL DeleteObject(HGDIOBJ h);

// ---- contexts ------------------------------------------------------------------
KIV_PLATFORM_API HDC CreateCompatibleDC(HDC hdc);  // null hdc: a screen-compatible one
KIV_PLATFORM_API BOOL DeleteDC(HDC hdc);
// The point of the device that (0, 0) stands for; the previous one in *previous.
KIV_PLATFORM_API BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* previous);
// Narrows the context's clip to the rectangle (context coordinates).
KIV_PLATFORM_API int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
// Saves the origin and the clip; RestoreDC(hdc, -1) brings back the last saved.
KIV_PLATFORM_API int SaveDC(HDC hdc);
KIV_PLATFORM_API BOOL RestoreDC(HDC hdc, int saved);

// ---- state -----------------------------------------------------------------------
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
KIV_PLATFORM_API COLORREF SetTextColor(HDC hdc, COLORREF c);
KIV_PLATFORM_API COLORREF SetBkColor(HDC hdc, COLORREF c);
KIV_PLATFORM_API int SetBkMode(HDC hdc, int mode);
KIV_PLATFORM_API COLORREF GetTextColor(HDC hdc);
KIV_PLATFORM_API COLORREF GetBkColor(HDC hdc);
KIV_PLATFORM_API int GetBkMode(HDC hdc);
KIV_PLATFORM_API HGDIOBJ GetCurrentObject(HDC hdc, int kind);  // OBJ_PEN, OBJ_BRUSH, ...
constexpr int OBJ_PEN = 1;
constexpr int OBJ_BRUSH = 2;
constexpr int OBJ_FONT = 6;
constexpr int OBJ_BITMAP = 7;

// ---- drawing -------------------------------------------------------------------
KIV_PLATFORM_API int FillRect(HDC hdc, const RECT* r, HBRUSH brush);
KIV_PLATFORM_API BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
KIV_PLATFORM_API BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width,
                                int height);
KIV_PLATFORM_API BOOL Polyline(HDC hdc, const POINT* pts, int count);
KIV_PLATFORM_API BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous);
KIV_PLATFORM_API BOOL LineTo(HDC hdc, int x, int y);
KIV_PLATFORM_API BOOL DrawFocusRect(HDC hdc, const RECT* r);
KIV_PLATFORM_API COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c);
KIV_PLATFORM_API COLORREF GetPixel(HDC hdc, int x, int y);  // CLR_INVALID outside

constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_NOCLIP = 0x100;
// count −1: up to the terminating NUL. Clipped to the rectangle unless
// DT_NOCLIP; in opaque mode the text's cells are filled with the
// background colour first. Returns the height of the text.
KIV_PLATFORM_API int DrawTextW(HDC hdc, LPCWSTR text, int count, RECT* r, UINT format);
inline int DrawText(HDC hdc, LPCWSTR text, int count, RECT* r, UINT format) {
  return DrawTextW(hdc, text, count, r, format);
}

// The cell of the selected font: cx = count × the character width (every
// character advances the same), cy = the cell height.
KIV_PLATFORM_API BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size);
struct TEXTMETRICW {
  LONG tmHeight;  // the cell height
  LONG tmAscent;  // from the top of the cell to the baseline
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;  // the advance of every character
  LONG tmMaxCharWidth;
  LONG tmWeight;
};
KIV_PLATFORM_API BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm);

constexpr DWORD SRCCOPY = 0x00CC0020;
KIV_PLATFORM_API BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1,
                             DWORD rop);

// ---- surfaces the host reads -----------------------------------------------------
// A 32-bit top-down pixel buffer, 0x00RRGGBB per pixel as it is stored in
// memory (blue in the low byte), as a DIB section holds it.
struct PixelBuffer {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // row-major, width * height
};

// A memory context drawing into its own pixel buffer of that size, the
// usual way for tests and the host to get pixels: the bitmap is selected
// into the returned context and deleted with it.
KIV_PLATFORM_API HDC CreateDIBContext(int width, int height);
// The pixels of the bitmap selected into a memory context (or of the window
// surface a window context draws on); null when there is none.
KIV_PLATFORM_API const PixelBuffer* GetContextPixels(HDC hdc);
// The size of those pixels, without drawing what is pending on them (which
// GetContextPixels must, so that the pixels it returns are up to date).
// FALSE when there are none.
KIV_PLATFORM_API BOOL GetContextSize(HDC hdc, SIZE* size);
// Writes pixels (a sub-rectangle of them, or all when r is null) as a PNG.
// Returns false and fills *error on failure.
KIV_PLATFORM_API bool WritePng(const std::string& path, const PixelBuffer& pixels, const RECT* r,
                               std::string* error);
// The same PNG as bytes in memory (*out is left alone on failure).
KIV_PLATFORM_API bool EncodePng(const PixelBuffer& pixels, const RECT* r, std::string* out,
                                std::string* error);

// ---- window contexts (used by the windowing layer) -------------------------------
// A context that draws on a window surface (the host's frame buffer), with
// its origin at (originX, originY) of the surface and everything clipped to
// clip (in surface coordinates). Logs as target "window".
KIV_PLATFORM_API HDC CreateSurfaceContext(PixelBuffer* surface, int originX, int originY,
                                          const RECT& clip);

// ---- batching ----------------------------------------------------------------------
// Drawing on memory bitmaps is batched: operations that only write are kept
// and drawn together, each pixel once, when something reads the bitmap
// (through this layer: BitBlt, GetPixel, GetContextPixels, WritePng, the
// focus rectangle). A window context may be batched too, which its maker
// turns on; its operations are drawn when the context is deleted, at
// GdiFlush, or when something reads the surface through this layer. Whoever
// owns a surface calls GdiFlush before reading its pixels directly while a
// batched context on it may still be alive, or before freeing it.
KIV_PLATFORM_API void SetSurfaceBatching(HDC hdc, BOOL batched);
// Draws everything batched, on every bitmap and surface.
KIV_PLATFORM_API BOOL GdiFlush();

// ---- drawing log -------------------------------------------------------------------
// While a recorder is attached, every drawing operation on the context
// appends one JSON line (the host's drawing log format) to it. Memory
// contexts made with CreateCompatibleDC from a recorded context record
// into the same sink.
using DrawingLogSink = std::function<void(const std::string& json_line)>;
KIV_PLATFORM_API void SetDrawingLog(HDC hdc, DrawingLogSink sink);
// Process-wide sink: every context created while it is set records into it
// (the host sets it around one paint). Empty function to stop.
KIV_PLATFORM_API void SetGlobalDrawingLog(DrawingLogSink sink);
