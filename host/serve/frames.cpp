// Frames for the browsers: changed rectangles, their PNGs and the store.
#include "host/serve/frames.h"

#include <pthread.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace kivhost::serve {
namespace {

using Clock = std::chrono::steady_clock;

// Subtracts instead of adding, as r.x + r.w could overflow with a hostile or broken rectangle: for
// width 100, x 90 and w 20 the test is 20 <= 10, which fails. The pixel count must match exactly,
// since CopyIn reads w * h pixels unchecked.
bool Inside(const FrameRect& r, int width, int height) {
  return r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.w <= width - r.x && r.h <= height - r.y &&
         r.pixels.size() == std::size_t(r.w) * std::size_t(r.h);
}

// Shared edges count, so a rectangle covers itself: {0, 0, 32, 32} covers {16, 16, 16, 16} because
// 32 >= 32 on both axes.
bool Covers(const FrameRect& outer, const FrameRect& inner) {
  return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.w >= inner.x + inner.w &&
         outer.y + outer.h >= inner.y + inner.h;
}

// r's area of a width-wide picture into r.pixels, and back. Callers keep r
// inside the picture.
void CopyOut(const std::uint32_t* picture, int width, FrameRect& r) {
  // r.pixels must already have room for w * h pixels; nothing is resized here.
  for (int row = 0; row < r.h; ++row)
    std::memcpy(r.pixels.data() + std::size_t(row) * std::size_t(r.w),
                picture + std::size_t(r.y + row) * std::size_t(width) + std::size_t(r.x),
                std::size_t(r.w) * sizeof(std::uint32_t));
}
void CopyIn(const FrameRect& r, std::uint32_t* picture, int width) {
  for (int row = 0; row < r.h; ++row)
    std::memcpy(picture + std::size_t(r.y + row) * std::size_t(width) + std::size_t(r.x),
                r.pixels.data() + std::size_t(row) * std::size_t(r.w), std::size_t(r.w) * sizeof(std::uint32_t));
}

// Most significant byte first, as PNG wants it: 0x01020304 goes out as 01 02 03 04. The length
// prefix of an encoded delta, written in Work, runs the other way.
void PutU32(std::string* out, std::uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out->append(b, 4);
}

// A PNG chunk: length, type, data, and the CRC of type and data.
void PutChunk(std::string* out, const char* type, const unsigned char* data, std::size_t size) {
  PutU32(out, std::uint32_t(size));
  // Remembers where the type starts, so that the CRC takes in type and data but not the length
  // before them.
  const std::size_t at = out->size();
  out->append(type, 4);
  out->append(reinterpret_cast<const char*>(data), size);
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out->data() + at), uInt(size + 4));
  PutU32(out, std::uint32_t(crc));
}

}  // namespace

// Deltas form a chain: a picture at frame 7 takes a delta with base 7 and frame 8, and refuses one
// with base 6. Every check comes before the first write, so a refused delta leaves the picture as
// it was.
bool FramePicture::Apply(const FrameDelta& delta) {
  if (delta.base != frame || delta.frame <= frame || delta.width <= 0 || delta.height <= 0) return false;
  for (const FrameRect& r : delta.rects)
    if (!Inside(r, delta.width, delta.height)) return false;
  if (delta.width != width || delta.height != height) {
    // A window of a new size: only a delta that covers it whole can draw it.
    const FrameRect whole{0, 0, delta.width, delta.height, {}};
    if (std::none_of(delta.rects.begin(), delta.rects.end(), [&](const FrameRect& r) { return Covers(r, whole); }))
      return false;
    width = delta.width;
    height = delta.height;
    // The zeros don't stay: a rectangle covering the whole picture has just been found among the
    // rects.
    pixels.assign(std::size_t(width) * std::size_t(height), 0);
  }
  // Order matters: where rectangles overlap, the later one wins, which joined deltas from Push
  // rely on.
  for (const FrameRect& r : delta.rects) CopyIn(r, pixels.data(), width);
  frame = delta.frame;
  return true;
}

