// Tag conversion both ways and the grouping of reads.
#include "host/modbus/tags.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kivhost::modbus {
namespace {

// Converts between raw Modbus words and scaled numbers, and plans the reads that fetch them. On a
// read, Gather joins a tag's words into one bit pattern, and Decode interprets it by type and
// applies the scale. Encode runs the other way: it parses text, undoes the scale, checks the range
// and has Scatter lay out the words. PlanReads works from addresses and widths alone. FindName
// matches script words exactly, case included, against constant tables, and no function here keeps
// state between calls.
template <typename T, std::size_t N>
std::optional<T> FindName(std::string_view word, const std::pair<const char*, T> (&names)[N]) {
  for (const auto& [name, value] : names)
    if (word == name) return value;
  return std::nullopt;
}

// Rows must stay in the order of the enumerators, here and in kTypes, because KindName and
// TypeName index them by enum value.
constexpr std::pair<const char*, Kind> kKinds[] = {
    {"coil", Kind::Coil}, {"discrete", Kind::Discrete}, {"input", Kind::Input}, {"holding", Kind::Holding}};
constexpr std::pair<const char*, Type> kTypes[] = {
    {"bool", Type::Bool},     {"int16", Type::Int16},     {"uint16", Type::Uint16},
    {"int32", Type::Int32},   {"uint32", Type::Uint32},   {"float32", Type::Float32},
    {"float64", Type::Float64}};
constexpr std::pair<const char*, Order> kOrders[] = {
    {"abcd", Order::ABCD}, {"cdab", Order::CDAB}, {"badc", Order::BADC}, {"dcba", Order::DCBA}};

// cdab reverses only the words, badc swaps only the bytes in each word, dcba does both. A float64
// has all four words reversed, not pairs.
bool WordsReversed(Order o) { return o == Order::CDAB || o == Order::DCBA; }
bool BytesSwapped(Order o) { return o == Order::BADC || o == Order::DCBA; }

// The value's big-endian bytes from the words as read: the word order
// names the bytes' places, abcd meaning the first word holds the most
// significant bytes, high byte first.
std::uint64_t Gather(const Tag& tag, const std::uint16_t* words) {
  const int n = tag.width();
  std::uint64_t bits = 0;
  for (int i = 0; i < n; ++i) {
    std::uint16_t w = words[WordsReversed(tag.order) ? n - 1 - i : i];
    if (BytesSwapped(tag.order)) w = std::uint16_t((w >> 8) | (w << 8));
    bits = (bits << 16) | w;
  }
  return bits;
}

// The inverse of Gather. It fills places from the last to the first because the low 16 bits come
// off first: 0x12345678 with cdab gives 0x5678, 0x1234.
void Scatter(const Tag& tag, std::uint64_t bits, std::vector<std::uint16_t>* words) {
  const int n = tag.width();
  words->assign(std::size_t(n), 0);
  for (int i = n - 1; i >= 0; --i) {
    std::uint16_t w = std::uint16_t(bits & 0xFFFF);
    bits >>= 16;
    if (BytesSwapped(tag.order)) w = std::uint16_t((w >> 8) | (w << 8));
    (*words)[std::size_t(WordsReversed(tag.order) ? n - 1 - i : i)] = w;
  }
}

// to_chars without a precision gives the shortest text that reads back as the same double. It
// writes no terminator, hence the end pointer.
std::string Shortest(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

int Tag::width() const {
  switch (type) {
    case Type::Int32:
    case Type::Uint32:
    case Type::Float32:
      return 2;
    case Type::Float64:
      return 4;
    default:
      return 1;
  }
}

std::optional<Kind> ParseKind(std::string_view w) { return FindName(w, kKinds); }
std::optional<Type> ParseType(std::string_view w) { return FindName(w, kTypes); }
std::optional<Order> ParseOrder(std::string_view w) { return FindName(w, kOrders); }
const char* KindName(Kind k) { return kKinds[int(k)].first; }
const char* TypeName(Type t) { return kTypes[int(t)].first; }

std::optional<double> Decode(const Tag& tag, const std::uint16_t* words) {
  const std::uint64_t bits = Gather(tag, words);
  double raw = 0;
  switch (tag.type) {
    case Type::Bool:
      raw = bits != 0 ? 1 : 0;
      break;
    case Type::Int16:
      // The cast through int16 brings the sign back: 0xFFFF becomes -1, not 65535.
      raw = double(std::int16_t(std::uint16_t(bits)));
      break;
    case Type::Uint16:
      raw = double(std::uint16_t(bits));
      break;
    case Type::Int32:
      raw = double(std::int32_t(std::uint32_t(bits)));
      break;
    case Type::Uint32:
      raw = double(std::uint32_t(bits));
      break;
    case Type::Float32: {
      const std::uint32_t b32 = std::uint32_t(bits);
      float f;
      std::memcpy(&f, &b32, sizeof f);
      raw = double(f);
      break;
    }
    case Type::Float64:
      std::memcpy(&raw, &bits, sizeof raw);
      break;
  }
  const double v = raw * tag.scale + tag.offset;
  // Tested after scaling, so it catches a NaN or infinity from the device as well as a product
  // that overflows.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> DecodeBit(const Tag& tag, bool bit) {
  const double v = (bit ? 1.0 : 0.0) * tag.scale + tag.offset;
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::string FormatValue(const Tag& tag, double value) {
  // A float32 read as is prints as the float it is (3.14, not the
  // double 3.140000104904175).
  if (tag.type == Type::Float32 && tag.scale == 1 && tag.offset == 0) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, float(value));
    return std::string(buf, r.ptr);
  }
  return Shortest(value);
}

// On refusal *words is left untouched; it is assigned only once the value has passed its checks.
std::string Encode(const Tag& tag, std::string_view text, std::vector<std::uint16_t>* words) {
  if (!tag.writable())
    return std::string("the tag \"") + tag.name + "\" is a read-only " + KindName(tag.kind);
  if (text.empty() || text.size() > 64) return "\"" + std::string(text.substr(0, 64)) + "\" is not a number";
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // strtod stops at the first character it can't use, so "12x" is caught by the end pointer;
  // "inf", "nan" and "1e999" are caught by the finite check.
  if (end != copy.c_str() + copy.size() || !std::isfinite(value))
    return "\"" + copy + "\" is not a finite number";
  if (tag.scale == 0)
    return "the tag \"" + tag.name + "\" has the scale 0, so no register value gives " + copy;
  const double raw = (value - tag.offset) / tag.scale;
  const std::string doesnt_fit = copy + " does not fit the tag \"" + tag.name + "\" (" + TypeName(tag.type);
  auto refuse = [&](const char* range) { return doesnt_fit + ", " + range + ")"; };
  if (!std::isfinite(raw)) return refuse("after the scale");
  std::uint64_t bits = 0;
  switch (tag.type) {
    case Type::Bool: {
      const double r = std::nearbyint(raw);
      if (std::fabs(raw - r) > 1e-9 || (r != 0 && r != 1)) return refuse("0 or 1");
      bits = r != 0;
      break;
    }
    case Type::Int16:
    case Type::Uint16:
    case Type::Int32:
    case Type::Uint32: {
      // A scaled value lands on a whole raw value up to rounding error.
      const double r = std::nearbyint(raw);
      // With scale 0.1, the text 0.3 gives 2.9999999999999996, which counts as 3; 2.5 is refused.
      if (std::fabs(raw - r) > 1e-6 * std::max(1.0, std::fabs(r))) return refuse("a whole register value");
      double lo = 0, hi = 0;
      const char* range = "";
      switch (tag.type) {
        case Type::Int16: lo = -32768, hi = 32767, range = "-32768 ... 32767"; break;
        case Type::Uint16: lo = 0, hi = 65535, range = "0 ... 65535"; break;
        case Type::Int32: lo = -2147483648.0, hi = 2147483647.0, range = "-2147483648 ... 2147483647"; break;
        default: lo = 0, hi = 4294967295.0, range = "0 ... 4294967295"; break;
      }
      // Must come before the cast below, since converting a double outside the integer's range is
      // undefined.
      if (r < lo || r > hi) return refuse(range);
      const std::int64_t whole = std::int64_t(r);  // in range: exact
      // The mask drops the sign bits above the register width: -2 in an int16 becomes 0xFFFE.
      bits = std::uint64_t(whole) & (tag.width() == 1 ? 0xFFFFu : 0xFFFFFFFFu);
      break;
    }
    case Type::Float32: {
      // Converting a double beyond float's range is undefined, so it is refused first. Lost
      // precision is accepted: 0.1 is written as the nearest float.
      if (std::fabs(raw) > double(std::numeric_limits<float>::max())) return refuse("beyond a float32");
      const float f = float(raw);
      std::uint32_t b32;
      std::memcpy(&b32, &f, sizeof b32);
      bits = b32;
      break;
    }
    case Type::Float64:
      std::memcpy(&bits, &raw, sizeof bits);
      break;
  }
  // A bit skips Scatter because a byte-swapping order would turn 1 into 0x0100.
  if (tag.bits()) {
    words->assign(1, std::uint16_t(bits));
    return {};
  }
  Scatter(tag, bits, words);
  return {};
}

// Sorts indexes rather than tags, so the numbers in each Block refer to the caller's list.
std::vector<Block> PlanReads(const std::vector<Tag>& tags) {
  std::vector<std::size_t> order(tags.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (tags[a].kind != tags[b].kind) return int(tags[a].kind) < int(tags[b].kind);
    return tags[a].address < tags[b].address;
  });
  std::vector<Block> blocks;
  for (std::size_t i : order) {
    const Tag& t = tags[i];
    const int limit = t.bits() ? kMaxReadBits : kMaxReadRegisters;
    const int end = t.address + t.width();
    if (!blocks.empty()) {
      Block& last = blocks.back();
      const int last_end = last.address + last.count;
      // Only the last block is compared, which the sort makes sufficient. The max keeps a block
      // from shrinking: a float64 at 10 ends at 14, and an int16 at 11 ends at 12.
      if (last.kind == t.kind && t.address <= last_end && std::max(end, last_end) - last.address <= limit) {
        last.count = std::max(end, last_end) - last.address;
        last.tags.push_back(i);
        continue;
      }
    }
    // A tag is not split between requests: after a block of registers 0 ... 124, a float32 at 124
    // would need 126 registers, so it starts its own block at 124.
    blocks.push_back(Block{t.kind, t.address, t.width(), {i}});
  }
  return blocks;
}

}  // namespace kivhost::modbus
