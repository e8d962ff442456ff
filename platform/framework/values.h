// The framework's small value classes: CPoint, CSize, CRect (left, top,
// right, bottom; right and bottom exclusive) and CString, a UTF-16 string
// that converts to and from BSTR.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <kivcontrol/platform/com/oleauto.h>
#include <kivcontrol/platform/com/types.h>
#include <kivcontrol/platform/gdi/gdi.h>


class CPoint : public POINT {
 public:
  constexpr CPoint() : POINT{0, 0} {}
  constexpr CPoint(LONG x0, LONG y0) : POINT{x0, y0} {}
  constexpr CPoint(POINT p) : POINT(p) {}
  // The point packed in a mouse message's lParam.
  static constexpr CPoint FromLParam(LPARAM lp) { return CPoint(GET_X_LPARAM_(lp), GET_Y_LPARAM_(lp)); }
  friend constexpr bool operator==(const CPoint& a, const CPoint& b) { return a.x == b.x && a.y == b.y; }

 private:
  static constexpr LONG GET_X_LPARAM_(LPARAM lp) { return LONG(std::int16_t(std::uint16_t(lp & 0xFFFF))); }
  static constexpr LONG GET_Y_LPARAM_(LPARAM lp) {
    return LONG(std::int16_t(std::uint16_t((lp >> 16) & 0xFFFF)));
  }
};

class CSize : public SIZE {
 public:
  constexpr CSize() : SIZE{0, 0} {}
  constexpr CSize(LONG cx0, LONG cy0) : SIZE{cx0, cy0} {}
  constexpr CSize(SIZE s) : SIZE(s) {}
  friend constexpr bool operator==(const CSize& a, const CSize& b) { return a.cx == b.cx && a.cy == b.cy; }
};

class CRect : public RECT {
 public:
  constexpr CRect() : RECT{0, 0, 0, 0} {}
  constexpr CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
  constexpr CRect(const RECT& r) : RECT(r) {}
  constexpr explicit CRect(const RECTL& r) : RECT{r.left, r.top, r.right, r.bottom} {}
  constexpr CRect(CPoint topLeft, CSize size)
      : RECT{topLeft.x, topLeft.y, kiv::SaturatingAdd(topLeft.x, size.cx),
             kiv::SaturatingAdd(topLeft.y, size.cy)} {}

  constexpr LONG Width() const { return kiv::SaturatingSub(right, left); }
  constexpr LONG Height() const { return kiv::SaturatingSub(bottom, top); }
  constexpr CSize Size() const { return CSize(Width(), Height()); }
  constexpr CPoint TopLeft() const { return CPoint(left, top); }
  constexpr CPoint BottomRight() const { return CPoint(right, bottom); }
  constexpr CPoint CenterPoint() const {
    return CPoint(LONG((std::int64_t(left) + right) / 2), LONG((std::int64_t(top) + bottom) / 2));
  }
  // Empty when it covers no pixel (right <= left or bottom <= top).
  constexpr bool IsRectEmpty() const { return right <= left || bottom <= top; }
  constexpr bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  // Right and bottom are exclusive: (right, bottom) is outside.
  constexpr bool PtInRect(CPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }

  constexpr void SetRect(LONG l, LONG t, LONG r, LONG b) { left = l; top = t; right = r; bottom = b; }
  constexpr void SetRectEmpty() { SetRect(0, 0, 0, 0); }

