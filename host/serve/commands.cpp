// Command offers and their outcomes; the numeric command's evaluator.
#include "host/serve/commands.h"

#include <muParser.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "container/text.h"
#include "container/values.h"
#include "host/serve/operator.h"

namespace kivhost::serve {
namespace {

using Json = nlohmann::json;

// An expression longer than this is no command setting anyone typed.
constexpr std::size_t kMaxExpression = 4096;

// The colour the page paints: an RGB value as CSS; a system colour (high
// byte 0x80) has no RGB of its own here, so the page keeps its default.
Json Css(std::uint32_t ole) {
  // Any nonzero high byte gives null, not just 0x80. Below it the bytes run blue, green, red from
  // the top, so red is the lowest: 0x000080FF becomes "#ff8000".
  if ((ole >> 24) != 0) return nullptr;
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", unsigned(ole & 0xFF), unsigned((ole >> 8) & 0xFF),
                unsigned((ole >> 16) & 0xFF));
  return buf;
}

// The replace handler puts U+FFFD in place of invalid UTF-8. With the default handler, dump would
// throw on a label or name holding such bytes.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Closed(const std::string& name) { return Dump(Json{{"name", name}, {"kind", "closed"}}); }

// Spelled out in ASCII ranges, so the answer depends neither on the locale nor on the sign of
// char.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The evaluator itself knows assignment, the comma operator, the
// conditional and the logical and comparison operators; a command's
// expression may use none of them. Only numbers, x, + - * / ^, parentheses
// and function calls get through, with commas only between a function's
// arguments (min(x, 10)). Returns why not, or nothing.
std::optional<std::string> RefusedPart(const std::string& e) {
  // For each open parenthesis: whether it opens a function's arguments.
  std::vector<bool> call;
  bool after_name = false;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const char c = e[i];
    if (IsNameChar(c) || c == '.') {
      // A number's exponent sign (1e-3) reads as part of the number.
      after_name = true;
      continue;
    }
    // Tells whether the character just before this one belonged to a name or number. In "min(x,
    // 10)" the parenthesis follows "n", so true is pushed and the comma passes; in "(x, 10)" false
    // is pushed and the comma is refused. A blank resets it too, so a function's parenthesis must
    // touch its name.
    const bool name_before = after_name;
    after_name = false;
    switch (c) {
      case ' ': case '\t': case '+': case '-': case '*': case '/': case '^':
        continue;
      case '(':
        call.push_back(name_before);
        continue;
      case ')':
        if (!call.empty()) call.pop_back();
        continue;  // an unbalanced one is the parser's to report
      case ',':
        // Only the innermost open parenthesis counts: in "max((x, 1), 2)" the first comma is
        // refused although a function's call surrounds it.
        if (!call.empty() && call.back()) continue;
        return std::string("the comma is allowed only between a function's arguments");
      case '=':
        // Only the wording depends on the second "=", as both forms are refused. "<=", ">=" and
        // "!=" never get here, because their first character has already returned.
        if (i + 1 < e.size() && e[i + 1] == '=') return std::string("comparison (==) is not allowed");
        return std::string("assignment (=) is not allowed");
      case '?': case ':':
        return std::string("the conditional (?:) is not allowed");
      case '&': case '|':
        return std::string("logical operators (&&, ||) are not allowed");
      case '<': case '>': case '!':
        return std::string("comparison (<, >, <=, >=, !=) is not allowed");
      default: {
        std::string what = "the character \"";
        what += c;
        what += "\" is not allowed";
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
          what = "a character other than numbers, x, + - * / ^, parentheses and functions is not allowed";
        return what;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> EvaluateExpression(const std::string& expression, double x,
                                         std::string* error) {
  // The checks run from cheap to costly, and the parser sees only text that passed all of them.
  // The length limit also bounds the scan and the expression quoted in the error texts.
  if (expression.size() > kMaxExpression) {
    *error = "the expression is longer than " + std::to_string(kMaxExpression) + " characters";
    return std::nullopt;
  }
  if (expression.find_first_not_of(" \t") == std::string::npos) {
    *error = "the expression is empty";
    return std::nullopt;
  }
  if (const auto refused = RefusedPart(expression)) {
    *error = "the expression \"" + expression + "\" is refused: " + *refused;
    return std::nullopt;
  }
  try {
    mu::Parser parser;
    // Only x: no constants, and no variable the expression could make.
    parser.ClearConst();
    // The parser keeps the address and not the number, so this local must outlive Eval.
    double value = x;
    parser.DefineVar("x", &value);
    parser.SetExpr(expression);
    const double result = parser.Eval();
    // Division by zero or an overflow can give infinity or NaN without an exception, so the result
    // is tested as well. With x=0, "1/x" must not reach a payload as "inf".
    if (!std::isfinite(result)) {
      *error = "the result of \"" + expression + "\" for x=" + FormatNumber(x) + " is not a finite number";
      return std::nullopt;
    }
    return result;
  } catch (const mu::Parser::exception_type& e) {
    *error = "the expression \"" + expression + "\" does not parse: " + e.GetMsg();
  } catch (const std::exception& e) {
    *error = std::string("the expression cannot be evaluated: ") + e.what();
  }
  // Reached only from the two handlers, with *error set. The parser's exception type does not
  // derive from std::exception, hence a handler for each.
  return std::nullopt;
}

std::string FormatNumber(double v) {
  char buf[64];
  // The shortest form of a double fits well within 64 characters, so the error code is not looked
  // at. No locale is involved. The shorter of plain and exponent notation wins: 2.50 is written
  // "2.5", but 100000 is written "1e+05".
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::optional<double> ParseEnteredNumber(const std::string& text) {
  // strtod skips leading blanks by itself, so they are refused here. Trailing ones are caught
  // below, where parsing must end at the last character.
  if (text.empty() || text.size() > 64 || std::isspace(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  const std::string copy = text;  // NUL-terminated for strtod
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  // "12 " and "12abc" stop short of the end and are refused. "inf" and "nan" parse in full and
  // "1e999" overflows to infinity, so the finite test turns those away.
  if (end != copy.c_str() + copy.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string CommandBook::Send(const std::string& tag, const std::string& value) {
  // The writer is asked first with the bare tag. Any engaged answer, even an empty one, settles
  // the matter and nothing is published; only nullopt lets the command go on to the publisher,
  // under prefix_ plus the tag.
  if (tag_writer_)
    if (std::optional<std::string> why = tag_writer_(tag, value)) return *why;
  // QoS 1 asks for delivery at least once. The message is not retained, so the broker does not
  // replay an old command to a client that subscribes later.
  return publisher_->Publish(prefix_ + tag, value, 1, false);
}

// Only the numeric and button kinds can be carried out, so only they are stored. The others erase
// the control's earlier offer, and a choice made from a page still showing it then gets 409.
std::string CommandBook::Offer(const CommandOffer& offer) {
  Json j{{"name", offer.name}};
  switch (offer.kind) {
    case CommandOffer::None:
      j["kind"] = "none";
      break;
    case CommandOffer::Unknown:
      j["kind"] = "unknown";
      j["type"] = offer.unknown_type;
      break;
    case CommandOffer::Numeric:
      j["kind"] = "numeric";
      j["expression"] = offer.expression;
      j["target"] = offer.target;
      break;
    case CommandOffer::Buttons: {
      j["kind"] = "buttons";
      Json buttons = Json::array();
      for (const auto& b : offer.buttons)
        buttons.push_back({{"number", b.number},
                           {"label", b.label},
                           {"tag", b.tag},
                           {"back", Hex32(b.back)},
                           {"fore", Hex32(b.fore)},
                           {"backCss", Css(b.back)},
                           {"foreCss", Css(b.fore)},
                           {"confirm", ConfirmButton(confirm_, b.tag, b.label)}});
      j["buttons"] = buttons;
      break;
    }
  }
  if (offer.kind == CommandOffer::Buttons || offer.kind == CommandOffer::Numeric)
    offers_[offer.name] = offer;
  else
    offers_.erase(offer.name);
  return Dump(j);
}

bool TagMatches(const std::string& pattern, const std::string& tag) {
  // Greedy with backtracking to the last star: linear in practice, and
  // bounded by pattern × tag.
  std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < tag.size()) {
    // The star is tested before the literal, so it stays a wildcard even where the tag itself
    // holds a "*". It first stands for nothing, and mark remembers where its text begins.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == tag[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      // A mismatch lets the last star take one more character and retries behind it. For "a*c" on
      // "abcc" the star takes "b", then "bc", and the last "c" matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Leaves the offer as it is. The command route asks this and then chooses within one hand-off to
// the user-interface thread, so the tag whose role was checked is the one that is sent.
std::optional<std::string> CommandBook::TagOf(const std::string& name, int button) const {
  auto it = offers_.find(name);
  if (it == offers_.end()) return std::nullopt;
  if (it->second.kind == CommandOffer::Numeric) return button == 0 ? std::optional(it->second.target) : std::nullopt;
  for (const auto& b : it->second.buttons)
    if (b.number == button) return b.tag;
  return std::nullopt;
}

// The order is record->before, Send, record->after, the printed line, then the erase. A failure in
// before returns 503 without calling after, since nothing was attempted. Every refusal leaves the
// offer standing.
CommandBook::Outcome CommandBook::ChooseButton(const std::string& name, int button, const CommandRecord* record) {
  auto it = offers_.find(name);
  if (it == offers_.end() || it->second.kind != CommandOffer::Buttons)
    return {409, "no button command of \"" + name + "\" is on offer", {}, {}};
  for (const auto& b : it->second.buttons) {
    if (b.number != button) continue;
    const std::string choice = "button " + std::to_string(button) + " tag " + QuoteString(ToUtf16(b.tag));
    if (record && record->before)
      if (std::string why = record->before(choice, b.tag); !why.empty())
        return {503, "the command was not sent: " + why, {}, {}};
    // A command that could not go out stays on offer: the person sees why and
    // may choose again, instead of being told it was carried out.
    if (std::string why = Send(b.tag, "1"); !why.empty()) {
      if (record && record->after) record->after("not sent", why);
      return {503, "the command was not sent: " + why, {}, {}};
    }
    if (record && record->after) record->after("sent", "");
    host_->PrintLine("command " + name + " button " + std::to_string(button) + " tag " +
                     QuoteString(ToUtf16(b.tag)));
    // Must come after the last use of b, which refers into the erased entry.
    offers_.erase(it);
    return {200, {}, Closed(name), {}};
  }
  return {422, "\"" + name + "\" offers no button " + std::to_string(button), {}, {}};
}

CommandBook::Outcome CommandBook::NumericOffer(const std::string& name, const std::string& value,
                                               const CommandOffer** offer, double* x) const {
  auto it = offers_.find(name);
  if (it == offers_.end() || it->second.kind != CommandOffer::Numeric)
    return {409, "no numeric command of \"" + name + "\" is on offer", {}, {}};
  const std::optional<double> entered = ParseEnteredNumber(value);
  if (!entered) return {422, "\"" + value + "\" is not a finite number", {}, {}};
  *offer = &it->second;
  *x = *entered;
  // A default Outcome has status 200, which the callers read as "go on". *offer points into
  // offers_, so it is valid only until that entry is erased or replaced.
  return {};
}

CommandBook::Outcome CommandBook::PreviewNumber(const std::string& name, const std::string& value) {
  const CommandOffer* offer = nullptr;
  double x = 0;
  if (Outcome refused = NumericOffer(name, value, &offer, &x); refused.status != 200) return refused;
  std::string error;
  const std::optional<double> result = EvaluateExpression(offer->expression, x, &error);
  if (!result) return {422, error, {}, {}};
  return {200, {}, {}, FormatNumber(*result)};
}

CommandBook::Outcome CommandBook::EnterNumber(const std::string& name, const std::string& value,
                                              const CommandRecord* record) {
  const CommandOffer* offer = nullptr;
  double x = 0;
  if (Outcome refused = NumericOffer(name, value, &offer, &x); refused.status != 200) return refused;
  std::string error;
  // The same evaluation and formatting as in PreviewNumber, so the previewed text is the one sent
  // as long as the offer has not changed. With "x*2" and 2.5 entered, both give "5".
  const std::optional<double> result = EvaluateExpression(offer->expression, x, &error);
  if (!result) {
    // Nothing is published; the offer stays so that another number can be tried.
    host_->PrintLine("command " + name + " numeric x=" + FormatNumber(x) + " failed " +
                     QuoteString(ToUtf16(error)));
    return {422, error, {}, {}};
  }
  const std::string text = FormatNumber(*result);
  const std::string choice =
      "numeric x=" + FormatNumber(x) + " result=" + text + " target " + QuoteString(ToUtf16(offer->target));
  if (record && record->before)
    if (std::string why = record->before(choice, offer->target); !why.empty())
      return {503, "the command was not sent: " + why, {}, {}};
  if (std::string why = Send(offer->target, text); !why.empty()) {
    if (record && record->after) record->after("not sent", why);
    return {503, "the command was not sent: " + why, {}, {}};
  }
  if (record && record->after) record->after("sent", "");
  host_->PrintLine("command " + name + " " + choice);
  // offer dangles after this line; choice was built beforehand and holds its own copy of the
  // target.
  offers_.erase(name);
  return {200, {}, Closed(name), {}};
}

}  // namespace kivhost::serve
