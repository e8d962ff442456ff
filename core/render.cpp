// The placeholder fill, the frame and the panel renderer. Every edge is
// computed with saturating arithmetic, so bounds anywhere in the 32-bit
// range draw (clipped) without overflow.
#include "core/render.h"

#include <string>

#include "core/render_p.h"
#include "core/saturate.h"

namespace kiv {

using kiv::PenAndBrush;
using detail::TextLength;

namespace {

constexpr RECT MakeRect(LONG left, LONG top, LONG right, LONG bottom) {
  return RECT{left, top, right, bottom};
}

// The panel's rounded corners: an ellipse 14 wide and 28 high.
constexpr int kCornerWidth = 14;
constexpr int kCornerHeight = 28;

void RoundedRectangle(HDC dc, const RECT& r) {
  RoundRect(dc, r.left, r.top, r.right, r.bottom, kCornerWidth, kCornerHeight);
}

// One title line with its carriage returns removed, holding no more of it
// than can show in a box of the given width at 8 pixels a character (the
// text box cuts the rest anyway), so a very long title costs no more to
// draw than a short one. A character is what the text box counts as one: a
// surrogate pair (a character beyond the basic plane) is one, and is never
// split. Titles for boxes up to about 1000 pixels wide stay in the inline
// buffer.
class TitleLine {
 public:
  TitleLine(const WCHAR* text, int length, LONG boxWidth) {
    // A few characters beyond the box edge, for glyphs reaching past their cell.
    const int fits = boxWidth <= 0 ? 0 : boxWidth / 8 + 4;
    // Two units a character at most.
    const int units = fits < length / 2 ? 2 * fits : length;
    WCHAR* out = inline_;
    if (units > kInlineCapacity) {
      overflow_.resize(std::size_t(units));
      out = overflow_.data();
    }
    int characters = 0;
    for (int i = 0; i < length && characters < fits; ++i) {
      if (text[i] == u'\r') continue;
      out[length_++] = text[i];
      const bool pair = (text[i] & 0xFC00) == 0xD800 && i + 1 < length && (text[i + 1] & 0xFC00) == 0xDC00;
      if (pair) out[length_++] = text[++i];
      ++characters;
    }
    data_ = out;
  }
  TitleLine(const TitleLine&) = delete;
  TitleLine& operator=(const TitleLine&) = delete;
  const WCHAR* data() const { return data_; }
  int length() const { return length_; }

 private:
  static constexpr int kInlineCapacity = 256;
  WCHAR inline_[kInlineCapacity];
  std::u16string overflow_;
  const WCHAR* data_ = inline_;
  int length_ = 0;
};

int FindLineFeed(const WCHAR* text, int from, int length) {
  for (int i = from; i < length; ++i) {
    if (text[i] == u'\n') return i;
  }
  return -1;
}

}  // namespace

void DrawPlaceholder(HDC dc, const RECT& rect) {
  FillRect(dc, &rect, HBRUSH(GetStockObject(GRAY_BRUSH)));
}

bool DrawFrame(HDC dc, const RECT& rect, HBRUSH brush) {
  const RECT top = MakeRect(rect.left, rect.top, rect.right, SaturatingAdd(rect.top, 1));
  const RECT right = MakeRect(SaturatingSub(rect.right, 1), rect.top, rect.right, rect.bottom);
  const RECT bottom = MakeRect(rect.left, SaturatingSub(rect.bottom, 1), rect.right, rect.bottom);
  const RECT left = MakeRect(rect.left, rect.top, SaturatingAdd(rect.left, 1), rect.bottom);
  for (const RECT& edge : {top, right, bottom, left}) {
    if (!FillRect(dc, &edge, brush)) return false;
  }
  return true;
}

RECT DrawPanel(const WCHAR* title, int titleLength, COLORREF panelColor, bool selected, HDC dc,
               const RECT& bounds) {
  const LONG l = bounds.left, t = bounds.top, r = bounds.right, b = bounds.bottom;
  const auto add = SaturatingAdd;
  const auto sub = SaturatingSub;

  // The panel is never less than 96 pixels high inside: short bounds get a
  // panel that runs past their bottom.
  LONG panelBottom = sub(b, 4);
  if (sub(sub(b, 4), add(t, 4)) < 96) panelBottom = add(t, 100);

  const RECT panel = MakeRect(add(l, 4), add(t, 4), sub(r, 4), panelBottom);
  const RECT titleBand = MakeRect(add(l, 4), add(t, 4), sub(r, 4), add(t, 36));
  const RECT titleBandSquareBottom = MakeRect(add(l, 4), add(t, 12), sub(r, 4), add(t, 36));
  const RECT body = MakeRect(add(l, 4), add(t, 36), sub(r, 4), panelBottom);
  const RECT bodySquareTop = MakeRect(add(l, 4), add(t, 36), sub(r, 4), sub(panelBottom, 16));
  const RECT titleLine1 = MakeRect(add(l, 12), add(t, 4), sub(r, 12), add(t, 20));
  const RECT titleLine2 = MakeRect(add(l, 4), add(t, 20), sub(r, 4), add(t, 36));
  const RECT content = body;

  FillRect(dc, &bounds, HBRUSH(GetStockObject(BLACK_BRUSH)));

  {  // The white outline of the whole panel, black inside.
    PenAndBrush outline(dc, kWhite, kBlack);
    RoundedRectangle(dc, panel);
  }
  {  // The title band: rounded at the top, square where it meets the body.
    PenAndBrush blue(dc, kBlue, kBlue);
    RoundedRectangle(dc, titleBand);
    FillRect(dc, &titleBandSquareBottom, blue.brush());
  }
  if (panelColor != kBlack) {  // The body: square at the top, rounded at the bottom.
    PenAndBrush colour(dc, panelColor, panelColor);
    RoundedRectangle(dc, body);
    FillRect(dc, &bodySquareTop, colour.brush());
  }

  // Two title lines at most: the text after a second line feed is not shown.
  const int length = TextLength(title, titleLength);
  const int firstBreak = FindLineFeed(title, 0, length);
  const int line1End = firstBreak < 0 ? length : firstBreak;
  const int line2Start = firstBreak < 0 ? length : firstBreak + 1;
  const int secondBreak = FindLineFeed(title, line2Start, length);
  const int line2End = secondBreak < 0 ? length : secondBreak;
  const TitleLine line1(title, line1End, sub(titleLine1.right, titleLine1.left));
  const TitleLine line2(title + line2Start, line2End - line2Start,
                        sub(titleLine2.right, titleLine2.left));
  DrawTextBox(line1.data(), line1.length(), kAlignLeft, 0, kWhite, -1, dc, titleLine1);
  DrawTextBox(line2.data(), line2.length(), kAlignLeft, 0, kWhite, -1, dc, titleLine2);

  if (selected) {  // A 2-pixel white frame on the outermost pixels of the bounds.
    const HBRUSH white = HBRUSH(GetStockObject(WHITE_BRUSH));
    DrawFrame(dc, bounds, white);
    const RECT inner = MakeRect(add(l, 1), add(t, 1), sub(r, 1), sub(b, 1));
    DrawFrame(dc, inner, white);
  }
  return content;
}

}  // namespace kiv
