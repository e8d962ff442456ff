// The numeric command's evaluator and the event streams' queues.
#include <gtest/gtest.h>

#include <cmath>

#include "host/serve/commands.h"
#include "host/serve/event_hub.h"
#include "host/serve/operator.h"

namespace kivhost::serve {
namespace {

// Each row evaluates an expression at one x; nullopt means it must be refused. A result that is
// not finite is refused too: x*x at 1e300 overflows, and x/0 and log(0) have no finite value.
// Names other than x and the functions, such as _pi and y, are not accepted.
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
    // A refusal must also say why.
    if (!c.result) {
      EXPECT_FALSE(error.empty()) << c.expression;
    }
  }
  std::string error;
  // 5000 digits are far beyond the range of a double, about 1.8e308, so this must not come back as
  // infinity.
  EXPECT_FALSE(EvaluateExpression(std::string(5000, '1'), 1, &error));
}

// The evaluator's own assignment, comma, conditional, logical and
// comparison operators are refused before it sees them; commas between a
// function's arguments and numbers with exponents still read.
TEST(EvaluateExpression, RefusesWhatIsNotArithmetic) {
  const char* refused[] = {"x=5",    "x==3",  "1,2,3",  "(1,2)",    "x?1:2",  "x&&1",  "x||1",
                           "x<1",    "x>=1",  "x!=1",   "x+=1",     "min(x,(1,2))", "x;1", "x%2",
                           "x$",     "!x"};
  for (const char* e : refused) {
    std::string error;
    EXPECT_FALSE(EvaluateExpression(e, 3, &error)) << e;
    // The word tells the operator check's own refusal from an ordinary parse error, so these
    // expressions must be stopped by that check.
    EXPECT_NE(error.find("refused"), std::string::npos) << e << ": " << error;
  }
  // All evaluated at x = 3: 2^x gives 8 and x*1.5E+1 gives 45. The plus sign in the exponent must
  // not be taken for an operator.
  const struct {
    const char* expression;
    double result;
  } accepted[] = {{"max(x, 10)", 10}, {"min(x,2)+1", 3}, {"1e-1*x", 0.3}, {"2^x", 8},
                  {"sin(0)+x", 3},   {"(x - 1) / 2", 1}, {"x*1.5E+1", 45}};
  for (const auto& c : accepted) {
    std::string error;
    const auto got = EvaluateExpression(c.expression, 3, &error);
    // Stops here on a refusal, as the next check dereferences the result.
    ASSERT_TRUE(got) << c.expression << ": " << error;
    // Compared with a tolerance of a few units in the last place: 0.1 times 3 is not exactly the
    // double 0.3.
    EXPECT_DOUBLE_EQ(*got, c.result) << c.expression;
  }
}

