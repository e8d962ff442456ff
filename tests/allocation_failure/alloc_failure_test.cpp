// Allocation failure, one allocation at a time: for N = 1, 2, ... the Nth
// allocation (operator new, BSTRs, task memory) fails, while kivhost's own
// command handling creates every control, loads a bag and a stream, paints,
// asks the trend for its identifier, saves, and while the module registers.
// Every run must end in a result or a clean error: no crash, no exception
// escaping, no leak, no value changed by a load that failed.
//
// The loop tries every N and stops at the first one the scenario gets
// through without reaching (the README gives the counts). Memory that runs
// out where no result can say it (inside a registry call, say) ends the run
// with std::bad_alloc, which kivhost's main reports as "kivhost: out of
// memory" with exit status 1; the runs that end so are counted apart.
//
// Debugging: KIV_ALLOC_DEBUG=1 names the runs that leave blocks,
// KIV_ALLOC_TRACE=N prints the stack of failing allocation N, and
// KIV_ALLOC_LEAKS=N the stacks of the blocks the run failing at N leaves.
#include <gtest/gtest.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "host/script/host.h"
#include "platform/com/com.h"
#include "platform/com/registry.h"
#include "platform/testing/testing.h"
#include "tests/temp_dir.h"

// ---- the failing allocator ---------------------------------------------------------
// operator new and delete below are malloc and free, which GCC cannot see
// through the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> g_armed{false};
std::atomic<long> g_count{0};    // allocations since armed
std::atomic<long> g_fail_at{0};  // the allocation that fails (1-based)
std::atomic<long> g_live{0};     // operator new blocks not yet deleted

long g_trace_at = 0;  // KIV_ALLOC_TRACE=N: the stack of failing allocation N

bool NextAllocationFails() {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  const bool fail = g_count.fetch_add(1, std::memory_order_relaxed) + 1 == g_fail_at.load(std::memory_order_relaxed);
  if (fail && g_fail_at == g_trace_at) {
    void* frames[40];
    backtrace_symbols_fd(frames, backtrace(frames, 40), 1);
  }
  return fail;
}

// KIV_ALLOC_LEAKS=N: the stacks of the blocks that the run failing at N leaves.
struct Tracked {
  void* p;
  void* frames[14];
  int depth;
};
Tracked g_tracked[8192];
long g_leaks_at = 0;
bool g_tracking = false;

void* Allocate(std::size_t n) {
  if (NextAllocationFails()) return nullptr;
  void* p = std::malloc(n ? n : 1);
  if (p) g_live.fetch_add(1, std::memory_order_relaxed);
  if (p && g_tracking && g_armed && g_fail_at == g_leaks_at) {
    g_tracking = false;
    for (auto& t : g_tracked)
      if (!t.p) {
        t.p = p;
        t.depth = backtrace(t.frames, 14);
        break;
      }
    g_tracking = true;
  }
  return p;
}

void Release(void* p) {
  if (!p) return;
  if (g_tracking)
    for (auto& t : g_tracked)
      if (t.p == p) t.p = nullptr;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);  // every block of operator new here came from malloc
}
}  // namespace

// Plain malloc underneath, so the sanitizers see every block as usual.
void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

namespace fs = std::filesystem;

// One armed run: the Nth allocation fails. Returns the allocations made.
// An exception that reaches the top is the end kivhost's main gives it
// ("kivhost: out of memory", exit 1); *escaped says it happened.
template <class Body>
long RunFailing(long n, Body&& body, bool* escaped) {
  g_count = 0;
  g_fail_at = n;
  g_armed = true;
  *escaped = false;
  try {
    body();
  } catch (const std::bad_alloc&) {
    *escaped = true;
  }
  g_armed = false;
  return g_count.load();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class AllocationFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every save syncs its file: a TMPDIR in memory makes the runs faster.
    dir_ = kivtest::MakeTempDir("kiv-alloc");
    ASSERT_FALSE(dir_.empty());
    SetRegistryFilePath(dir_ + "/registry");
    SetAllocationFailureHook(&NextAllocationFails);
    ASSERT_EQ(Register(), S_OK);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    SetAllocationFailureHook(nullptr);
    fs::current_path(old_cwd_);
    SetRegistryFilePath(std::string());
    fs::remove_all(dir_);
  }
  static HRESULT Register() {
    HINSTANCE h = LoadLibraryPath(KIV_MODULE_FILE);
    if (!h) return E_FAIL;
    auto f = reinterpret_cast<PFN_DllRegisterServer>(GetProcAddressOf(h, "DllRegisterServer"));
    if (!f) return E_FAIL;
    RegistryTransaction t;
    if (t.status() != ERROR_SUCCESS) return HRESULT_FROM_WIN32(t.status());
    const HRESULT hr = f();
    const LONG w = t.Commit();
    return w != ERROR_SUCCESS ? HRESULT_FROM_WIN32(w) : hr;
  }
  // Runs a script through the host's own command handling; its output.
  static std::string RunScript(const std::string& script, int* status) {
    std::FILE* in = fmemopen(const_cast<char*>(script.data()), script.size(), "r");
    std::FILE* out = std::tmpfile();
    {
      kivhost::Host host(out);
      *status = host.Run(in);
    }
    CoFreeUnusedLibraries();
    std::fclose(in);
    std::string text;
    std::rewind(out);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    std::fclose(out);
    return text;
  }
  // Runs `run` with N = 1, 2, ... failing (see the top of the file).
  template <class Run>
  void Loop(Run&& run) {
    if (const char* t = std::getenv("KIV_ALLOC_TRACE")) g_trace_at = std::atol(t);
    if (const char* t = std::getenv("KIV_ALLOC_LEAKS")) g_leaks_at = std::atol(t), g_tracking = true;
    bool escaped = false;
    const long total = RunFailing(0, run, &escaped);  // nothing fails: what a clean run makes
    ASSERT_GT(total, 0);
    ASSERT_FALSE(escaped);
    long runs = 0, escapes = 0;
    for (long n = 1;; ++runs) {
      const long made = RunFailing(n, run, &escaped);
      if (made < n) break;  // got through without reaching the failure
      escapes += escaped;
      ++n;
      if (::testing::Test::HasFatalFailure()) return;
    }
    std::printf("%ld allocations in a clean run; %ld runs with one failing, %ld of them ended by the "
                "out-of-memory handler\n", total, runs, escapes);
  }
  std::string dir_;
  fs::path old_cwd_;
};