// Returns true when there is something to send, and then brings shown up to now, so the next call
// compares against what this delta delivers. The frame and base numbers of out are left to the
// caller.
bool DiffPictures(const PixelBuffer& now, FramePicture* shown, FrameDelta* out) {
  const int w = now.width, h = now.height;
  if (w <= 0 || h <= 0 || now.pixels.size() < std::size_t(w) * std::size_t(h)) return false;
  out->width = w;
  out->height = h;
  out->rects.clear();
  // No common size means no tile can be compared, so the whole picture goes out as one rectangle.
  // This also serves the first call, when shown is still empty.
  if (shown->width != w || shown->height != h || shown->pixels.size() != now.pixels.size()) {
    FrameRect whole{0, 0, w, h, {}};
    whole.pixels.assign(now.pixels.begin(), now.pixels.begin() + std::ptrdiff_t(std::size_t(w) * std::size_t(h)));
    shown->width = w;
    shown->height = h;
    shown->pixels = whole.pixels;
    out->rects.push_back(std::move(whole));
    return true;
  }
  // Which tiles hold a changed pixel: rows compared whole first, as most
  // rows of a frame are unchanged.
  const int tiles_x = (w + kFrameTile - 1) / kFrameTile, tiles_y = (h + kFrameTile - 1) / kFrameTile;
  std::vector<std::uint8_t> dirty(std::size_t(tiles_x) * std::size_t(tiles_y), 0);
  bool any = false;
  for (int y = 0; y < h; ++y) {
    const std::uint32_t* a = now.pixels.data() + std::size_t(y) * std::size_t(w);
    const std::uint32_t* b = shown->pixels.data() + std::size_t(y) * std::size_t(w);
    if (std::memcmp(a, b, std::size_t(w) * sizeof *a) == 0) continue;
    std::uint8_t* row = dirty.data() + std::size_t(y / kFrameTile) * std::size_t(tiles_x);
    for (int tx = 0; tx < tiles_x; ++tx) {
      // A tile already marked by a row above needs no second comparison.
      if (row[tx]) continue;
      // The last tile may be narrower. If a tile were 32 pixels and w 100, tile 3 would start at
      // 96 and n would be min(32, 4) = 4, keeping the comparison inside the row.
      const int x = tx * kFrameTile, n = std::min(kFrameTile, w - x);
      if (std::memcmp(a + x, b + x, std::size_t(n) * sizeof *a) != 0) row[tx] = 1;
    }
    any = true;
  }
  if (!any) return false;
  // Runs of changed tiles in a tile row; a run under one of the same span
  // extends it into a block.
  struct Block {
    int tx0, tx1, ty0, ty1;
  };
  std::vector<Block> blocks;
  // Indexes into blocks, not pointers, because push_back may move the blocks. open holds those
  // that reach down to the previous tile row, next those that reach this one.
  std::vector<std::size_t> open, next;
  for (int ty = 0; ty < tiles_y; ++ty) {
    next.clear();
    const std::uint8_t* row = dirty.data() + std::size_t(ty) * std::size_t(tiles_x);
    for (int tx = 0; tx < tiles_x;) {
      if (!row[tx]) {
        ++tx;
        continue;
      }
      const int start = tx;
      while (tx < tiles_x && row[tx]) ++tx;
      // Both ends must match. Tiles 2 to 4 changed in rows 0 and 1 make one block {2, 5, 0, 2};
      // tiles 2 to 3 in row 2 then start a new one, {2, 4, 2, 3}.
      auto same = std::find_if(open.begin(), open.end(), [&](std::size_t i) {
        return blocks[i].tx0 == start && blocks[i].tx1 == tx;
      });
      if (same != open.end()) {
        blocks[*same].ty1 = ty + 1;
        next.push_back(*same);
      } else {
        blocks.push_back(Block{start, tx, ty, ty + 1});
        next.push_back(blocks.size() - 1);
      }
    }
    // A block not continued in this row drops out of open, so it can't be extended across a gap.
    open.swap(next);
  }
  // Too many rectangles fall back to their bounding box. It may take in unchanged tiles, which
  // costs bytes but not correctness, as the pixels are copied from now.
  if (blocks.size() > kMaxFrameRects) {
    Block box = blocks.front();
    for (const Block& b : blocks) {
      box.tx0 = std::min(box.tx0, b.tx0);
      box.tx1 = std::max(box.tx1, b.tx1);
      box.ty0 = std::min(box.ty0, b.ty0);
      box.ty1 = std::max(box.ty1, b.ty1);
    }
    blocks.assign(1, box);
  }
  for (const Block& b : blocks) {
    FrameRect r;
    r.x = b.tx0 * kFrameTile;
    r.y = b.ty0 * kFrameTile;
    // Clips to the picture, since the last tile column and row may reach beyond its edge.
    r.w = std::min(b.tx1 * kFrameTile, w) - r.x;
    r.h = std::min(b.ty1 * kFrameTile, h) - r.y;
    r.pixels.resize(std::size_t(r.w) * std::size_t(r.h));
    CopyOut(now.pixels.data(), w, r);
    CopyIn(r, shown->pixels.data(), w);
    out->rects.push_back(std::move(r));
  }
  return true;
}