// The patterns are matched against the tag, and one match in the list is enough. A start or stop
// word in the tag or in the label asks as well, as "Start pump" and LINE_STOP show, but "none"
// overrides that: P1.STOP does not ask.
TEST(ConfirmButton, AllNoneAndTagPatterns) {
  const struct {
    std::vector<std::string> confirm;
    const char* tag;
    const char* label;
    bool asks;
  } cases[] = {
      {{"all"}, "P1.RESET", "Reset", true},       {{"none"}, "P1.STOP", "Stop pump", false},
      {{"P1.*"}, "P1.RESET", "Reset", true},      {{"P1.*"}, "P2.RESET", "Reset", false},
      {{"*.RESET", "X"}, "P2.RESET", "Ack", true}, {{"X"}, "X", "Ack", true},
      {{"X"}, "XY", "Ack", false},                {{"X*Y*Z"}, "XaaYbbZ", "Ack", true},
      {{"X*Y*Z"}, "XaaYbb", "Ack", false},       // starting and stopping always ask with patterns
      {{"X"}, "P1.CMD", "Start pump", true},      {{"X"}, "LINE_STOP", "Go", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConfirmButton(c.confirm, c.tag, c.label), c.asks) << c.tag << " " << c.label;
  // A long pattern against a long tag stays cheap (no backtracking blow-up).
  EXPECT_FALSE(ConfirmButton({std::string(200, '*') + "b"}, std::string(5000, 'a'), "Ack"));
}

TEST(EventHub, NewClientsGetTheLastLinesThenTheGreeting) {
  EventHub hub(4, 256);
  // More lines than a new client is given: of the 150, it gets the last 100, from 50 to 149.
  for (int i = 0; i < 150; ++i) hub.Publish("line", "line " + std::to_string(i));
  hub.Publish("command", "{}");
  hub.SetGreeting([] { return EventHub::Format("quality", "{}"); });
  auto client = hub.Join();
  ASSERT_TRUE(client);
  std::string chunk;
  ASSERT_TRUE(client->Next(&chunk, std::chrono::milliseconds(10)));
  EXPECT_EQ(chunk.find("line 49\n"), std::string::npos);
  EXPECT_EQ(chunk.find("data: line 50\n"), chunk.find("data: line"));
  EXPECT_NE(chunk.find("data: line 149\n"), std::string::npos);
  // Commands are not replayed to a client that joins later.
  EXPECT_EQ(chunk.find("command"), std::string::npos);
  const std::string greeting = "event: quality\ndata: {}\n\n";
  // The greeting must end the chunk, after the replayed lines.
  EXPECT_EQ(chunk.rfind(greeting), chunk.size() - greeting.size());
}

// The whole text must be one finite number: a space on either side, a trailing letter, nan, inf
// and the overflowing 1e999 are refused. FormatNumber writes 42 without a decimal point, the form
// in which a numeric command's value is published.
TEST(ParseEnteredNumber, FiniteNumbersWithNothingAround) {
  EXPECT_EQ(ParseEnteredNumber("21"), 21.0);
  EXPECT_EQ(ParseEnteredNumber("-0.5"), -0.5);
  EXPECT_EQ(ParseEnteredNumber("1e3"), 1000.0);
  for (const char* bad : {"", " 1", "1 ", "1x", "nan", "inf", "1e999", "x"})
    EXPECT_FALSE(ParseEnteredNumber(bad)) << bad;
  EXPECT_EQ(FormatNumber(42), "42");
  EXPECT_EQ(FormatNumber(0.1), "0.1");
}

// A star may stand for no characters, so START* matches START and * matches an empty tag. The
// match covers the whole tag: *STOP does not match STOPPED. A question mark and brackets are plain
// characters.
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
  // Room for two clients, with three queued events each.
  EventHub hub(2, 3);
  auto slow = hub.Join();
  auto quick = hub.Join();
  EXPECT_FALSE(hub.Join()) << "two clients at most";
  std::string chunk;
  for (int i = 0; i < 3; ++i) hub.Publish("line", "l" + std::to_string(i));
  // quick empties its queue while slow keeps its three events, so the next line overflows only
  // slow's.
  ASSERT_TRUE(quick->Next(&chunk, std::chrono::milliseconds(0)));
  hub.Publish("line", "l3");  // slow's queue is full: it is dropped
  EXPECT_EQ(hub.clients(), 1u);
  EXPECT_EQ(hub.dropped(), 1u);
  EXPECT_FALSE(slow->Next(&chunk, std::chrono::milliseconds(0)));

  for (int f = 1; f <= 50; ++f) hub.PublishFrame(std::uint64_t(f));
  ASSERT_TRUE(quick->Next(&chunk, std::chrono::milliseconds(0)));
  // Fifty frames leave one event with the newest number. It took no place in the queue of lines
  // and comes out before l3, although l3 was published first.
  EXPECT_EQ(chunk, "event: frame\ndata: 50\n\nevent: line\ndata: l3\n\n");
  // True with an empty chunk means the client is still connected; false means that it was dropped
  // or the hub closed.
  ASSERT_TRUE(quick->Next(&chunk, std::chrono::milliseconds(0)));
  EXPECT_EQ(chunk, "") << "nothing new: a keep-alive";
  hub.Close();
  EXPECT_FALSE(quick->Next(&chunk, std::chrono::milliseconds(0)));
  EXPECT_FALSE(hub.Join());
}

// A bare line end inside the data would break the event format, so each line gets its own data
// field. \r\n counts as one line end, not two.
TEST(EventHub, DataWithLineEndsStaysOneEvent) {
  EXPECT_EQ(EventHub::Format("line", "a\nb\r\nc\rd"), "event: line\ndata: a\ndata: b\ndata: c\ndata: d\n\n");
}

}  // namespace
}  // namespace kivhost::serve
