// The trend's sampling cost: writes of Clock through IDispatch::Invoke by
// DISPID that each take a sample, side by side with the bare shift of six
// 200-sample arrays that a sample has to do anyway; and a Clock write that
// takes no sample, beside a pen value write (a store and nothing else).
// Prints the ratios at the end. Each run also counts, per write, the heap
// allocations (this program replaces operator new to count them) and the
// redraw requests: a sampling write makes none and one, a write that takes
// no sample none and none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "controls/trend/trend_ctrl.h"

namespace {
std::atomic<long long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kiv::CKivTrendTplCtrl;

// Counts what the timed loop of one run did, per iteration.
class PerWrite {
 public:
  PerWrite(benchmark::State& state, CKivTrendTplCtrl* trend)
      : state_(state), trend_(trend), allocationsBefore_(allocations.load()) {
    if (trend_) trend_->TakeInvalidateCount();
  }
  ~PerWrite() {
    const double n = double(state_.iterations());
    if (n == 0) return;
    state_.counters["allocs/write"] = double(allocations.load() - allocationsBefore_) / n;
    if (trend_) state_.counters["redraws/write"] = trend_->TakeInvalidateCount() / n;
  }

 private:
  benchmark::State& state_;
  CKivTrendTplCtrl* trend_;
  long long allocationsBefore_;
};

constexpr DISPID kClock = 94;
constexpr DISPID kPen1Value = 86;

HRESULT PutDouble(IDispatch* d, DISPID id, double v) {
  VARIANT arg;
  arg.vt = VT_R8;
  arg.dblVal = v;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS p{&arg, &named, 1, 1};
  return d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr);
}

void SamplingClockWrite(benchmark::State& state) {
  auto* trend = new CKivTrendTplCtrl;
  for (int pen = 0; pen < 6; ++pen) PutDouble(trend, kPen1Value + pen, pen * 1.5);
  double clock = 0;
  {
    const PerWrite count(state, trend);
    for (auto _ : state) {
      clock += 1.0;  // one interval on: every write samples
      benchmark::DoNotOptimize(PutDouble(trend, kClock, clock));
    }
  }
  benchmark::DoNotOptimize(trend->Samples().History(6).Newest());
  trend->Release();
}
BENCHMARK(SamplingClockWrite);

void BareShiftOfSixHistories(benchmark::State& state) {
  static double histories[6][200];
  double v = 0;
  for (auto _ : state) {
    for (auto& h : histories) {
      for (int i = 199; i > 0; --i) h[i] = h[i - 1];
      h[0] = v;
    }
    v += 1.0;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BareShiftOfSixHistories);

void ClockWriteWithoutSample(benchmark::State& state) {
  auto* trend = new CKivTrendTplCtrl;
  PutDouble(trend, kClock, 1.0);
  {
    const PerWrite count(state, trend);
    for (auto _ : state) benchmark::DoNotOptimize(PutDouble(trend, kClock, 1.5));  // below the next due time
  }
  trend->Release();
}
BENCHMARK(ClockWriteWithoutSample);

void PenValueWrite(benchmark::State& state) {
  auto* trend = new CKivTrendTplCtrl;
  {
    const PerWrite count(state, trend);
    for (auto _ : state) benchmark::DoNotOptimize(PutDouble(trend, kPen1Value, 2.5));
  }
  trend->Release();
}
BENCHMARK(PenValueWrite);

// Keeps each run's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.times;
  if (t.count("SamplingClockWrite") && t.count("BareShiftOfSixHistories"))
    std::printf("trend: sampling Clock write / bare shift of six histories = %.2f\n",
                t.at("SamplingClockWrite") / t.at("BareShiftOfSixHistories"));
  if (t.count("ClockWriteWithoutSample") && t.count("PenValueWrite"))
    std::printf("trend: Clock write without sample / pen value write = %.2f\n",
                t.at("ClockWriteWithoutSample") / t.at("PenValueWrite"));
  benchmark::Shutdown();
  return 0;
}