// stride is counted in pixels, not bytes. The top byte of each pixel is dropped and the PNG is
// plain RGB. On false, out is not touched.
bool EncodeFramePng(const std::uint32_t* pixels, std::size_t stride, int w, int h, std::string* out) {
  // One filter byte and three bytes a pixel must fit zlib's uInt, because a whole row is handed
  // over as avail_in.
  if (w <= 0 || h <= 0 || std::size_t(w) > (std::numeric_limits<uInt>::max() - 1) / 3) return false;
  const std::size_t row_bytes = 1 + std::size_t(w) * 3;
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::string idat;
  std::vector<unsigned char> row(row_bytes);
  bool ok = true;
  try {
    // Room for the worst case up front lets deflate run without an output loop. A failed
    // allocation is caught here so that deflateEnd below still frees the stream.
    idat.resize(deflateBound(&z, uLong(row_bytes) * uLong(h)));
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  z.next_out = reinterpret_cast<Bytef*>(idat.data());
  z.avail_out = uInt(std::min<std::size_t>(idat.size(), std::numeric_limits<uInt>::max()));
  for (int y = 0; ok && y < h; ++y) {
    const std::uint32_t* src = pixels + std::size_t(y) * stride;
    // Filter 1 (Sub): each byte less the one a pixel to its left, so a
    // flat run is zeros.
    row[0] = 1;
    unsigned char* d = row.data() + 1;
    // Each row starts from zero, as PNG takes the missing pixel left of the first one to be.
    std::uint32_t left = 0;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = src[x];
      // The cast keeps the low eight bits, so differences wrap as the filter requires: 0x0F after
      // 0x10 gives 0xFF, and a decoder adding 0x10 gets 0x0F back.
      d[3 * x + 0] = static_cast<unsigned char>((p >> 16) - (left >> 16));
      d[3 * x + 1] = static_cast<unsigned char>((p >> 8) - (left >> 8));
      d[3 * x + 2] = static_cast<unsigned char>(p - left);
      left = p;
    }
    z.next_in = row.data();
    z.avail_in = uInt(row_bytes);
    const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
    const int status = deflate(&z, flush);
    // Input left over means the output buffer ran out, and a last row that doesn't reach
    // Z_STREAM_END means an incomplete stream; either one fails the encoding.
    if (status == Z_STREAM_ERROR || z.avail_in != 0 || (flush == Z_FINISH && status != Z_STREAM_END)) ok = false;
  }
  // Read before deflateEnd; idat itself is sized for the worst case and is longer than the data in
  // it.
  const std::size_t compressed = std::size_t(z.total_out);
  deflateEnd(&z);
  if (!ok) return false;
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char ihdr[13] = {};
  // Width and height, high byte first: 640 is 0x280 and becomes 00 00 02 80.
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<unsigned char>(std::uint32_t(w) >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<unsigned char>(std::uint32_t(h) >> (24 - 8 * i));
  }
  ihdr[8] = 8;  // bits a sample
  ihdr[9] = 2;  // RGB
  out->clear();
  // The framing takes 57 bytes: 8 of signature, 25 for IHDR and 12 each around IDAT and IEND, so
  // 64 avoids a reallocation.
  out->reserve(compressed + 64);
  out->append(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
  PutChunk(out, "IHDR", ihdr, sizeof ihdr);
  PutChunk(out, "IDAT", reinterpret_cast<const unsigned char*>(idat.data()), compressed);
  PutChunk(out, "IEND", nullptr, 0);
  return true;
}

// At least one delta is kept because Work reads its new entry back after trimming the map. The
// worker starts as soon as worker_ is built, and members are built in declaration order, so what
// Work uses has to be declared ahead of it.
FrameStore::FrameStore(Announce announce, std::size_t keep)
    : announce_(std::move(announce)), keep_(std::max<std::size_t>(keep, 1)), worker_([this] { Work(); }) {}

FrameStore::~FrameStore() { Stop(); }

// Deltas still queued are discarded. The lock is released before the join, as the worker needs it
// to see stop_ and leave.
void FrameStore::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  // Wakes callers waiting in Delta, After and Key, whose conditions also test stop_.
  done_.notify_all();
  // A thread can't join itself, so a call from the announce callback, which runs on the worker,
  // only sets the flag.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void FrameStore::Push(FrameDelta delta) {
  std::lock_guard lock(mutex_);
  if (stop_) return;
  // Counts joined frames too: the waiting calls use it to tell a frame still on its way from one
  // that was never pushed.
  pushed_ = std::max(pushed_, delta.frame);
  // The worker is behind: the newest queued delta takes this one on (the
  // frame it would have made is never announced). Rectangles that a later
  // one covers are left out, so a bar changing again and again keeps one.
  if (queue_.size() >= 3) {
    // The joined delta keeps its old base and takes the new frame number. With 5, 6 and 7 queued,
    // pushing 8 turns the last into a step from 6 to 8, so the chain has no hole although 7 is
    // never made.
    FrameDelta& last = queue_.back();
    // Rectangles cut from a picture of another size can't be applied to the new one, so they go.
    if (delta.width != last.width || delta.height != last.height) {
      last.rects.clear();
      last.width = delta.width;
      last.height = delta.height;
    }
    for (FrameRect& r : delta.rects) {
      std::erase_if(last.rects, [&](const FrameRect& old) { return Covers(r, old); });
      last.rects.push_back(std::move(r));
    }
    last.frame = delta.frame;
    ++figures_.joined;
    return;
  }
  queue_.push_back(std::move(delta));
  wake_.notify_one();
}

