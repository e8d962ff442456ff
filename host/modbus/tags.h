// The Modbus tag table of a screen script: the `source NAME modbus …` and
// `tag …` lines, what a tag's registers or bits mean (type, word order,
// linear scale), the conversion both ways, and how a source's tags are
// grouped into the fewest read requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivhost::modbus {

// What one request may carry (the protocol's limits for a read).
inline constexpr int kMaxReadRegisters = 125;
inline constexpr int kMaxReadBits = 2000;

struct SourceSpec {
  std::string name;
  std::string host;
  int port = 502;
  int unit = 1;
  int poll_ms = 1000;
  int timeout_ms = 1000;
};

enum class Kind { Coil, Discrete, Input, Holding };
enum class Type { Bool, Int16, Uint16, Int32, Uint32, Float32, Float64 };
enum class Order { ABCD, CDAB, BADC, DCBA };

struct Tag {
  std::string name;
  std::string source;
  Kind kind = Kind::Holding;
  int address = 0;  // the protocol's 0-based address
  Type type = Type::Int16;
  Order order = Order::ABCD;
  double scale = 1;   // value = raw × scale + offset
  double offset = 0;

  bool bits() const { return kind == Kind::Coil || kind == Kind::Discrete; }
  // Registers (or bits) the tag spans.
  int width() const;
  bool writable() const { return kind == Kind::Coil || kind == Kind::Holding; }
};

std::optional<Kind> ParseKind(std::string_view word);
std::optional<Type> ParseType(std::string_view word);
std::optional<Order> ParseOrder(std::string_view word);
const char* KindName(Kind k);
const char* TypeName(Type t);

// The value of a register tag from its words as read (protocol order), or
// of a bit tag from its bit; nullopt for a value that is not a finite
// number (a float's NaN or infinity).
std::optional<double> Decode(const Tag& tag, const std::uint16_t* words);
std::optional<double> DecodeBit(const Tag& tag, bool bit);
// The value as the bound property's text.
std::string FormatValue(const Tag& tag, double value);

// The words (or the bit, in words[0]) that write value to the tag; the
// empty string when it fits, else why it is refused (read-only, not a
// number, out of the type's range after the scale is undone).
std::string Encode(const Tag& tag, std::string_view value, std::vector<std::uint16_t>* words);

// One read request: KIND from address, count registers or bits, and the
// tags (indexes into the list given) that it covers.
struct Block {
  Kind kind;
  int address;
  int count;
  std::vector<std::size_t> tags;
};
// The tags' reads, merged: tags of one kind whose addresses touch or
// overlap go into one request while it stays within the protocol's
// limits. In address order per kind.
std::vector<Block> PlanReads(const std::vector<Tag>& tags);

}  // namespace kivhost::modbus
