// A tiny drawing context for the renderer tests: its pixels as COLORREF
// values and its drawing log as parsed JSON lines.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace kiv::test {

class Canvas {
 public:
  enum class Log { kRecorded, kNotRecorded };
  Canvas(int width, int height, Log log = Log::kRecorded)
      : dc_(CreateDIBContext(width, height)), width_(width), height_(height) {
    if (log == Log::kRecorded)
      SetDrawingLog(dc_, [this](const std::string& line) { log_.push_back(nlohmann::json::parse(line)); });
  }
  ~Canvas() { DeleteDC(dc_); }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  COLORREF at(int x, int y) const { return GetPixel(dc_, x, y); }

  // Paints everything in one colour, without logging it.
  void Clear(COLORREF color) {
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) SetPixel(dc_, x, y, color);
    log_.clear();
  }

  const std::vector<nlohmann::json>& log() const { return log_; }
  std::vector<nlohmann::json> Ops(const std::string& op) const {
    std::vector<nlohmann::json> found;
    for (const auto& line : log_)
      if (line["op"] == op) found.push_back(line);
    return found;
  }
  // The texts handed to DrawText, in order, as UTF-8.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& line : Ops("DrawText")) texts.push_back(line["text"]);
    return texts;
  }
  std::vector<std::string> OpNames() const {
    std::vector<std::string> names;
    for (const auto& line : log_) names.push_back(line["op"]);
    return names;
  }

  // Count of pixels of a colour inside r (right and bottom exclusive).
  int Count(const RECT& r, COLORREF color) const {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += at(x, y) == color;
    return n;
  }

  const PixelBuffer& pixels() const { return *GetContextPixels(dc_); }

 private:
  HDC dc_;
  int width_;
  int height_;
  std::vector<nlohmann::json> log_;
};

inline std::vector<LONG> Corners(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace kiv::test
