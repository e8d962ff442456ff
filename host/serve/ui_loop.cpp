// The user-interface thread's loop: posted work, then frames.
#include "host/serve/ui_loop.h"

#include <algorithm>

namespace kivhost::serve {
namespace {

// Depth-first over w and its descendants, stopping at the first update region; FALSE asks without
// erasing the background.
bool AnyInvalid(HWND w) {
  RECT r{};
  if (GetUpdateRect(w, &r, FALSE)) return true;
  for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (AnyInvalid(c)) return true;
  return false;
}

}  // namespace

UiLoop::UiLoop(std::chrono::microseconds frame_interval)
    : interval_(std::max(frame_interval, std::chrono::microseconds(1))),
      frames_([this](std::uint64_t frame) {
        if (on_frame_) on_frame_(frame);
      }) {}

UiLoop::~UiLoop() { frames_.Stop(); }

bool UiLoop::Call(const std::function<void()>& fn) {
  Task task{&fn};
  std::unique_lock lock(mutex_);
  // Once Run has ended nobody would set done, so a task queued then would wait forever.
  if (quit_ || stopped_) return false;
  // The queue points into this stack frame, which stays valid because Call returns only after done
  // is set.
  tasks_.push_back(&task);
  wake_.notify_one();
  finished_.wait(lock, [&] { return task.done; });
  return task.ran;
}

bool UiLoop::Post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (quit_ || stopped_) return false;
  posted_.push_back(std::move(fn));
  wake_.notify_one();
  return true;
}

void UiLoop::Quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  wake_.notify_one();
}

bool UiLoop::HasPendingPaint() const { return top_ && AnyInvalid(top_); }

std::uint64_t UiLoop::PaintNow() {
  PaintPendingWindows(top_);
  GdiFlush();  // the surface's pixels are read directly below
  const PixelBuffer* fb = GetWindowSurface(top_);
  FrameDelta delta;
  if (fb && DiffPictures(*fb, &shown_, &delta)) {
    delta.base = frame_;
    delta.frame = ++frame_;
    shown_.frame = frame_;
    frames_.Push(std::move(delta));
  }
  return frame_;
}

void UiLoop::Frame() {
  PaintNow();
  // While frames follow each other they keep to the interval's beat (60 a
  // second are 60, not fewer by the painting's time); after a pause the
  // beat starts again from now.
  const Clock::time_point now = Clock::now();
  next_frame_ = now - next_frame_ < interval_ ? next_frame_ + interval_ : now + interval_;
}

void UiLoop::SetTicker(std::chrono::milliseconds interval, std::function<void()> fn) {
  ticker_ = std::move(fn);
  tick_interval_ = std::max(interval, std::chrono::milliseconds(1));
  next_tick_ = Clock::now() + tick_interval_;
}

void UiLoop::Run(HWND top, std::function<void(std::uint64_t)> on_frame) {
  top_ = top;
  on_frame_ = std::move(on_frame);
  PaintNow();  // the screen as the script left it is frame 1
  next_frame_ = Clock::now() + interval_;
  std::unique_lock lock(mutex_);
  while (!quit_) {
    // A frame that is due goes first, so that a source that keeps the
    // queue busy (a flood of values) cannot hold the screen back.
    if (Clock::now() >= next_frame_) {
      lock.unlock();
      if (HasPendingPaint()) Frame();
      lock.lock();
    }
    // So does a tick that is due.
    if (ticker_ && Clock::now() >= next_tick_) {
      next_tick_ = Clock::now() + tick_interval_;
      lock.unlock();
      // The tick may set another ticker or stop this one.
      const std::function<void()> tick = ticker_;
      tick();
      lock.lock();
    }
    if (!tasks_.empty()) {
      Task* task = tasks_.front();
      tasks_.pop_front();
      lock.unlock();
      (*task->fn)();
      lock.lock();
      task->ran = true;
      task->done = true;
      finished_.notify_all();
      continue;
    }
    if (!posted_.empty()) {
      std::function<void()> fn = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
      continue;
    }
    lock.unlock();
    const bool pending = HasPendingPaint();
    if (pending && Clock::now() >= next_frame_) {
      Frame();
      lock.lock();
      continue;
    }
    lock.lock();
    if (!tasks_.empty() || !posted_.empty() || quit_) continue;
    if (pending && ticker_)
      wake_.wait_until(lock, std::min(next_frame_, next_tick_));
    else if (pending)
      wake_.wait_until(lock, next_frame_);
    else if (ticker_)
      wake_.wait_until(lock, next_tick_);
    else
      wake_.wait(lock);
  }
  // Whoever still waits is told that its work did not run.
  stopped_ = true;
  for (Task* task : tasks_) task->done = true;
  tasks_.clear();
  posted_.clear();
  finished_.notify_all();
}

}  // namespace kivhost::serve
