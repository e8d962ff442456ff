// The commands that taps offer: kept per control until carried out, carried
// out by a button choice or a number, and published through a Publisher
// (the broker's, or none).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/script/runtime.h"

namespace kivhost::serve {

// Where a command's result goes. Without a broker nothing is published.
class Publisher {
 public:
  virtual ~Publisher() = default;
  // Empty when the message went out (or was handed to the broker's client);
  // otherwise why it could not.
  virtual std::string Publish(const std::string& topic, const std::string& payload, int qos,
                              bool retained) = 0;
};

class NoPublisher final : public Publisher {
 public:
  std::string Publish(const std::string&, const std::string&, int, bool) override { return {}; }
};

// The numeric command's expression with x bound to the number entered:
// numbers, x, operators, parentheses and the evaluator's functions, nothing
// else. The result, or why there is none (*error).
std::optional<double> EvaluateExpression(const std::string& expression, double x,
                                         std::string* error);
// A number as the command lines and payloads write it: the shortest text
// that reads back exactly.
std::string FormatNumber(double v);
// The number a person entered: C number syntax, finite, nothing around it.
std::optional<double> ParseEnteredNumber(const std::string& text);

// What happens around a command's publishing: before, a journal row that
// must be written (a text saying why not stops the command: it is not
// sent); after, its result ("sent", or "not sent" with why).
struct CommandRecord {
  std::function<std::string(const std::string& choice, const std::string& tag)> before;
  std::function<void(const std::string& result, const std::string& why)> after;
};

// Whether tag matches pattern, `*` standing for any characters.
bool TagMatches(const std::string& pattern, const std::string& tag);

// The command offers, as JSON for the browsers, and their outcomes. Used on
// the user-interface thread only.
class CommandBook {
 public:
  CommandBook(Runtime* host, Publisher* publisher) : host_(host), publisher_(publisher) {}

  void SetTopicPrefix(std::string prefix) { prefix_ = std::move(prefix); }
  void SetPublisher(Publisher* publisher) { publisher_ = publisher; }
  // The screen's `confirm` words: each offered button says whether the
  // page asks before sending it.
  void SetConfirm(std::vector<std::string> confirm) { confirm_ = std::move(confirm); }
  // A data source's tags (Modbus): a command whose tag the writer claims is
  // written there instead of published. nullopt when the tag is not the
  // writer's; else empty when queued, or why it was refused.
  using TagWriter = std::function<std::optional<std::string>(const std::string& tag, const std::string& value)>;
  void SetTagWriter(TagWriter writer) { tag_writer_ = std::move(writer); }

  // Keeps the offer (replacing an earlier one of the same control); returns
  // the command event's data for the browsers.
  std::string Offer(const CommandOffer& offer);

  struct Outcome {
    int status = 200;      // HTTP status: 200, 409 (nothing offered), 422, 503 (not sent)
    std::string error;     // why not, for the browser
    std::string closed;    // the command event that closes the offer, when carried out
    std::string result;    // a preview's result, as it would be published
  };
  // record, when given, journals the command around its publishing.
  Outcome ChooseButton(const std::string& name, int button, const CommandRecord* record = nullptr);
  Outcome EnterNumber(const std::string& name, const std::string& value,
                      const CommandRecord* record = nullptr);
  // The tag that choosing button (0 for a numeric command: its target)
  // of name's offer would publish to; nothing when none is on offer.
  std::optional<std::string> TagOf(const std::string& name, int button) const;
  // What EnterNumber would publish, without publishing or printing; the
  // offer stays.
  Outcome PreviewNumber(const std::string& name, const std::string& value);

 private:
  // name's numeric offer and the number value enters; a refusal (409 or
  // 422) when there is no such offer or no such number.
  Outcome NumericOffer(const std::string& name, const std::string& value, const CommandOffer** offer,
                       double* x) const;
  Runtime* host_;
  // Empty when sent, else why not.
  std::string Send(const std::string& tag, const std::string& value);

  Publisher* publisher_;
  TagWriter tag_writer_;
  std::string prefix_;
  std::vector<std::string> confirm_{"all"};
  std::map<std::string, CommandOffer> offers_;
};

}  // namespace kivhost::serve
