// The bound values' quality: offline without the source, stale before the
// first message and after the stale age, good in between; changes reported once.
#include <gtest/gtest.h>

#include "host/broker/quality.h"

namespace kivhost {
namespace {

using std::chrono::milliseconds;

QualityBook::State StateOf(const QualityBook& book, const std::string& control, QualityBook::Clock::time_point now) {
  for (const auto& v : book.Values(now))
    if (v.control == control) return v.state;
  ADD_FAILURE() << "no value of " << control;
  return QualityBook::State::Offline;
}

TEST(QualityBook, FollowsConnectionMessagesAndAge) {
  QualityBook book(milliseconds(1000));
  book.Track("mqtt", "plant/level", "level", "Value1");
  book.Track("mqtt", "plant/flow", "flow", "Value1");
  const auto t0 = QualityBook::Clock::now();
  EXPECT_TRUE(book.Changed(t0));
  EXPECT_EQ(StateOf(book, "level", t0), QualityBook::State::Offline);
  EXPECT_FALSE(book.Changed(t0));

  book.SetConnected("mqtt", true);
  // Connected, but nothing came yet: the script's value is not live.
  EXPECT_EQ(StateOf(book, "level", t0), QualityBook::State::Stale);
  book.Received("mqtt", "plant/level", t0);
  EXPECT_EQ(StateOf(book, "level", t0 + milliseconds(1000)), QualityBook::State::Good);
  EXPECT_EQ(StateOf(book, "flow", t0 + milliseconds(1000)), QualityBook::State::Stale);
  EXPECT_TRUE(book.Changed(t0 + milliseconds(1000)));
  EXPECT_EQ(StateOf(book, "level", t0 + milliseconds(1001)), QualityBook::State::Stale);
  EXPECT_TRUE(book.Changed(t0 + milliseconds(1001)));
  const auto values = book.Values(t0 + milliseconds(1500));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].age_ms, 1500);
  EXPECT_FALSE(values[1].age_ms);

  // A lost source makes every value offline, whatever its age.
  book.Received("mqtt", "plant/level", t0 + milliseconds(2000));
  book.SetConnected("mqtt", false);
  EXPECT_EQ(StateOf(book, "level", t0 + milliseconds(2000)), QualityBook::State::Offline);
  const auto sources = book.Sources(t0 + milliseconds(2100));
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_FALSE(sources[0].connected);
  EXPECT_EQ(sources[0].last_message_ms, 100);
}

TEST(QualityBook, SourcesHaveTheirOwnStaleAge) {
  QualityBook book(milliseconds(10000));
  book.Track("mqtt", "a", "a", "Value1");
  book.Track("pump", "coil1", "p", "Value1");
  book.SetStaleAfter("pump", milliseconds(50));
  book.SetConnected("mqtt", true);
  book.SetConnected("pump", true);
  const auto t0 = QualityBook::Clock::now();
  book.Received("mqtt", "a", t0);
  book.Received("pump", "coil1", t0);
  EXPECT_EQ(StateOf(book, "a", t0 + milliseconds(100)), QualityBook::State::Good);
  EXPECT_EQ(StateOf(book, "p", t0 + milliseconds(100)), QualityBook::State::Stale);
  // The same key of another source is another value.
  book.Received("mqtt", "coil1", t0 + milliseconds(200));
  EXPECT_EQ(StateOf(book, "p", t0 + milliseconds(200)), QualityBook::State::Stale);
}

// A polled source says when a value turns good or not: its values do not
// age between reads that bring no change, and carry no age.
TEST(QualityBook, AReportingSourceSaysGoodAndNotGoodItself) {
  QualityBook book(milliseconds(100));
  book.Track("plc", "level", "level", "Value1");
  book.SetReporting("plc");
  const auto t0 = QualityBook::Clock::now();
  EXPECT_EQ(StateOf(book, "level", t0), QualityBook::State::Offline);
  book.SetConnected("plc", true);
  EXPECT_EQ(StateOf(book, "level", t0), QualityBook::State::Stale) << "nothing read yet";
  book.Reported("plc", "level", true, t0);
  EXPECT_EQ(StateOf(book, "level", t0 + milliseconds(60000)), QualityBook::State::Good);
  EXPECT_FALSE(book.Values(t0 + milliseconds(60000))[0].age_ms);
  book.Reported("plc", "level", false, t0 + milliseconds(61000));
  EXPECT_EQ(StateOf(book, "level", t0 + milliseconds(61000)), QualityBook::State::Stale);
  book.SetConnected("plc", false);
  EXPECT_EQ(StateOf(book, "level", t0 + milliseconds(61000)), QualityBook::State::Offline);
}

}  // namespace
}  // namespace kivhost
