// The broker's side of the host: the `bind` and `tagprefix` commands and
// the writes of a message's value into the bound properties. Without a
// broker (`run`) the commands are checked and recorded, and nothing more.
#include <cstdio>

#include "host/script/host.h"
#include "host/broker/mqtt.h"
#include "container/props.h"
#include "container/text.h"
#include "container/values.h"

namespace kivhost {
namespace {

// Turns script commands into the host's bindings, command roles and tag prefix, and carries an
// arriving value into the controls. CmdBind and CmdTagPrefix check their topics through TopicWord;
// ReplaceBindings and SetTagPrefix build command words and go through those same checks.
// ApplyMessage later reads bindings_, where topics are kept as the UTF-8 text it compares.
bool HasLoneSurrogate(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    // A high half followed by a low half is one character, so both are passed over: D83D DE00 is
    // fine, while D83D at the end or DE00 first is lone.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
      ++i;
    else if (c >= 0xD800 && c <= 0xDFFF)
      return true;
  }
  return false;
}

// The topic of a script word, or a fault saying why it cannot be one.
std::string TopicWord(const std::u16string& word, bool prefix, const char* what) {
  const std::string topic = ToUtf8(word);
  std::optional<std::string> problem;
  // Tested on the UTF-16 word, because UTF-8 has no form for half a pair.
  if (HasLoneSurrogate(word))
    problem = "is not UTF-8";
  else
    problem = mqtt::TopicProblem(topic, prefix);
  if (problem) Fault(std::string(what) + " " + QuoteString(word) + " " + *problem);
  return topic;
}

std::u16string Lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return s;
}

}  // namespace

void Host::CmdBind(const Words& w) {
  Control& c = Find(w[1]);
  DISPID id = 0;
  if (FAILED(FindDispId(c.holder.dispatch(), w[2], &id)))
    Fault(c.name + " has no property \"" + ToUtf8(w[2]) + "\"");
  const std::string topic = TopicWord(w[3], false, "the topic");
  for (const Binding& b : bindings_)
    if (b.control == c.name && Lower(b.prop) == Lower(w[2]) && b.topic == topic)
      Fault(c.name + "." + ToUtf8(w[2]) + " is already bound to " + QuoteString(w[3]));
  bindings_.push_back({c.name, w[2], topic});
}

void Host::CmdRole(const Words& w) {
  const std::string role = ToUtf8(w[1]);
  if (role != "viewer" && role != "operator" && role != "engineer")
    Fault("role takes viewer, operator or engineer, not " + QuoteString(w[1]));
  CommandRole r{role, {}};
  for (std::size_t i = 2; i < w.size(); ++i) {
    const std::string pattern = ToUtf8(w[i]);
    if (pattern.empty() || pattern.size() > 1024) Fault("a role's tag pattern is 1..1024 bytes");
    r.patterns.push_back(pattern);
  }
  command_roles_.push_back(std::move(r));
}

void Host::CmdTagPrefix(const Words& w) {
  tag_prefix_ = TopicWord(w[1], true, "the tag prefix");
}

void Host::ReplaceBindings(const std::string& name, const std::vector<Binding>& list) {
  const std::vector<Binding> before = bindings_;
  // The old bindings go first, or CmdBind would refuse an unchanged one as already bound. An empty
  // list thus just removes them; when an entry is refused, the copy in before is put back whole.
  std::erase_if(bindings_, [&](const Binding& b) { return b.control == name; });
  try {
    for (const Binding& b : list) {
      if (b.control != name) Fault("a binding of " + b.control + " is not one of " + name + "'s");
      CmdBind({u"bind", ToUtf16(name), b.prop, ToUtf16(b.topic)});
    }
  } catch (...) {
    bindings_ = before;
    throw;
  }
}

void Host::SetTagPrefix(const std::optional<std::string>& prefix) {
  if (!prefix) {
    tag_prefix_.reset();
    return;
  }
  CmdTagPrefix({u"tagprefix", ToUtf16(*prefix)});
}

int Host::ApplyMessage(std::string_view topic, const std::u16string& value) {
  int failed = 0;
  // The loop goes on after a match, so one message can write several properties; the result counts
  // failed writes, not messages.
  for (const Binding& b : bindings_) {
    if (b.topic != topic) continue;
    for (auto& c : controls_) {
      if (c->name != b.control) continue;
      if (FAILED(SetValue(*c, b.prop, value))) ++failed;
      break;
    }
  }
  if (failed) std::fflush(out_);
  return failed;
}

void Host::Notice(const std::string& line) {
  Print(line);
  std::fflush(out_);
}

}  // namespace kivhost
