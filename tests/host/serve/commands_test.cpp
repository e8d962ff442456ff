// The numeric command's evaluator and the event streams' queues.
#include <gtest/gtest.h>

#include <cmath>

#include "host/serve/commands.h"
#include "host/serve/event_hub.h"

namespace kivhost::serve {
namespace {

TEST(EvaluateExpression, NumbersXOperatorsAndFunctionsOnly) {
  struct Case {
    const char* expression;
    double x;
    std::optional<double> result;
  } cases[] = {
      {"x*2", 21, 42},           {"(x+1)^2", 2, 9},        {"-x/4", 10, -2.5},
      {"sqrt(x)+abs(-1)", 9, 4}, {"min(x, 3)", 7, 3},      {"x", 1e300, 1e300},
      {"x*", 1, std::nullopt},   {"", 1, std::nullopt},    {"   ", 1, std::nullopt},
      {"_pi", 1, std::nullopt},  {"_e*x", 1, std::nullopt}, {"y", 1, std::nullopt},
      {"x/0", 1, std::nullopt},  {"x*x", 1e300, std::nullopt}, {"log(0)", 1, std::nullopt},
      {"\"text\"", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto got = EvaluateExpression(c.expression, c.x, &error);
    EXPECT_EQ(got, c.result) << c.expression;
    if (!c.result) {
      EXPECT_FALSE(error.empty()) << c.expression;
    }
  }
  std::string error;
  EXPECT_FALSE(EvaluateExpression(std::string(5000, '1'), 1, &error));
}

TEST(ParseEnteredNumber, FiniteNumbersWithNothingAround) {
  EXPECT_EQ(ParseEnteredNumber("21"), 21.0);
  EXPECT_EQ(ParseEnteredNumber("-0.5"), -0.5);
  EXPECT_EQ(ParseEnteredNumber("1e3"), 1000.0);
  for (const char* bad : {"", " 1", "1 ", "1x", "nan", "inf", "1e999", "x"})
    EXPECT_FALSE(ParseEnteredNumber(bad)) << bad;
  EXPECT_EQ(FormatNumber(42), "42");
  EXPECT_EQ(FormatNumber(0.1), "0.1");
}

TEST(TagMatches, StarsStandForAnyCharactersAndNothingElseIsSpecial) {
  const struct {
    const char* pattern;
    const char* tag;
    bool matches;
  } cases[] = {
      {"PUMP1.START", "PUMP1.START", true}, {"PUMP1.START", "PUMP1.STARTX", false},
      {"START*", "START", true},            {"START*", "STARTPUMP", true},
      {"START*", "RESTART", false},         {"*STOP", "PUMP.STOP", true},
      {"*STOP", "STOPPED", false},          {"P*1*START", "PUMP1.START", true},
      {"P*1*START", "PUMP2.START", false},  {"*", "", true},
      {"a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // backtracking, bounded
      {"?", "x", false},                    {"[ab]", "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TagMatches(c.pattern, c.tag), c.matches) << c.pattern << " " << c.tag;
}

TEST(EventHub, ASlowClientIsDroppedAndFramesAreCoalesced) {
  EventHub hub(2, 3);
  auto slow = hub.Join();
  auto quick = hub.Join();
  EXPECT_FALSE(hub.Join()) << "two clients at most";
  std::string chunk;
  for (int i = 0; i < 3; ++i) hub.Publish("line", "l" + std::to_string(i));
  ASSERT_TRUE(quick->Next(&chunk, std::chrono::milliseconds(0)));
  hub.Publish("line", "l3");  // slow's queue is full: it is dropped
  EXPECT_EQ(hub.clients(), 1u);
  EXPECT_EQ(hub.dropped(), 1u);
  EXPECT_FALSE(slow->Next(&chunk, std::chrono::milliseconds(0)));

  for (int f = 1; f <= 50; ++f) hub.PublishFrame(std::uint64_t(f));
  ASSERT_TRUE(quick->Next(&chunk, std::chrono::milliseconds(0)));
  EXPECT_EQ(chunk, "event: frame\ndata: 50\n\nevent: line\ndata: l3\n\n");
  ASSERT_TRUE(quick->Next(&chunk, std::chrono::milliseconds(0)));
  EXPECT_EQ(chunk, "") << "nothing new: a keep-alive";
  hub.Close();
  EXPECT_FALSE(quick->Next(&chunk, std::chrono::milliseconds(0)));
  EXPECT_FALSE(hub.Join());
}

TEST(EventHub, DataWithLineEndsStaysOneEvent) {
  EXPECT_EQ(EventHub::Format("line", "a\nb\r\nc\rd"), "event: line\ndata: a\ndata: b\ndata: c\ndata: d\n\n");
}

}  // namespace
}  // namespace kivhost::serve
