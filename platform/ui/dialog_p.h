// The dialog layer's own parts, shared by the dialog window (dialog.cpp),
// the items (items.cpp) and the renderers (dialog_draw.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/window_p.h"

namespace kiv::ui {

class DialogWindow;

// A window that draws itself whole: WM_PAINT and WM_PRINTCLIENT both run
// Draw (so it looks the same on screen and printed into any context), and
// the background is never erased apart from it.
class PaintedWindow : public WindowHandler {
 public:
  virtual ~PaintedWindow() = default;
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  // Draws the client area (0, 0 at its top-left).
  virtual void Draw(HDC hdc) = 0;

 protected:
  // Every other message.
  virtual LRESULT Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

// One item window of a dialog. Each item class handles its own input and
// draws itself with the renderers below.
class DialogItem : public PaintedWindow {
 public:
  DialogItem(DialogWindow* dialog, const DialogItemTemplate& t) : dialog_(dialog), tmpl_(t) {}
  virtual const char* KindName() const = 0;
  virtual bool TakesFocus() const { return true; }
  virtual std::vector<std::u16string> Entries() const { return {}; }

  HWND hwnd = nullptr;
  const DialogItemTemplate& Template() const { return tmpl_; }

 protected:
  LRESULT Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) final;
  // The item's own handling of the messages Handle does not take.
  virtual LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  // WM_COMMAND to the dialog with this item's id and the notification code.
  void Notify(WORD code);
  void Redraw() { InvalidateWithoutCounting(hwnd, nullptr, TRUE); }
  bool HasFocus() const { return GetFocus() == hwnd; }
  HFONT Font() const;
  RECT Client() const {
    RECT r{};
    GetClientRect(hwnd, &r);
    return r;
  }

  DialogWindow* dialog_;
  DialogItemTemplate tmpl_;
};

std::unique_ptr<DialogItem> MakeDialogItem(DialogWindow* dialog, const DialogItemTemplate& t);

class DialogWindow final : public WindowHandler {
 public:
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  HWND hwnd = nullptr;
  DialogHandler* handler = nullptr;
  HFONT font = nullptr;
  SIZE baseUnits{6, 13};
  int fontHeight = 13;
  std::vector<std::unique_ptr<DialogItem>> items;  // template order
  ~DialogWindow() { if (font) DeleteObject(font); }
};

DialogWindow* DialogOf(HWND dialog);
// A combo box's window is as high as its closed field; the template's
// height is the room its dropped list may take.
int ComboClosedHeight(const DialogWindow* dialog);
DialogItem* ItemOf(HWND item);

// ---- renderers -----------------------------------------------------------------------
// The standard dialog look, in the classic system colours.
namespace dialog_colors {
constexpr COLORREF kFace = 0x00C0C0C0;       // COLOR_BTNFACE
constexpr COLORREF kHighlight = 0x00FFFFFF;  // COLOR_BTNHIGHLIGHT
constexpr COLORREF kLight = 0x00DFDFDF;      // COLOR_3DLIGHT
constexpr COLORREF kShadow = 0x00808080;     // COLOR_BTNSHADOW
constexpr COLORREF kDarkShadow = 0x00000000; // COLOR_3DDKSHADOW
constexpr COLORREF kWindow = 0x00FFFFFF;     // COLOR_WINDOW
constexpr COLORREF kText = 0x00000000;       // COLOR_WINDOWTEXT
constexpr COLORREF kGrayText = 0x00808080;   // COLOR_GRAYTEXT
constexpr COLORREF kSelection = 0x00800000;  // COLOR_HIGHLIGHT (navy)
constexpr COLORREF kSelectionText = 0x00FFFFFF;
}  // namespace dialog_colors

void FillSolid(HDC hdc, const RECT& r, COLORREF c);
// Two rings: the outer with (topLeft, bottomRight), the inner with (innerTL, innerBR).
void DrawEdge2(HDC hdc, const RECT& r, COLORREF outerTL, COLORREF outerBR, COLORREF innerTL,
               COLORREF innerBR);
void DrawSunkenField(HDC hdc, const RECT& r, COLORREF fill);
void DrawRaisedButton(HDC hdc, const RECT& r, bool pushed);
// The caption in the font, in the colour, with the format (DrawText flags).
void DrawCaption(HDC hdc, HFONT font, std::u16string_view text, RECT r, UINT format, COLORREF color);
// A static text: aligned as the style says (SS_LEFT, SS_CENTER, SS_RIGHT);
// one vertically centred line with SS_CENTERIMAGE, else wrapped at the
// blanks into lines that fit the width, from the top.
void DrawStaticText(HDC hdc, HFONT font, std::u16string_view text, const RECT& r, DWORD style, COLORREF color);
void DrawDropArrow(HDC hdc, const RECT& button, bool enabled);
void DrawCheckBox(HDC hdc, const RECT& box, bool checked, bool enabled);
void DrawGroupFrame(HDC hdc, HFONT font, const RECT& r, std::u16string_view text, bool enabled);
int TextWidth(HDC hdc, HFONT font, std::u16string_view text);

// One line of a wrapped text: its first character and how many follow
// (a soft line keeps the blanks it ended at; a hard line stops before its
// line break).
struct TextLine {
  std::size_t start = 0;
  std::size_t length = 0;
};
// The text's lines: broken at its line breaks (\r\n, \n or \r) and, where
// width > 0, wrapped at the blanks into lines as many words long as fit the
// width. A word wider than the line stands on a line of its own, or with
// breakWords is broken where it reaches the width. Always at least one line.
std::vector<TextLine> WrapText(HDC hdc, HFONT font, std::u16string_view text, int width, bool breakWords);

}  // namespace kiv::ui
