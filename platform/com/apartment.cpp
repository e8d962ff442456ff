// The apartment: which thread the module, its controls and their windows
// belong to, and the queue through which other threads post work to it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

#include "platform/com/com.h"

namespace {

// Each thread's own nonzero number, given on first use.
std::atomic<std::uint64_t> g_next_thread{1};
thread_local std::uint64_t t_thread = 0;

std::uint64_t ThisThread() {
  if (!t_thread) t_thread = g_next_thread.fetch_add(1, std::memory_order_relaxed);
  return t_thread;
}

// The apartment's thread (0: none). Taking and freeing it go through
// g_init_mu; the check on every entry point is one load.
std::atomic<std::uint64_t> g_owner{0};
std::mutex g_init_mu;
int g_inits = 0;  // CoInitialize calls not yet matched, on the owner

struct Queue {
  std::mutex mu;
  std::condition_variable posted;
  std::deque<std::function<void()>> calls;
  void (*wake)(void*) = nullptr;
  void* wake_context = nullptr;
};

Queue& Posted() {
  static Queue* queue = new Queue;  // outlives every thread that may post at exit
  return *queue;
}

}  // namespace

bool IsApartmentThread() {
  const std::uint64_t me = ThisThread();
  const std::uint64_t owner = g_owner.load(std::memory_order_acquire);
  if (owner == me) return true;
  if (owner != 0) return false;
  std::uint64_t expected = 0;
  return g_owner.compare_exchange_strong(expected, me, std::memory_order_acq_rel) || expected == me;
}

HRESULT CoInitializeEx(void*, DWORD) {
  std::lock_guard<std::mutex> lock(g_init_mu);
  if (!IsApartmentThread()) return RPC_E_WRONG_THREAD;
  return g_inits++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  std::lock_guard<std::mutex> lock(g_init_mu);
  if (g_owner.load(std::memory_order_acquire) != ThisThread() || g_inits == 0) return;
  if (--g_inits == 0) g_owner.store(0, std::memory_order_release);
}

bool PostToApartment(std::function<void()> fn) {
  Queue& q = Posted();
  void (*wake)(void*) = nullptr;
  void* context = nullptr;
  try {
    std::lock_guard<std::mutex> lock(q.mu);
    q.calls.push_back(std::move(fn));
    wake = q.wake;
    context = q.wake_context;
  } catch (const std::bad_alloc&) {
    return false;
  }
  q.posted.notify_one();
  if (wake) wake(context);
  return true;
}

std::size_t RunPostedCalls() {
  if (!IsApartmentThread()) return 0;
  Queue& q = Posted();
  std::deque<std::function<void()>> now;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    now.swap(q.calls);
  }
  std::size_t ran = 0;
  try {
    for (; ran < now.size(); ++ran) now[ran]();
  } catch (...) {
    // What the failed call did not reach goes back first in line.
    std::lock_guard<std::mutex> lock(q.mu);
    for (std::size_t k = now.size(); k > ran + 1; --k) q.calls.push_front(std::move(now[k - 1]));
    throw;
  }
  return ran;
}

bool WaitForPostedCalls(int timeout_ms) {
  if (!IsApartmentThread()) return false;
  Queue& q = Posted();
  std::unique_lock<std::mutex> lock(q.mu);
  return q.posted.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                           [&] { return !q.calls.empty(); });
}

void SetPostedCallWakeup(void (*wake)(void*), void* context) {
  Queue& q = Posted();
  std::lock_guard<std::mutex> lock(q.mu);
  q.wake = wake;
  q.wake_context = context;
}
