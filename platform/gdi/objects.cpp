// Drawing objects: the registry of live handles, stock objects, brushes,
// pens, fonts and bitmaps, selection into contexts and deletion.
#include <algorithm>
#include <bit>
#include <new>
#include <type_traits>
#include <cstddef>
#include <vector>

#include "platform/com/com.h"
#include "platform/gdi/gdi_p.h"

namespace kiv::gdi {
namespace {

// Equal slots in slabs of 64, 128, 256 ... slots, kept for the life of the
// process. A released slot goes on the free list and is the next one
// handed out, so a paint that makes and deletes the same objects every time
// reuses the same (cache-warm) slots. Validation looks for the slab that
// holds the address, which must be a slot's start and in use.
template <std::size_t SlotSize>
class SlotPool {
 public:
  void* acquire() {
    if (!free_ && !grow()) return nullptr;
    void* p = free_;
    free_ = *static_cast<void**>(p);
    setUsed(p, true);
    return p;
  }
  void release(void* p) {
    setUsed(p, false);
    *static_cast<void**>(p) = free_;
    free_ = p;
  }
  // Every layer call validates its handles here. The largest slab, the
  // last, holds half the slots and is asked first; an address below a
  // slab's base wraps to past its end, so one comparison a slab decides.
  bool holds(const void* p) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    for (int i = count_; i-- > 0;) {
      const Slab& s = slabs_[i];
      const std::uintptr_t offset = a - reinterpret_cast<std::uintptr_t>(s.base);
      if (offset >= s.bytes) continue;
      return offset % SlotSize == 0 && s.used[offset / SlotSize] != 0;
    }
    return false;
  }

 private:
  static_assert(SlotSize % alignof(std::max_align_t) == 0);
  static constexpr int kMaxSlabs = 26;  // 64 · (2²⁶ − 1) slots: more than memory holds
  struct Slab {
    unsigned char* base = nullptr;
    std::size_t bytes = 0;  // slots · SlotSize
    unsigned char* used = nullptr;
  };

  bool grow() {
    if (count_ == kMaxSlabs) return false;
    const std::size_t slots = std::size_t(64) << count_;
    auto* base = static_cast<unsigned char*>(
        ::operator new(slots * SlotSize, std::align_val_t(64), std::nothrow));
    auto* used = new (std::nothrow) unsigned char[slots]();
    if (!base || !used) {
      ::operator delete(base, std::align_val_t(64), std::nothrow);
      delete[] used;
      return false;
    }
    slabs_[count_++] = Slab{base, slots * SlotSize, used};
    for (std::size_t i = slots; i-- > 0;) {  // lowest address first out
      void* p = base + i * SlotSize;
      *static_cast<void**>(p) = free_;
      free_ = p;
    }
    return true;
  }
  void setUsed(void* p, bool used) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    for (int i = count_; i-- > 0;) {
      const std::uintptr_t offset = a - reinterpret_cast<std::uintptr_t>(slabs_[i].base);
      if (offset < slabs_[i].bytes) {
        slabs_[i].used[offset / SlotSize] = used ? 1 : 0;
        return;
      }
    }
  }

  Slab slabs_[kMaxSlabs];
  int count_ = 0;
  void* free_ = nullptr;
};

// A power of two, so that validating a handle (which every layer call does)
// finds its slot with a mask and a shift instead of a division.
constexpr std::size_t roundUp(std::size_t n) {
  constexpr std::size_t a = alignof(std::max_align_t);
  return std::bit_ceil((n + a - 1) / a * a);
}
constexpr std::size_t kObjectSlot =
    roundUp(std::max({sizeof(Brush), sizeof(Pen), sizeof(Font), sizeof(Bitmap)}));
static_assert(std::max({alignof(Brush), alignof(Pen), alignof(Font), alignof(Bitmap)}) <=
              alignof(std::max_align_t));

// Constant-initialised and never destroyed (their slabs are never freed),
// so they are usable from any static constructor or destructor, with no
// initialisation guard on the paths every call takes.
constinit SlotPool<kObjectSlot> gObjectPool;
constinit SlotPool<roundUp(sizeof(HDC__))> gContextPool;
SlotPool<kObjectSlot>& objectPool() { return gObjectPool; }
SlotPool<roundUp(sizeof(HDC__))>& contextPool() { return gContextPool; }

