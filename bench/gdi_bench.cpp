// The graphics layer against cairo, side by side in one run: filling a
// 240 × 320 picture (the host window's default size) with a solid colour,
// fills of 128 × 128 to 800 × 480 beside memset of the same bytes, and a
// short number drawn as a text box does it. Ends with the ratios.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 320;

void KivFillRect(benchmark::State& state) {
  HDC dc = CreateDIBContext(kWidth, kHeight);
  HBRUSH brush = CreateSolidBrush(RGB(0x20, 0x80, 0xC0));
  const RECT r{0, 0, kWidth, kHeight};
  for (auto _ : state) {
    FillRect(dc, &r, brush);
    benchmark::DoNotOptimize(GetContextPixels(dc)->pixels.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
  DeleteObject(brush);
  DeleteDC(dc);
}
BENCHMARK(KivFillRect);

void CairoFillRect(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0x20 / 255.0, 0x80 / 255.0, 0xC0 / 255.0);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (auto _ : state) {
    cairo_rectangle(cr, 0, 0, kWidth, kHeight);
    cairo_fill(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(CairoFillRect);

// Fills at the sizes a control covers, beside memset of the same bytes:
// the floor for writing them. GetContextPixels reads the picture, so any
// batched drawing is done inside the loop.
void KivFill(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  HDC dc = CreateDIBContext(w, h);
  HBRUSH brush = CreateSolidBrush(RGB(0x20, 0x80, 0xC0));
  const RECT r{0, 0, w, h};
  for (auto _ : state) {
    FillRect(dc, &r, brush);
    benchmark::DoNotOptimize(GetContextPixels(dc)->pixels.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * w * h * 4);
  DeleteObject(brush);
  DeleteDC(dc);
}
BENCHMARK(KivFill)->Args({128, 128})->Args({240, 320})->Args({800, 480});

void Memset(benchmark::State& state) {
  const std::size_t bytes = std::size_t(state.range(0)) * std::size_t(state.range(1)) * 4;
  std::vector<unsigned char> buffer(bytes);
  for (auto _ : state) {
    std::memset(buffer.data(), 0x5A, bytes);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
}
BENCHMARK(Memset)->Args({128, 128})->Args({240, 320})->Args({800, 480});

// A text box as the number-box renderer draws one: font made, selected,
// the number drawn right-aligned and vertically centred, font deleted.
void KivDrawNumber(benchmark::State& state) {
  HDC dc = CreateDIBContext(kWidth, kHeight);
  LOGFONTW lf{};
  lf.lfHeight = 32;
  lf.lfWidth = 16;
  lf.lfWeight = FW_BOLD;
  lf.lfPitchAndFamily = 0x20;
  std::memcpy(lf.lfFaceName, u"Courier New", sizeof u"Courier New");
  RECT r{8, 40, 232, 72};
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  for (auto _ : state) {
    HFONT f = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, f);
    DrawTextW(dc, u"42.500", 6, &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, old);
    DeleteObject(f);
  }
  DeleteDC(dc);
}
BENCHMARK(KivDrawNumber);

// Prints as usual and keeps each benchmark's time per iteration for the
// closing comparison.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double t = run.GetAdjustedRealTime();
      auto it = ns_.find(name);
      if (it == ns_.end() || t < it->second) ns_[name] = t;  // the fastest repetition
    }
  }
  double time(const std::string& name) const {
    auto it = ns_.find(name);
    return it == ns_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.time("KivFillRect"), cairo = reporter.time("CairoFillRect");
  if (ours > 0 && cairo > 0) {
    std::printf("fill 240x320: KivControl %.0f ns, cairo %.0f ns, ratio ours/cairo %.2f\n", ours,
                cairo, ours / cairo);
  }
  for (const char* size : {"/128/128", "/240/320", "/800/480"}) {
    const double fill = reporter.time(std::string("KivFill") + size);
    const double floor = reporter.time(std::string("Memset") + size);
    if (fill > 0 && floor > 0)
      std::printf("fill%s: FillRect %.0f ns, memset %.0f ns, ratio %.2f\n", size, fill, floor,
                  fill / floor);
  }
  benchmark::Shutdown();
  return 0;
}
