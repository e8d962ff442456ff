// Holders for the drawing objects a drawing makes and selects, so that no
// path through a drawing can leave an object selected or undeleted, and the
// off-screen composition the readout and the trend share.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/saturate.h"
#include "platform/gdi/gdi.h"

namespace kiv {

// Owns a drawing object made for one drawing step; deletes it when it goes.
class OwnedObject {
 public:
  explicit OwnedObject(HGDIOBJ object) : object_(object) {}
  ~OwnedObject() {
    if (object_) DeleteObject(object_);
  }
  OwnedObject(const OwnedObject&) = delete;
  OwnedObject& operator=(const OwnedObject&) = delete;
  HGDIOBJ get() const { return object_; }

 private:
  HGDIOBJ object_;
};

// Selects an object into a context and puts the previous one back, at
// Restore() or at the latest when it goes. Declare it after the OwnedObject
// it selects: a selected object cannot be deleted, so the selection has to
// end first. A null object selects nothing.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(object ? SelectObject(dc, object) : nullptr) {}
  ~SelectedObject() { Restore(); }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;
  void Restore() {
    if (previous_) SelectObject(dc_, previous_);
    previous_ = nullptr;
  }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

// A solid brush and a solid 1-pixel pen, made and selected for as long as
// this lives: the tools of one outlined, filled shape.
class PenAndBrush {
 public:
  PenAndBrush(HDC dc, COLORREF penColor, COLORREF brushColor)
      : brush_(CreateSolidBrush(brushColor)),
        pen_(CreatePen(PS_SOLID, 1, penColor)),
        brushSelection_(dc, brush_.get()),
        penSelection_(dc, pen_.get()) {}
  HBRUSH brush() const { return brush_.get(); }

 private:
  OwnedObject brush_;
  OwnedObject pen_;
  SelectedObject brushSelection_;
  SelectedObject penSelection_;
};

// Fills rect with a solid brush of color made for this one fill.
inline void FillSolid(HDC dc, const RECT& rect, COLORREF color) {
  const OwnedObject brush(CreateSolidBrush(color));
  if (brush.get()) FillRect(dc, &rect, brush.get());
}

// A memory context compatible with another, with a compatible bitmap of the
// given size selected into it; the bitmap is put back out, then both are
// deleted, when it goes.
class OffscreenContext {
 public:
  OffscreenContext(HDC compatibleWith, int width, int height)
      : dc_(CreateCompatibleDC(compatibleWith)),
        bitmap_(dc_ ? CreateCompatibleBitmap(compatibleWith, width, height) : nullptr),
        previous_(bitmap_ ? SelectObject(dc_, bitmap_) : nullptr) {}
  ~OffscreenContext() {
    Deselect();
    if (bitmap_) DeleteObject(bitmap_);
    if (dc_) DeleteDC(dc_);
  }
  OffscreenContext(const OffscreenContext&) = delete;
  OffscreenContext& operator=(const OffscreenContext&) = delete;
  void Deselect() {
    if (previous_) SelectObject(dc_, previous_);
    previous_ = nullptr;
  }
  // Null unless both the context and its bitmap were made.
  HDC get() const { return previous_ ? dc_ : nullptr; }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_;
};

// Runs draw(memory) on a memory context holding a bitmap the size of
// client, compatible with target, then copies the bitmap to target at
// client's top-left corner in one operation, so the target never shows a
// partly drawn picture. afterCopy runs once the bitmap is selected out and
// before it and the memory context are deleted (the readout releases its
// window context there). False, with nothing drawn, when the memory
// context or its bitmap cannot be made.
struct NothingAfterCopy {
  void operator()() const {}
};
template <class Draw, class AfterCopy = NothingAfterCopy>
bool ComposeOffscreen(HDC target, const RECT& client, Draw&& draw, AfterCopy&& afterCopy = {}) {
  const int width = NarrowToInt(std::max<std::int64_t>(0, std::int64_t(client.right) - client.left));
  const int height = NarrowToInt(std::max<std::int64_t>(0, std::int64_t(client.bottom) - client.top));
  OffscreenContext offscreen(target, width, height);
  if (!offscreen.get()) return false;
  draw(offscreen.get());
  BitBlt(target, client.left, client.top, width, height, offscreen.get(), 0, 0, SRCCOPY);
  offscreen.Deselect();
  afterCopy();
  return true;
}

}  // namespace kiv
