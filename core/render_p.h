// Private to the renderers: holders that delete the drawing objects a
// renderer makes and put back what it selects, so no path through a
// renderer can leave an object selected or undeleted.
#pragma once

#include <limits>

#include "platform/gdi/gdi.h"

namespace kiv::detail {

// Owns a drawing object the renderer made; deletes it when it goes.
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
// end first.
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

// The length of a text given with a length, or with -1 for up to its NUL.
inline int TextLength(const WCHAR* text, int length) {
  if (!text) return 0;
  if (length >= 0) return length;
  int n = 0;
  while (n < std::numeric_limits<int>::max() && text[n] != 0) ++n;
  return n;
}

}  // namespace kiv::detail
