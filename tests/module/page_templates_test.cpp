// The six page templates as the platform lays them out from the module's
// resources: every static's text fits the rectangle the template gives it
// in the dialog font's stand-in, so no caption shows clipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/ui/dialog.h"
#include "core/identities.h"
#include "resources/dialog_ids.h"

namespace {

using namespace kiv;

int Width(HDC hdc, std::u16string_view text) {
  SIZE s{};
  GetTextExtentPoint32W(hdc, text.data(), int(text.size()), &s);
  return int(s.cx);
}

// The lines a static's text takes when it wraps at blanks into width: each
// line as many words as fit, a word wider than the line on a line of its own.
std::vector<std::u16string> Wrap(HDC hdc, const std::u16string& text, int width) {
  std::vector<std::u16string> lines;
  std::u16string line;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find(u' ', i);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string word = text.substr(i, end - i);
    const std::u16string candidate = line.empty() ? word : line + u' ' + word;
    if (!line.empty() && Width(hdc, candidate) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = candidate;
    }
    i = end + 1;
  }
  lines.push_back(line);
  return lines;
}

TEST(PageTemplates, EveryStaticFitsItsRectangle) {
  HINSTANCE module = LoadLibraryPath(KIV_MODULE_FILE);
  ASSERT_NE(module, nullptr);
  HWND top = CreateTopLevelWindow(400, 200);
  ASSERT_NE(top, nullptr);
  HDC hdc = CreateDIBContext(1, 1);
  ASSERT_NE(hdc, nullptr);
  const UINT pages[] = {IDD_PROPPAGE_COMMAND, IDD_PROPPAGE_BARGRAPH, IDD_PROPPAGE_READOUT,
                       IDD_PROPPAGE_INDICATOR, IDD_PROPPAGE_TREND, IDD_PROPPAGE_TRENDPEN};
  int statics = 0;
  for (UINT id : pages) {
    DialogTemplate t;
    ASSERT_TRUE(LoadDialogTemplate(module, int(id), &t)) << id;
    HWND dlg = CreateDialogIndirectParam(t, top, 0, 0, nullptr, 0);
    ASSERT_NE(dlg, nullptr) << id;
    HGDIOBJ old = SelectObject(hdc, GetDialogFont(dlg));
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(hdc, &tm));
    const std::vector<HWND> items = GetDialogItems(dlg);
    ASSERT_EQ(items.size(), t.items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
      const DialogItemTemplate& it = t.items[k];
      if (it.cls != DialogItemClass::Static || it.text.empty()) continue;
      ++statics;
      RECT r{};
      GetClientRect(items[k], &r);
      const int width = int(r.right), height = int(r.bottom);
      const std::string name(it.text.begin(), it.text.end());
      // One line when the style asks for it or there is room for one only.
      const bool single = (it.style & SS_CENTERIMAGE) || height < 2 * tm.tmHeight;
      const std::vector<std::u16string> lines =
          single ? std::vector<std::u16string>{it.text} : Wrap(hdc, it.text, width);
      EXPECT_LE(int(lines.size()) * int(tm.tmHeight), std::max(height, int(tm.tmHeight)))
          << "page " << id << ": \"" << name << "\" needs " << lines.size() << " lines";
      for (const std::u16string& line : lines)
        EXPECT_LE(Width(hdc, line), width) << "page " << id << ": \"" << name << "\" in " << width << " pixels";
    }
    SelectObject(hdc, old);
    DestroyWindow(dlg);
  }
  EXPECT_EQ(statics, 38);  // every captioned static of the six templates was measured
  DeleteDC(hdc);
  DestroyWindow(top);
}

// The Command Settings page's label box (multi-line, no horizontal
// scrolling) wraps "Start the main pump now" into lines that all show.
TEST(PageTemplates, TheCommandLabelBoxWrapsItsWords) {
  HINSTANCE module = LoadLibraryPath(KIV_MODULE_FILE);
  ASSERT_NE(module, nullptr);
  HWND top = CreateTopLevelWindow(400, 200);
  DialogTemplate t;
  ASSERT_TRUE(LoadDialogTemplate(module, int(IDD_PROPPAGE_COMMAND), &t));
  HWND dlg = CreateDialogIndirectParam(t, top, 0, 0, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  HWND label = GetDlgItem(dlg, int(IDC_CMD_LABEL));
  ShowWindow(label, SW_SHOW);
  SetWindowTextW(label, u"Start the main pump now");
  HDC hdc = CreateDIBContext(400, 200);
  PrintDialog(dlg, hdc);
  RECT r{};
  GetWindowRect(label, &r);
  // Black text pixels per 13-pixel line inside the box's border, and in
  // the column just inside its right edge (where a clipped line would run on).
  std::vector<int> ink;
  int atEdge = 0;
  for (int y = r.top + 2; y + 13 <= r.bottom - 2; y += 13) {
    int n = 0;
    for (int dy = 0; dy < 13; ++dy) {
      for (int x = r.left + 3; x < r.right - 3; ++x) n += GetPixel(hdc, x, y + dy) == 0x00000000u;
      atEdge += GetPixel(hdc, r.right - 4, y + dy) == 0x00000000u;
    }
    ink.push_back(n);
  }
  ASSERT_GE(ink.size(), 2u);
  EXPECT_GT(ink[0], 0);
  EXPECT_GT(ink[1], 0);
  EXPECT_EQ(atEdge, 0);
  DeleteDC(hdc);
  DestroyWindow(top);
}

}  // namespace