  constexpr void InflateRect(LONG dx, LONG dy) {
    left = kiv::SaturatingSub(left, dx);
    top = kiv::SaturatingSub(top, dy);
    right = kiv::SaturatingAdd(right, dx);
    bottom = kiv::SaturatingAdd(bottom, dy);
  }
  constexpr void DeflateRect(LONG dx, LONG dy) {
    InflateRect(kiv::SaturatingSub(0, dx), kiv::SaturatingSub(0, dy));
  }
  constexpr void OffsetRect(LONG dx, LONG dy) {
    left = kiv::SaturatingAdd(left, dx);
    right = kiv::SaturatingAdd(right, dx);
    top = kiv::SaturatingAdd(top, dy);
    bottom = kiv::SaturatingAdd(bottom, dy);
  }
  // The common part; an empty intersection becomes (0, 0, 0, 0). Returns
  // whether anything is left.
  constexpr bool IntersectRect(const RECT& a, const RECT& b) {
    const LONG l = a.left > b.left ? a.left : b.left;
    const LONG t = a.top > b.top ? a.top : b.top;
    const LONG r = a.right < b.right ? a.right : b.right;
    const LONG bt = a.bottom < b.bottom ? a.bottom : b.bottom;
    if (r <= l || bt <= t) {
      SetRectEmpty();
      return false;
    }
    SetRect(l, t, r, bt);
    return true;
  }

  [[nodiscard]] constexpr CRect inflated(LONG dx, LONG dy) const {
    CRect c(*this);
    c.InflateRect(dx, dy);
    return c;
  }
  [[nodiscard]] constexpr CRect deflated(LONG dx, LONG dy) const {
    CRect c(*this);
    c.DeflateRect(dx, dy);
    return c;
  }
  [[nodiscard]] constexpr CRect offsetted(LONG dx, LONG dy) const {
    CRect c(*this);
    c.OffsetRect(dx, dy);
    return c;
  }
  [[nodiscard]] constexpr CRect intersected(const RECT& other) const {
    CRect c;
    c.IntersectRect(*this, other);
    return c;
  }

  friend constexpr bool operator==(const CRect& a, const CRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }
};

// A platform string: 16-bit characters, value semantics. It may hold any
// unit, including NUL (a BSTR is counted, not terminated).
class KIV_PLATFORM_API CString {
 public:
  CString() = default;
  CString(const OLECHAR* psz) : s_(psz ? std::u16string(psz) : std::u16string()) {}
  CString(const OLECHAR* pch, std::size_t n) : s_(pch ? std::u16string(pch, n) : std::u16string()) {}
  CString(std::u16string s) : s_(std::move(s)) {}
  CString(std::u16string_view s) : s_(s) {}
  // From a BSTR, using its counted length.
  static CString FromBSTR(BSTR b) { return b ? CString(b, SysStringLen(b)) : CString(); }
  static CString FromUtf8(std::string_view utf8);

  int GetLength() const { return int(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  OLECHAR GetAt(int i) const { return s_.at(std::size_t(i)); }
  // NUL-terminated view of the characters (valid until the next change).
  operator const OLECHAR*() const { return s_.c_str(); }
  const OLECHAR* GetString() const { return s_.c_str(); }
  const std::u16string& str() const { return s_; }
  std::u16string_view view() const { return s_; }
  std::string ToUtf8() const;

  // A new BSTR with the characters; null when it cannot be allocated (an
  // empty string still gives a valid, empty BSTR).
  BSTR AllocSysString() const;

  // The first n characters (all when shorter); the n characters from i.
  CString Left(int n) const;
  CString Mid(int i, int n) const;
  // Index of the first ch at or after start, or -1.
  int Find(OLECHAR ch, int start = 0) const;
  // Removes every occurrence; returns how many.
  int Remove(OLECHAR ch);

  CString& operator+=(const CString& o) {
    s_ += o.s_;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator==(const CString& a, const OLECHAR* b) { return a.s_ == (b ? b : u""); }
  int Compare(const CString& o) const { return s_.compare(o.s_); }
  // ASCII letters fold; other characters compare by unit.
  int CompareNoCase(std::u16string_view o) const;

 private:
  std::u16string s_;
};

// Case-insensitive (ASCII letters fold) comparison of UTF-16 names, as the
// dispatch and registry names compare. CompareNamesNoCase orders them
// (negative, 0, positive) consistently with NamesEqualNoCase.
KIV_PLATFORM_API bool NamesEqualNoCase(std::u16string_view a, std::u16string_view b);
KIV_PLATFORM_API int CompareNamesNoCase(std::u16string_view a, std::u16string_view b);
