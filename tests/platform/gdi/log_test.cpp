// The drawing log: the exact line each operation writes, the sinks that
// receive them and which contexts record.
#include <nlohmann/json.hpp>

#include <cstring>

#include "tests/platform/gdi/fixture.h"

namespace {

// Draws on a small memory context whose sink appends each logged line to a vector, then compares
// that vector with literal JSON, so field order, number format and call order are all pinned.
// gtest builds a new fixture object for each test, so the vector starts empty. The text tests also
// parse lines back to check that they are valid JSON. The last test uses its own contexts to show
// which sink a context writes to, and when that is decided.
class Log : public DibTest {
 protected:
  void SetUp() override {
    // The base call creates dc_, so it must run before a sink can be attached.
    DibTest::SetUp();
    // The sink holds this; TearDown deletes the context before lines_ is destroyed.
    SetDrawingLog(dc_, [this](const std::string& line) { lines_.push_back(line); });
  }
  std::vector<std::string> lines_;
};

TEST_F(Log, ShapesAndLines) {
  RECT r{1, 2, 30, 20};
  FillRect(dc_, &r, HBRUSH(GetStockObject(GRAY_BRUSH)));
  // A null brush paints nothing but the call succeeds, so it still gets a line, with a null color.
  FillRect(dc_, &r, HBRUSH(GetStockObject(NULL_BRUSH)));
  usePen(0x00FFFFFF);
  // COLORREF keeps red in the low byte, so this colour is logged as 0x00563412.
  useBrush(RGB(0x12, 0x34, 0x56));
  Rectangle(dc_, 1, 2, 3, 4);
  RoundRect(dc_, 4, 4, 36, 28, 14, 28);
  useStock(NULL_PEN);
  useStock(NULL_BRUSH);
  Rectangle(dc_, -1, -2, 3, 4);
  usePen(0x00FF0000);
  POINT two[] = {{0, 0}, {10, 5}};
  Polyline(dc_, two, 2);
  POINT three[] = {{1, 1}, {2, 2}, {3, 1}};
  // A polyline is logged as its segments: three points give (1,1) to (2,2), then (2,2) to (3,1).
  Polyline(dc_, three, 3);
  // The move writes no line itself; its point appears as "from" in the next LineTo.
  MoveToEx(dc_, 5, 6, nullptr);
  LineTo(dc_, 7, 8);
  DrawFocusRect(dc_, &r);
  // Here "to" holds x, y, width and height as passed, unlike "rect", which holds edges.
  BitBlt(dc_, 1, 2, 3, 4, dc_, 5, 6, SRCCOPY);
  const std::vector<std::string> want = {
      R"({"op":"FillRect","target":"memory","rect":[1,2,30,20],"color":"0x00808080"})",
      R"({"op":"FillRect","target":"memory","rect":[1,2,30,20],"color":null})",
      R"({"op":"Rectangle","target":"memory","rect":[1,2,3,4],"pen":"0x00FFFFFF","brush":"0x00563412"})",
      R"({"op":"RoundRect","target":"memory","rect":[4,4,36,28],"ellipse":[14,28],"pen":"0x00FFFFFF","brush":"0x00563412"})",
      R"({"op":"Rectangle","target":"memory","rect":[-1,-2,3,4],"pen":null,"brush":null})",
      R"({"op":"Line","target":"memory","from":[0,0],"to":[10,5],"pen":"0x00FF0000"})",
      R"({"op":"Line","target":"memory","from":[1,1],"to":[2,2],"pen":"0x00FF0000"})",
      R"({"op":"Line","target":"memory","from":[2,2],"to":[3,1],"pen":"0x00FF0000"})",
      R"({"op":"Line","target":"memory","from":[5,6],"to":[7,8],"pen":"0x00FF0000"})",
      R"({"op":"DrawFocusRect","target":"memory","rect":[1,2,30,20]})",
      R"({"op":"BitBlt","target":"memory","to":[1,2,3,4],"from":[5,6],"rop":"SRCCOPY"})",
  };
  EXPECT_EQ(lines_, want);
}

TEST_F(Log, DrawTextHasItsTextExactlyAndItsFont) {
  LOGFONTW lf{};
  lf.lfHeight = 32;
  lf.lfWidth = 16;
  lf.lfWeight = FW_BOLD;
  // The size includes the terminating zero.
  std::memcpy(lf.lfFaceName, u"Courier New", sizeof u"Courier New");
  SelectObject(dc_, made(CreateFontIndirectW(&lf)));
  SetTextColor(dc_, RGB(0, 0, 0));
  SetBkMode(dc_, TRANSPARENT);
  RECT r{0, 0, 40, 30};
  // The logged format is the plain sum of the flags: 2 + 4 + 32 = 38.
  DrawTextW(dc_, u"3.14", -1, &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
  SetBkMode(dc_, OPAQUE);
  SetBkColor(dc_, RGB(0, 0, 255));
  // Quotes, backslashes and control characters are escaped, while the accented letter, euro sign
  // and emoji stay as UTF-8.
  DrawTextW(dc_, u"a\"b\\c\r\n\u00e9\u20ac\U0001F600\x01", -1, &r, DT_LEFT);
  DrawTextW(dc_, u"abc\xD800", 2, &r, DT_LEFT);  // only what the count says
  DrawTextW(dc_, u"\xDC00z", 2, &r, DT_LEFT);
  const std::vector<std::string> want = {
      R"({"op":"DrawText","target":"memory","text":"3.14","rect":[0,0,40,30],"format":38,"color":"0x00000000","background":"transparent","font":{"face":"Courier New","height":32,"width":16,"weight":700}})",
      R"({"op":"DrawText","target":"memory","text":"a\"b\\c\r\n)" "\u00e9\u20ac\U0001F600" R"(\u0001","rect":[0,0,40,30],"format":0,"color":"0x00000000","background":"0x00FF0000","font":{"face":"Courier New","height":32,"width":16,"weight":700}})",
      R"({"op":"DrawText","target":"memory","text":"ab","rect":[0,0,40,30],"format":0,"color":"0x00000000","background":"0x00FF0000","font":{"face":"Courier New","height":32,"width":16,"weight":700}})",
      R"({"op":"DrawText","target":"memory","text":"\uFFFDz","rect":[0,0,40,30],"format":0,"color":"0x00000000","background":"0x00FF0000","font":{"face":"Courier New","height":32,"width":16,"weight":700}})",
  };
  EXPECT_EQ(lines_, want);
}

