// Drawing objects: the registry of live handles, stock objects, brushes,
// pens, fonts and bitmaps, selection into contexts and deletion.
#include <algorithm>
#include <new>
#include <type_traits>
#include <unordered_set>

#include "platform/com/com.h"
#include "platform/gdi/gdi_p.h"

namespace kiv::gdi {
namespace {

// Live handles. A handle that is not in here (deleted, or never ours) is
// refused before it is dereferenced.
std::unordered_set<const void*>& liveObjects() {
  static auto* s = new std::unordered_set<const void*>;
  return *s;
}
std::unordered_set<const void*>& liveContexts() {
  static auto* s = new std::unordered_set<const void*>;
  return *s;
}

struct StockObjects {
  Brush brushes[6];  // WHITE_BRUSH .. NULL_BRUSH
  Pen pens[3];       // WHITE_PEN .. NULL_PEN
  Font system;
  Bitmap placeholder;

  StockObjects() {
    const COLORREF brushColors[] = {0x00FFFFFF, 0x00C0C0C0, 0x00808080,
                                    0x00404040, 0x00000000, 0x00000000};
    for (int i = 0; i < 6; ++i) {
      brushes[i].color = brushColors[i];
      brushes[i].null = (i == NULL_BRUSH);
      adopt(&brushes[i]);
    }
    pens[0].color = 0x00FFFFFF;
    pens[1].color = 0x00000000;
    pens[2].style = PS_NULL;
    for (auto& p : pens) adopt(&p);
    // The system font: the platform's default sans face.
    const char16_t name[] = u"System";
    std::copy(std::begin(name), std::end(name), system.lf.lfFaceName);
    system.lf.lfHeight = 16;
    system.lf.lfWeight = FW_NORMAL;
    system.face = "System";
    adopt(&system);
    placeholder.placeholder = true;
    placeholder.buffer.width = 1;
    placeholder.buffer.height = 1;
    adopt(&placeholder);
  }
  static void adopt(HGDIOBJ__* o) {
    o->stock = true;
    liveObjects().insert(o);
  }
};

StockObjects& stock() {
  static auto* s = new StockObjects;  // never destroyed: stock objects outlive everything
  return *s;
}

template <class T>
T* as(HGDIOBJ h, ObjectKind k) {
  if (!isLiveObject(h) || h->kind != k) return nullptr;
  return static_cast<T*>(h);
}

}  // namespace

std::recursive_mutex& gdiMutex() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

void registerObject(HGDIOBJ__* o) { liveObjects().insert(o); }
void unregisterObject(HGDIOBJ__* o) { liveObjects().erase(o); }
bool isLiveObject(const void* h) {
  stock();  // the stock objects are live before anyone can ask
  return h != nullptr && liveObjects().count(h) != 0;
}
void registerContext(HDC__* dc) { liveContexts().insert(dc); }
void unregisterContext(HDC__* dc) { liveContexts().erase(dc); }
bool isLiveContext(const void* h) { return h != nullptr && liveContexts().count(h) != 0; }

Brush* asBrush(HGDIOBJ h) { return as<Brush>(h, ObjectKind::Brush); }
Pen* asPen(HGDIOBJ h) { return as<Pen>(h, ObjectKind::Pen); }
Font* asFont(HGDIOBJ h) { return as<Font>(h, ObjectKind::Font); }
Bitmap* asBitmap(HGDIOBJ h) { return as<Bitmap>(h, ObjectKind::Bitmap); }

Brush* stockBrush(int i) { return &stock().brushes[i]; }
Pen* stockPen(int i) { return &stock().pens[i]; }
Font* systemFont() { return &stock().system; }
Bitmap* placeholderBitmap() { return &stock().placeholder; }

// Puts h into dc's slot for its kind; returns what was there. Callers have
// validated both.
HGDIOBJ__* selectInto(HDC__* dc, HGDIOBJ__* h) {
  HGDIOBJ__* previous = nullptr;
  auto swap = [&](auto*& slot) {
    previous = slot;
    slot = static_cast<std::remove_reference_t<decltype(slot)>>(h);
  };
  switch (h->kind) {
    case ObjectKind::Brush: swap(dc->brush); break;
    case ObjectKind::Pen: swap(dc->pen); break;
    case ObjectKind::Font: swap(dc->font); break;
    case ObjectKind::Bitmap: swap(dc->bitmap); break;
  }
  if (previous != h) {
    ++h->selections;
    if (previous) --previous->selections;
  }
  return previous;
}

}  // namespace kiv::gdi

