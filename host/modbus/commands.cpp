// The Modbus side of the script: the `source` and `tag` commands, checked
// and recorded (only serve connects).
#include <cmath>

#include "container/text.h"
#include "container/values.h"
#include "host/broker/mqtt.h"
#include "host/script/host.h"

namespace kivhost {
namespace {

using namespace kivcontainer;

// Turns the words of a script line into a checked Modbus record and appends it to the host's list.
// CmdSource and CmdTag fill a local record and append it as their last step, so a line that faults
// adds nothing. Each check hands its message to Fault, and the code after it relies on Fault not
// returning. A tag is matched by name against the sources recorded so far, so its source must be
// declared first.
std::string Word(const std::u16string& w) { return ToUtf8(w); }

// The finite check comes on top of the parse because an infinity or NaN used as scale or offset
// would spoil the tag's conversions.
double Number(const std::u16string& word, const char* what) {
  double v = 0;
  if (ParseDouble(ToUtf8(word), &v) != ParseStatus::Ok || !std::isfinite(v))
    Fault(std::string(what) + " " + QuoteString(word) + " is not a finite number");
  return v;
}

// A source or tag name: a binding's or command's key, so it follows the
// rules of a topic.
std::string NameWord(const std::u16string& word, const char* what) {
  const std::string name = ToUtf8(word);
  if (auto problem = mqtt::TopicProblem(name)) Fault(std::string(what) + " " + QuoteString(word) + " " + *problem);
  return name;
}

}  // namespace

// Reads w[1] to w[3] unconditionally, so the caller must pass at least four words.
void Host::CmdSource(const Words& w) {
  modbus::SourceSpec s;
  s.name = NameWord(w[1], "the source name");
  // Tags refer to a source by name; with two sources of one name, ModbusRuntime would give the tag
  // to both.
  for (const auto& other : modbus_sources_)
    if (other.name == s.name) Fault("the source " + QuoteString(w[1]) + " is already declared");
  if (Word(w[2]) != "modbus") Fault("the source kind " + QuoteString(w[2]) + " is not modbus");
  std::string error;
  const auto address = mqtt::ParseAddress(Word(w[3]), &error);
  if (!address) Fault("the Modbus server address " + QuoteString(w[3]) + ": " + error);
  s.host = address->host;
  s.port = address->port;
  for (std::size_t i = 4; i < w.size(); i += 2) {
    const std::string key = Word(w[i]);
    if (i + 1 >= w.size()) Fault("source: " + key + " needs a value");
    if (key == "unit") {
      // 1 ... 247 address a device behind a gateway; 255 is the usual
      // "this server itself" of Modbus TCP. 0 is a broadcast, which a read
      // never gets an answer to.
      s.unit = int(Integer(w[i + 1], 1, 255, "the unit"));
      // The bounds above still let 248 ... 254 through.
      if (s.unit > 247 && s.unit != 255) Fault("the unit must be 1 ... 247 or 255, not " + QuoteString(w[i + 1]));
    }
    else if (key == "poll")
      s.poll_ms = int(Integer(w[i + 1], 1, 3600000, "the poll interval (ms)"));
    else if (key == "timeout")
      s.timeout_ms = int(Integer(w[i + 1], 10, 60000, "the timeout (ms)"));
    else
      Fault("source: " + QuoteString(w[i]) + " is not unit, poll or timeout");
  }
  modbus_sources_.push_back(std::move(s));
}

void Host::CmdTag(const Words& w) {
  modbus::Tag t;
  t.name = NameWord(w[1], "the tag");
  for (const auto& other : modbus_tags_)
    if (other.name == t.name) Fault("the tag " + QuoteString(w[1]) + " is already declared");
  t.source = Word(w[2]);
  bool known = false;
  for (const auto& s : modbus_sources_) known = known || s.name == t.source;
  if (!known) Fault("the tag " + QuoteString(w[1]) + " names no declared source " + QuoteString(w[2]));
  const auto kind = modbus::ParseKind(Word(w[3]));
  if (!kind) Fault("the kind " + QuoteString(w[3]) + " is not coil, discrete, input or holding");
  t.kind = *kind;
  t.address = int(Integer(w[4], 0, 65535, "the address"));
  // The type word is optional, so the kind sets a default before the rest is read.
  t.type = t.bits() ? modbus::Type::Bool : modbus::Type::Int16;
  std::size_t i = 5;
  // Any other word here is taken as the type, so a misspelt option is reported as a bad type.
  if (i < w.size() && Word(w[i]) != "order" && Word(w[i]) != "scale") {
    const auto type = modbus::ParseType(Word(w[i]));
    if (!type) Fault("the type " + QuoteString(w[i]) + " is not bool, int16, uint16, int32, uint32, float32 or float64");
    if (t.bits() && *type != modbus::Type::Bool)
      Fault(std::string("a ") + modbus::KindName(t.kind) + " holds one bit: its type is bool");
    if (!t.bits() && *type == modbus::Type::Bool)
      Fault(std::string("an ") + modbus::KindName(t.kind) + " register's type is a number type, not bool");
    t.type = *type;
    ++i;
  }
  // The clauses differ in length, so each branch advances i itself. A clause cut short falls
  // through to the fault, and a repeated one overwrites the earlier.
  for (; i < w.size();) {
    const std::string key = Word(w[i]);
    if (key == "order" && i + 1 < w.size()) {
      const auto order = modbus::ParseOrder(Word(w[i + 1]));
      if (!order) Fault("the order " + QuoteString(w[i + 1]) + " is not abcd, cdab, badc or dcba");
      t.order = *order;
      i += 2;
    } else if (key == "scale" && i + 2 < w.size()) {
      // A scale of 0 is accepted for reading; Encode refuses writes to such a tag.
      t.scale = Number(w[i + 1], "the scale");
      t.offset = Number(w[i + 2], "the offset");
      i += 3;
    } else {
      Fault("tag: " + QuoteString(w[i]) + " is not [order ORDER] or [scale A B]");
    }
  }
  // Checked last because the width depends on the type: a float64 at 65532 ends at 65536 and fits,
  // at 65533 it does not.
  if (t.address + t.width() > 65536)
    Fault("the tag " + QuoteString(w[1]) + " runs past address 65535");
  modbus_tags_.push_back(std::move(t));
}

}  // namespace kivhost