constexpr const char* kScript = R"(create r Zevro.Readout.1
set r Units old
get r Units
reload r new.bag
get r Units
reload r new.stream
get r Units
draw r r.png r.log
save r out.bag
save r out.stream stream
create b Zevro.BarGraph.1
set b Value1 12.5
create i Zevro.Indicator.1
create c Zevro.Command.1
tap c left
create t Zevro.SimpleTrend.1
call t GetID
snapshot all.png
load r2 Zevro.Readout.1 new.bag
get r2 Units
release b
)";

// The value a get line printed, or nothing when the get failed.
std::vector<std::string> Gets(const std::string& output, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    if (line.rfind("r reload failed", 0) == 0) out.push_back("(failed)");
    if (line.rfind("r.Units get failed", 0) == 0) out.push_back("(unknown)");
  }
  return out;
}

TEST_F(AllocationFailure, EveryScriptLineEndsInAResultOrAnError) {
  {  // the files the script loads, made without failures
    int status = 0;
    RunScript("create r Zevro.Readout.1\nset r Units new\nsave r new.bag\nsave r new.stream stream\n", &status);
    ASSERT_EQ(status, 0);
  }
  int status = 0;
  RunScript(kScript, &status);  // fills the caches (fonts, type library) once
  ASSERT_EQ(status, 0);
  long leaked = 0, leaking_runs = 0, first_leak = 0;
  const long live_at_start = g_live.load();
  Loop([&] {
    const long before = g_live.load();
    int st = 0;
    {
      const std::string out = RunScript(kScript, &st);
      if (!g_armed) return;
      EXPECT_TRUE(st == 0 || st == 1 || st == 2) << st;
      // A failed reload leaves Units as the get before it showed.
      const std::vector<std::string> seen = Gets(out, "r.Units = ");
      for (std::size_t k = 0; k + 2 < seen.size(); ++k) {
        if (seen[k + 1] == "(failed)" && seen[k] != "(unknown)" && seen[k + 2] != "(unknown)") {
          EXPECT_EQ(seen[k + 2], seen[k]) << "N = " << g_fail_at << "\n" << out;
        }
      }
    }
    long leak = g_live.load() - before;
    if (leak > 0) {
      // A cache filled, or a module kept loaded, on a path the clean runs
      // did not take stays filled: the same failure once more must leave
      // nothing more.
      const long again = g_live.load();
      g_count = 0;
      int st2 = 0;
      RunScript(kScript, &st2);
      leak = g_live.load() - again;
    }
    if (g_tracking && g_fail_at == g_leaks_at) {
      g_tracking = false;
      for (auto& t : g_tracked)
        if (t.p) {
          std::printf("--- left:\n");
          std::fflush(stdout);
          backtrace_symbols_fd(t.frames, t.depth, 1);
        }
    }
    if (leak > 0) {
      if (!first_leak) first_leak = g_fail_at;
      ++leaking_runs;
      leaked += leak;
      if (std::getenv("KIV_ALLOC_DEBUG")) std::printf("N = %ld leaves %ld\n", g_fail_at.load(), leak);
    }
  });
  RunScript(kScript, &status);
  std::printf("net blocks after the loop and one clean run: %+ld\n", g_live.load() - live_at_start);
  EXPECT_EQ(leaking_runs, 0) << leaked << " operator new blocks left by " << leaking_runs
                             << " failing runs, the first at N = " << first_leak;
}

TEST_F(AllocationFailure, RegistrationEndsInAResultAndAReadableRegistry) {
  Loop([&] {
    const HRESULT hr = Register();
    if (!g_armed) return;
    const bool known = hr == S_OK || hr == E_OUTOFMEMORY || hr == KIV_HR(0x80040200) ||
                       hr == KIV_HR(0x80040201) || hr == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY) ||
                       hr == HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    EXPECT_TRUE(known) << std::hex << hr;
    g_armed = false;
    EXPECT_EQ(RegistryCheckFile(), ERROR_SUCCESS) << RegistryLastError();
    g_armed = true;
  });
  EXPECT_EQ(Register(), S_OK);
  EXPECT_NE(ReadText(dir_ + "/registry").find("Zevro.SimpleTrend.1"), std::string::npos);
}

}  // namespace