// Pixel buffers of deleted bitmaps, kept for the next bitmap of a size
// they hold: the off-screen bitmap a control makes in every paint reuses
// the one it deleted in the last.
struct SpareBuffers {
  static constexpr std::size_t kCount = 4;
  static constexpr std::size_t kMaxPixels = std::size_t(1) << 24;  // 64 MB kept at most
  std::vector<std::uint32_t> buffers[kCount];
};
SpareBuffers& spares() {
  static auto* s = new SpareBuffers;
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
  static void adopt(HGDIOBJ__* o) { o->stock = true; }
  bool holds(const void* h) const {
    const auto a = reinterpret_cast<std::uintptr_t>(h), self = reinterpret_cast<std::uintptr_t>(this);
    if (a < self || a - self >= sizeof(*this)) return false;
    const HGDIOBJ__* all[] = {&brushes[0], &brushes[1], &brushes[2], &brushes[3], &brushes[4],
                              &brushes[5], &pens[0],    &pens[1],    &pens[2],    &system,
                              &placeholder};
    return std::find(std::begin(all), std::end(all), h) != std::end(all);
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

constinit GdiMutex gGdiMutex;

void* acquireObjectSlot() { return objectPool().acquire(); }

void destroyObject(HGDIOBJ__* o) {
  if (o->kind == ObjectKind::Bitmap) {  // keep its pixels for the next bitmap
    discardBitmap(static_cast<Bitmap*>(o));
    auto& pixels = static_cast<Bitmap*>(o)->buffer.pixels;
    SpareBuffers& s = spares();
    if (pixels.capacity() <= SpareBuffers::kMaxPixels) {
      std::vector<std::uint32_t>* slot = &s.buffers[0];
      for (auto& b : s.buffers) {  // an empty slot, else the smallest spare
        if (b.capacity() < slot->capacity()) slot = &b;
      }
      if (slot->capacity() < pixels.capacity()) std::swap(*slot, pixels);
    }
  }
  o->~HGDIOBJ__();
  objectPool().release(o);
}

bool isLiveObject(const void* h) {
  if (h == nullptr) return false;
  return objectPool().holds(h) || stock().holds(h);
}

HDC__* newContext() {
  void* slot = contextPool().acquire();
  return slot ? new (slot) HDC__ : nullptr;
}
void destroyContext(HDC__* dc) {
  dc->~HDC__();
  contextPool().release(dc);
}
bool isLiveContext(const void* h) { return h != nullptr && contextPool().holds(h); }

bool allocatePixels(Bitmap* b, int cx, int cy) {
  const std::size_t n = std::size_t(cx) * std::size_t(cy);
  // The tightest spare that holds n pixels, if it is not more than twice
  // as large: a small bitmap does not pin a large buffer.
  std::vector<std::uint32_t>* best = nullptr;
  for (auto& spare : spares().buffers) {
    if (spare.capacity() >= n && spare.capacity() <= 2 * n &&
        (!best || spare.capacity() < best->capacity()))
      best = &spare;
  }
  if (best) {
    b->buffer.pixels.swap(*best);
    b->buffer.pixels.resize(n);  // within its capacity
    b->pendingBlack = true;
  } else {
    try {
      b->buffer.pixels.assign(n, 0u);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  b->buffer.width = cx;
  b->buffer.height = cy;
  return true;
}

void settle(Bitmap* b) {
  if (!b->pendingBlack) return;
  std::fill(b->buffer.pixels.begin(), b->buffer.pixels.end(), 0u);
  b->pendingBlack = false;
}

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
  auto* b = newObject<Brush>();
  if (!b) return nullptr;
  b->color = color & 0x00FFFFFF;
  return b;
}

HPEN CreatePen(int style, int width, COLORREF color) {
  Lock lock(gdiMutex());
  auto* p = newObject<Pen>();
  if (!p) return nullptr;
  // Every visible style draws as a solid 1-pixel line; only the null style
  // is kept apart, because it draws nothing.
  p->style = style == PS_NULL ? PS_NULL : PS_SOLID;
  p->width = std::max(width, 1);
  p->color = color & 0x00FFFFFF;
  return p;
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) return nullptr;
  Lock lock(gdiMutex());
  auto* f = newObject<Font>();
  if (!f) return nullptr;
  f->lf = *lf;
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;  // a full name without terminator is cut
  return f;  // its face name as UTF-8 is made when first resolved
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  Lock lock(gdiMutex());
  if (!asContext(hdc)) return nullptr;
  // Larger than any frame buffer this system draws; refused rather than
  // attempting a multi-gigabyte allocation.
  constexpr i64 kMaxPixels = i64(1) << 26;
  if (cx <= 0 || cy <= 0 || i64(cx) * cy > kMaxPixels) return nullptr;
  auto* b = newObject<Bitmap>();
  if (!b) return nullptr;
  if (!allocatePixels(b, cx, cy)) {  // starts black
    destroyObject(b);
    return nullptr;
  }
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
  destroyObject(h);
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