// Takes deltas in order, encodes each without the lock, then applies it to picture_ and announces
// it under its number.
void FrameStore::Work() {
  // Named, so that top -H and the figures can tell the encoding apart.
  pthread_setname_np(pthread_self(), "kiv-frames");
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    FrameDelta delta = std::move(queue_.front());
    queue_.pop_front();
    // Encoding is the slow part; holding the lock through it would stall Push and the readers.
    lock.unlock();

    const auto start = Clock::now();
    auto encoded = std::make_shared<EncodedFrame>();
    encoded->frame = delta.frame;
    encoded->base = delta.base;
    encoded->rect_count = delta.rects.size();
    nlohmann::json rects = nlohmann::json::array();
    std::string pngs, png;
    bool ok = true;
    for (const FrameRect& r : delta.rects) {
      if (!EncodeFramePng(r.pixels.data(), std::size_t(r.w), r.w, r.h, &png)) {
        ok = false;
        break;
      }
      // The PNG's size goes with its rectangle because the PNGs follow back to back, with no other
      // mark between them.
      rects.push_back({r.x, r.y, r.w, r.h, png.size()});
      pngs += png;
    }
    const std::string head =
        nlohmann::json{{"frame", delta.frame}, {"base", delta.base}, {"size", {delta.width, delta.height}}, {"rects", rects}}
            .dump();
    const std::uint32_t n = std::uint32_t(head.size());
    // Low byte first, as ParseEncodedFrame reads it: a head of 300 bytes, 0x12C, gives 2C 01 00
    // 00.
    const char length[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    encoded->bytes.reserve(4 + head.size() + pngs.size());
    encoded->bytes.append(length, 4);
    encoded->bytes += head;
    encoded->bytes += pngs;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    lock.lock();
    if (stop_) return;
    // A delta that cannot be encoded is not kept: who needs it takes a
    // key frame, which the picture still gives.
    const bool applied = picture_.Apply(delta);
    if (ok && applied) {
      encoded_[delta.frame] = std::move(encoded);
      while (encoded_.size() > keep_) encoded_.erase(encoded_.begin());
      ++figures_.frames;
      figures_.bytes += encoded_[delta.frame]->bytes.size();
      figures_.rects += delta.rects.size();
      figures_.encode_seconds += seconds;
    }
    // Notified even when nothing was stored: the picture may have moved on, and a waiting Delta
    // can then return null at once instead of sitting out its timeout.
    done_.notify_all();
    if (!applied) continue;
    // Called without the lock, so the callback may use the store itself.
    lock.unlock();
    if (announce_) announce_(delta.frame);
    lock.lock();
  }
}

