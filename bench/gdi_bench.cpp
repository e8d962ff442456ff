// The graphics layer against cairo, side by side in one run: filling a
// 240 × 320 picture (the host window's default size) with a solid colour,
// and a short number drawn as a text box does it. Ends with the ratio of
// our fill time to cairo's.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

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
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        ns_[run.run_name.function_name] = run.GetAdjustedRealTime();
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
  benchmark::Shutdown();
  return 0;
}
