// Frames for the browsers: what changed between two pictures of a window
// (its changed rectangles with their pixels), the fast PNG they travel as,
// and the store that encodes each frame once, off the user-interface
// thread, for every browser to fetch.
//
// A delta names the frame it applies to (`base`) and the frame it makes;
// a picture takes a delta only on top of exactly that base, so a lost or
// reordered delta is refused instead of drawn wrongly. A browser that
// joins or falls behind takes a whole key frame instead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/gdi.h"

namespace kivhost::serve {

// One changed rectangle and its pixels (0xRRGGBB, row-major, w * h).
struct FrameRect {
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<std::uint32_t> pixels;
};

// From frame `base` to frame `frame`: rectangles drawn in order over the
// base picture; a window of another size covers it whole.
struct FrameDelta {
  std::uint64_t base = 0, frame = 0;
  int width = 0, height = 0;
  std::vector<FrameRect> rects;
};

// The pixels of one frame of a window.
struct FramePicture {
  std::uint64_t frame = 0;
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;

  // Draws delta over this picture when it is the delta's base; false (and
  // the picture unchanged) for any other frame, a rectangle outside the
  // window, or a new size the delta does not cover whole.
  bool Apply(const FrameDelta& delta);
};

// The side of the tiles in which pictures are compared and changes cut out.
constexpr int kFrameTile = 16;
// More rectangles than this in one frame travel as their bounding box.
constexpr std::size_t kMaxFrameRects = 48;

// Compares now with *shown; when they differ, fills *out with the changed
// rectangles (tiles merged into runs and runs into blocks), copied out of
// now, makes *shown equal to now and returns true. The delta's frame
// numbers are left to the caller.
bool DiffPictures(const PixelBuffer& now, FramePicture* shown, FrameDelta* out);

// w x h pixels (row stride `stride` pixels) as an 8-bit RGB PNG: zlib's
// fastest level over rows filtered by their left neighbour, which is
// several times quicker than the defaults and small on a window's flat
// areas. False when zlib fails (out of memory).
bool EncodeFramePng(const std::uint32_t* pixels, std::size_t stride, int w, int h, std::string* out);

// An encoded delta as GET /frames/N sends it: a 4-byte little-endian
// length, that many bytes of JSON ({"frame", "base", "size": [w, h],
// "rects": [[x, y, w, h, bytes], ...]}), then each rectangle's PNG in order.
struct EncodedFrame {
  std::uint64_t frame = 0, base = 0;
  std::string bytes;
  std::size_t rect_count = 0;
};

// The frames of one window: deltas handed in by the user-interface thread
// (Push, which never waits on encoding), encoded on the store's own worker,
// kept for a while for browsers to fetch, and announced once ready; the
// latest picture as a key frame, encoded once per frame however many
// browsers ask for it.
class FrameStore {
 public:
  using Announce = std::function<void(std::uint64_t frame)>;
  explicit FrameStore(Announce announce, std::size_t keep = 120);
  ~FrameStore();
  FrameStore(const FrameStore&) = delete;
  FrameStore& operator=(const FrameStore&) = delete;

  // Any thread: queues a delta. While the worker is behind, queued deltas
  // are joined into one (their rectangles in order), so memory stays
  // bounded and the latest state still arrives.
  void Push(FrameDelta delta);
  // The encoded delta that makes `frame`, waiting (up to timeout) while it
  // is still being encoded; null when it is gone or never came, at once for
  // a frame not made yet.
  std::shared_ptr<const EncodedFrame> Delta(std::uint64_t frame, std::chrono::milliseconds timeout);
  // The encoded delta that applies to frame base (the next one made after
  // it), waiting up to timeout while it is being encoded; null when it is
  // gone, when the next frame was joined with later ones (a key frame is
  // needed then), and at once when no frame after base has been made.
  std::shared_ptr<const EncodedFrame> After(std::uint64_t base, std::chrono::milliseconds timeout);
  // The picture at frame `at_least` or later as PNG (waiting up to timeout
  // for the worker to reach it), with its frame number; null on timeout,
  // when there is no picture yet, or at once for a frame not made yet.
  std::shared_ptr<const EncodedFrame> Key(std::uint64_t at_least, std::chrono::milliseconds timeout);
  // The newest frame ready to fetch.
  std::uint64_t ready();
  // Ends the worker; deltas still queued are dropped.
  void Stop();

  // Figures: frames encoded, their bytes, and the time spent encoding.
  struct Figures {
    std::uint64_t frames = 0, bytes = 0, rects = 0, joined = 0;
    double encode_seconds = 0;
  };
  Figures figures();

 private:
  void Work();

  const Announce announce_;
  const std::size_t keep_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<FrameDelta> queue_;
  std::map<std::uint64_t, std::shared_ptr<const EncodedFrame>> encoded_;
  FramePicture picture_;  // the newest ready frame (under mutex_)
  std::uint64_t pushed_ = 0;  // the newest frame handed in (under mutex_)
  bool stop_ = false;
  Figures figures_;
  std::mutex key_mutex_;  // one key encoding at a time, shared by its askers
  std::shared_ptr<const EncodedFrame> key_;
  std::thread worker_;
};

// One encoded delta as EncodedFrame::bytes carries it, for whoever reads
// the stream outside a browser (the tests, the figures).
bool ParseEncodedFrame(const std::string& bytes, FrameDelta* out, std::vector<std::string>* pngs);

}  // namespace kivhost::serve