std::shared_ptr<const EncodedFrame> FrameStore::Delta(std::uint64_t frame, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Only a frame already made is waited for (its encoding takes
  // milliseconds): asking for one that is not, a request must not hold
  // the server's thread until the screen happens to change.
  done_.wait_for(lock, timeout, [&] { return stop_ || picture_.frame >= frame || frame > pushed_; });
  // Null also for a frame that was joined into a later one, could not be encoded or has been
  // trimmed away; the caller then needs a key frame.
  auto it = encoded_.find(frame);
  return it == encoded_.end() ? nullptr : it->second;
}

std::shared_ptr<const EncodedFrame> FrameStore::After(std::uint64_t base, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  done_.wait_for(lock, timeout, [&] { return stop_ || picture_.frame > base || base >= pushed_; });
  // The next kept delta is of use only if it starts exactly at base. With 6 (base 5) and 8 (base
  // 6) kept, After(6) gives 8, but After(7) finds 8 as well and returns null.
  auto it = encoded_.upper_bound(base);
  return it == encoded_.end() || it->second->base != base ? nullptr : it->second;
}

std::shared_ptr<const EncodedFrame> FrameStore::Key(std::uint64_t at_least, std::chrono::milliseconds timeout) {
  // Guards key_ and lets one caller encode at a time; those behind it usually find its key ready.
  // It is taken before mutex_, and the timeout starts once it is held.
  std::lock_guard key_lock(key_mutex_);
  FramePicture copy;
  {
    std::unique_lock lock(mutex_);
    if (!done_.wait_for(lock, timeout, [&] {
          // A frame beyond pushed_ ends the wait at once and fails the test below. The width test
          // covers at_least 0, which an empty picture would otherwise satisfy.
          return stop_ || at_least > pushed_ || (picture_.frame >= at_least && picture_.width > 0);
        }) ||
        stop_ || picture_.frame < at_least || picture_.width <= 0)
      return nullptr;
    // The last key serves every asker it is new enough for: while the
    // screen changes, browsers joining together share one encoding
    // instead of each waiting for one of its own.
    if (key_ && key_->frame >= at_least) return key_;
    // Copied so that the encoding runs without mutex_ and the worker can go on applying deltas.
    copy = picture_;
  }
  auto key = std::make_shared<EncodedFrame>();
  key->frame = copy.frame;
  key->rect_count = 1;
  if (!EncodeFramePng(copy.pixels.data(), std::size_t(copy.width), copy.width, copy.height, &key->bytes))
    return nullptr;
  key_ = key;
  return key_;
}

// The last frame applied, which may lag behind the last one pushed.
std::uint64_t FrameStore::ready() {
  std::lock_guard lock(mutex_);
  return picture_.frame;
}

FrameStore::Figures FrameStore::figures() {
  std::lock_guard lock(mutex_);
  return figures_;
}

// Takes apart what Work puts together: length, JSON head, PNGs. Keys are bare PNGs and don't
// belong here. On false, out and pngs may be partly filled and must not be used.
bool ParseEncodedFrame(const std::string& bytes, FrameDelta* out, std::vector<std::string>* pngs) {
  if (bytes.size() < 4) return false;
  // Goes through unsigned char, as a plain char of 0x80 or more may be negative and would spread
  // ones over the upper bytes.
  const auto u = [&](int i) { return std::uint32_t(static_cast<unsigned char>(bytes[std::size_t(i)])); };
  const std::size_t n = u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
  if (n > bytes.size() - 4) return false;
  const nlohmann::json head = nlohmann::json::parse(bytes.substr(4, n), nullptr, false);
  if (!head.is_object() || !head["rects"].is_array() || !head["size"].is_array() || head["size"].size() != 2)
    return false;
  try {
    out->frame = head["frame"].get<std::uint64_t>();
    out->base = head["base"].get<std::uint64_t>();
    out->width = head["size"][0].get<int>();
    out->height = head["size"][1].get<int>();
    out->rects.clear();
    pngs->clear();
    std::size_t at = 4 + n;
    for (const auto& r : head["rects"]) {
      const std::size_t size = r.at(4).get<std::size_t>();
      // at never passes the end, so the subtraction can't wrap, and a size larger than what
      // remains is refused before substr.
      if (size > bytes.size() - at) return false;
      // The pixels stay empty: the PNG at the same index in pngs holds them, still to be decoded.
      out->rects.push_back(FrameRect{r.at(0).get<int>(), r.at(1).get<int>(), r.at(2).get<int>(), r.at(3).get<int>(), {}});
      pngs->push_back(bytes.substr(at, size));
      at += size;
    }
    // Bytes left over after the last PNG mean that head and body disagree.
    return at == bytes.size();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace kivhost::serve
