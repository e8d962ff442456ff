// A small DIB context to draw on, and helpers to look at what was drawn.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

class DibTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 40;
  static constexpr int kHeight = 30;
  static constexpr COLORREF kRed = RGB(255, 0, 0);
  static constexpr COLORREF kBlue = RGB(0, 0, 255);
  static constexpr COLORREF kGreen = RGB(0, 255, 0);
  static constexpr COLORREF kBlack = RGB(0, 0, 0);
  static constexpr COLORREF kWhite = RGB(255, 255, 255);

  void SetUp() override {
    dc_ = CreateDIBContext(kWidth, kHeight);
    ASSERT_NE(dc_, nullptr);
  }
  void TearDown() override {
    // Put the stock objects back so that what the test made is deletable.
    SelectObject(dc_, GetStockObject(WHITE_BRUSH));
    SelectObject(dc_, GetStockObject(BLACK_PEN));
    SelectObject(dc_, GetStockObject(SYSTEM_FONT));
    for (HGDIOBJ o : made_) EXPECT_TRUE(DeleteObject(o));
    EXPECT_TRUE(DeleteDC(dc_));
  }

  COLORREF px(int x, int y) const { return GetPixel(dc_, x, y); }
  // The bitmap (or its rows y0..y1−1) as text, one character a pixel:
  // '.' black, 'o' the pen colour kRed, '#' anything else.
  std::string picture(int y0 = 0, int y1 = kHeight, int x0 = 0, int x1 = kWidth) const {
    std::string s;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const COLORREF c = px(x, y);
        s += c == kBlack ? '.' : c == kRed ? 'o' : '#';
      }
      s += '\n';
    }
    return s;
  }
  std::vector<std::uint32_t> pixels() const { return GetContextPixels(dc_)->pixels; }
  // A brush or pen made for this test, selected; deleted after the test.
  void useBrush(COLORREF c) { SelectObject(dc_, made(CreateSolidBrush(c))); }
  void usePen(COLORREF c) { SelectObject(dc_, made(CreatePen(PS_SOLID, 1, c))); }
  void useStock(int i) { SelectObject(dc_, GetStockObject(i)); }
  HGDIOBJ made(HGDIOBJ o) {
    made_.push_back(o);
    return o;
  }
  void fill(COLORREF c) {
    RECT all{0, 0, kWidth, kHeight};
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc_, &all, b);
    DeleteObject(b);
  }

  HDC dc_ = nullptr;
  std::vector<HGDIOBJ> made_;
};