// A lone surrogate has no UTF-8 form and its bare escape is refused by
// strict JSON readers: every line must still parse, with U+FFFD in its
// place, while a real pair and U+FFFD itself come through as they are.
TEST_F(Log, TextWithLoneSurrogatesStaysStrictJson) {
  RECT r{0, 0, 40, 30};
  const std::u16string texts[] = {u"\xD800", u"a\xDBFF", u"\xDC00\xD800z", u"\xD83D\xDE00", u"\xFFFD"};
  for (const std::u16string& t : texts) DrawTextW(dc_, t.c_str(), int(t.size()), &r, DT_LEFT);
  // EF BF BD is U+FFFD in UTF-8. In the third text the low surrogate comes before the high one, so
  // they form no pair and give two replacements.
  const std::string want[] = {"\xEF\xBF\xBD", "a\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBDz", "\xF0\x9F\x98\x80",
                              "\xEF\xBF\xBD"};
  ASSERT_EQ(lines_.size(), std::size(want));
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // The false turns off exceptions, so a bad line comes back as discarded and can be printed.
    const nlohmann::json j = nlohmann::json::parse(lines_[i], nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << lines_[i];
    EXPECT_EQ(j["text"], want[i]) << lines_[i];
  }
  // Parsing hides whether U+FFFD was written raw or escaped; this pins the escape.
  EXPECT_NE(lines_[0].find(R"("text":"\uFFFD")"), std::string::npos) << lines_[0];
}

TEST_F(Log, FailedCallsAndNonDrawingCallsWriteNothing) {
  RECT r{0, 0, 1, 1};
  FillRect(dc_, &r, nullptr);
  BitBlt(dc_, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY);
  BitBlt(dc_, 0, 0, 1, 1, dc_, 0, 0, 0x00EE0086);
  // These three calls are valid, but none of them has a log line.
  SetPixel(dc_, 0, 0, 0);
  MoveToEx(dc_, 1, 1, nullptr);
  GetPixel(dc_, 0, 0);
  EXPECT_TRUE(lines_.empty());
  SetDrawingLog(dc_, {});
  FillRect(dc_, &r, HBRUSH(GetStockObject(BLACK_BRUSH)));
  EXPECT_TRUE(lines_.empty());
}

TEST(LogSinks, GlobalLogAndCompatibleContextsAndWindowTarget) {
  std::vector<std::string> global, own;
  // A context takes the global sink when it is created, so window keeps writing here after the
  // global log is cleared below.
  SetGlobalDrawingLog([&](const std::string& l) { global.push_back(l); });
  PixelBuffer frame;
  frame.width = 10;
  frame.height = 10;
  frame.pixels.assign(100, 0);
  HDC window = CreateSurfaceContext(&frame, 0, 0, RECT{0, 0, 10, 10});
  SetGlobalDrawingLog({});
  HDC later = CreateDIBContext(4, 4);  // made after the global log stopped
  RECT r{0, 0, 2, 2};
  FillRect(window, &r, HBRUSH(GetStockObject(WHITE_BRUSH)));
  FillRect(later, &r, HBRUSH(GetStockObject(WHITE_BRUSH)));
  HDC mem = CreateCompatibleDC(window);  // records where its parent does
  FillRect(mem, &r, HBRUSH(GetStockObject(BLACK_BRUSH)));
  SetDrawingLog(later, [&](const std::string& l) { own.push_back(l); });
  // The child takes over the sink set on later after its creation, not just one present from the
  // start.
  HDC child = CreateCompatibleDC(later);
  Rectangle(child, 0, 0, 2, 2);
  EXPECT_EQ(global, (std::vector<std::string>{
                        R"({"op":"FillRect","target":"window","rect":[0,0,2,2],"color":"0x00FFFFFF"})",
                        R"({"op":"FillRect","target":"memory","rect":[0,0,2,2],"color":"0x00000000"})"}));
  EXPECT_EQ(own, (std::vector<std::string>{
                     R"({"op":"Rectangle","target":"memory","rect":[0,0,2,2],"pen":"0x00000000","brush":"0x00FFFFFF"})"}));
  for (HDC dc : {window, later, mem, child}) DeleteDC(dc);
}

}  // namespace
