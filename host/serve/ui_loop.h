// The runtime's user-interface thread: it owns the host window and every
// control and runs their message loop. Other threads (the HTTP server's)
// post work to it and wait for the answer; paints follow the window's
// invalidation, coalesced into frames. Each frame's changed rectangles are
// copied out to the loop's FrameStore, which encodes them on its own worker
// and announces the frame once it can be fetched.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "host/serve/frames.h"
#include "platform/ui/ui.h"

namespace kivhost::serve {

class UiLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // Frames are painted at most once per interval (60 a second by default).
  explicit UiLoop(std::chrono::microseconds frame_interval = std::chrono::microseconds(16667));
  ~UiLoop();

  // Any thread but the loop's: runs fn on the loop's thread and waits for it.
  // False when the loop has stopped (or stops first) and fn did not run.
  bool Call(const std::function<void()>& fn);
  // Any thread: queues fn for the loop's thread and returns at once (a data
  // source's wake-up). False when the loop has stopped; fn is then dropped.
  bool Post(std::function<void()> fn);
  // Any thread: ends Run at the next turn; queued work is not run.
  void Quit();

  // On the thread that owns the window: serves posted work and paints top's
  // pending invalidations until Quit. on_frame runs on the frame store's
  // worker with each new frame number once that frame can be fetched (at
  // most once per interval, the latest number each time).
  void Run(HWND top, std::function<void(std::uint64_t)> on_frame);

  // On the loop's thread (inside a Call): paints what is pending now, so the
  // frame buffer is current; returns the frame number it shows.
  std::uint64_t PaintNow();
  std::uint64_t frame() const { return frame_; }
  // The frames made so far, for any thread.
  FrameStore& frames() { return frames_; }

  // On the loop's thread: runs fn every interval from one interval on
  // (once due, before queued work, as a due frame is); an empty fn stops it.
  void SetTicker(std::chrono::milliseconds interval, std::function<void()> fn);

 private:
  struct Task {
    const std::function<void()>* fn;
    bool done = false;
    bool ran = false;
  };
  bool HasPendingPaint() const;
  void Frame();

  const std::chrono::microseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;     // the loop waits for work here
  std::condition_variable finished_; // callers wait for their task here
  std::deque<Task*> tasks_;
  std::deque<std::function<void()>> posted_;
  bool quit_ = false;
  bool stopped_ = false;

  // Loop thread only.
  HWND top_ = nullptr;
  FramePicture shown_;  // the pixels of the last frame
  std::uint64_t frame_ = 0;
  Clock::time_point next_frame_{};
  std::function<void(std::uint64_t)> on_frame_;  // set before the first frame
  std::function<void()> ticker_;
  std::chrono::milliseconds tick_interval_{0};
  Clock::time_point next_tick_{};
  FrameStore frames_;
};

}  // namespace kivhost::serve