using namespace kiv::gdi;

// ---- stock objects and creation -------------------------------------------------

HGDIOBJ GetStockObject(int i) {
  Lock lock(gdiMutex());
  if (i >= WHITE_BRUSH && i <= NULL_BRUSH) return stockBrush(i);
  if (i >= WHITE_PEN && i <= NULL_PEN) return stockPen(i - WHITE_PEN);
  if (i == SYSTEM_FONT) return systemFont();
  return nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  Lock lock(gdiMutex());
  auto* b = new (std::nothrow) Brush;
  if (!b) return nullptr;
  b->color = color & 0x00FFFFFF;
  registerObject(b);
  return b;
}

HPEN CreatePen(int style, int width, COLORREF color) {
  Lock lock(gdiMutex());
  auto* p = new (std::nothrow) Pen;
  if (!p) return nullptr;
  // Every visible style draws as a solid 1-pixel line; only the null style
  // is kept apart, because it draws nothing.
  p->style = style == PS_NULL ? PS_NULL : PS_SOLID;
  p->width = std::max(width, 1);
  p->color = color & 0x00FFFFFF;
  registerObject(p);
  return p;
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) return nullptr;
  Lock lock(gdiMutex());
  auto* f = new (std::nothrow) Font;
  if (!f) return nullptr;
  f->lf = *lf;
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;  // a full name without terminator is cut
  std::u16string_view name(f->lf.lfFaceName);
  name = name.substr(0, name.find(u'\0'));
  f->face = Utf16ToUtf8(name.data(), name.size());
  registerObject(f);
  return f;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  Lock lock(gdiMutex());
  if (!asContext(hdc)) return nullptr;
  // Larger than any frame buffer this system draws; refused rather than
  // attempting a multi-gigabyte allocation.
  constexpr i64 kMaxPixels = i64(1) << 26;
  if (cx <= 0 || cy <= 0 || i64(cx) * cy > kMaxPixels) return nullptr;
  auto* b = new (std::nothrow) Bitmap;
  if (!b) return nullptr;
  try {
    b->buffer.pixels.assign(std::size_t(cx) * std::size_t(cy), 0u);  // starts black
  } catch (const std::bad_alloc&) {
    delete b;
    return nullptr;
  }
  b->buffer.width = cx;
  b->buffer.height = cy;
  registerObject(b);
  return b;
}

// ---- selection and deletion ------------------------------------------------------

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc || !isLiveObject(h)) return nullptr;
  if (h->kind == ObjectKind::Bitmap) {
    auto* b = static_cast<Bitmap*>(h);
    if (dc->window) return nullptr;  // a window context draws on its surface
    // A bitmap lives in one memory context at a time; the placeholder is
    // shared by all of them.
    if (b != dc->bitmap && b->selections > 0 && !b->placeholder) return nullptr;
  }
  return selectInto(dc, h);
}

HGDIOBJ GetCurrentObject(HDC hdc, int kind) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc) return nullptr;
  switch (kind) {
    case OBJ_PEN: return dc->pen;
    case OBJ_BRUSH: return dc->brush;
    case OBJ_FONT: return dc->font;
    case OBJ_BITMAP: return dc->bitmap;
  }
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ h) {
  Lock lock(gdiMutex());
  if (!isLiveObject(h) || h->stock || h->selections > 0) return FALSE;
  unregisterObject(h);
  delete h;
  return TRUE;
}

// ---- rectangles ------------------------------------------------------------------

BOOL SetRect(RECT* r, int l, int t, int rr, int b) {
  if (!r) return FALSE;
  *r = RECT{l, t, rr, b};
  return TRUE;
}

BOOL InflateRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  *r = RECT{kiv::NarrowToInt(i64(r->left) - dx), kiv::NarrowToInt(i64(r->top) - dy),
            kiv::NarrowToInt(i64(r->right) + dx), kiv::NarrowToInt(i64(r->bottom) + dy)};
  return TRUE;
}

BOOL OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  *r = RECT{kiv::NarrowToInt(i64(r->left) + dx), kiv::NarrowToInt(i64(r->top) + dy),
            kiv::NarrowToInt(i64(r->right) + dx), kiv::NarrowToInt(i64(r->bottom) + dy)};
  return TRUE;
}

BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }

BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out) return FALSE;
  if (!a || !b) {
    *out = RECT{0, 0, 0, 0};
    return FALSE;
  }
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *out = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *out = r;
  return TRUE;
}
