// The generated typed classes: their constants agree with the registered
// module, each typed accessor round-trips its kind of value, OnClick hands
// over the source, failures carry their HRESULT, and the thread rule holds.
#include <gtest/gtest.h>

#include <thread>

#include "container/text.h"
#include "platform/ui/ui.h"
#include <kivcontrol/controls.h>

using namespace kivcontrol;

namespace {

// Drives the generated classes against a loaded module: the suite setup loads it once, before the
// first test, and each test then gets a fresh 360 by 170 screen. Tests place controls on that
// screen with Create and a rectangle, use their typed accessors and events, and see failures as
// Error exceptions. Direct calls belong on the test's own thread; work from another thread goes
// through Post and waits for RunPosted.
class TypedControls : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_EQ(kivcontainer::LoadModule(KIV_MODULE_FILE, &error), S_OK) << error;
  }
  Screen screen_{360, 170};
};

TEST_F(TypedControls, ConstantsAreTheModulesOwn) {
  struct Case {
    const char16_t* progid;
    CLSID clsid;
  };
  for (const Case& c : {Case{BarGraph::kProgId, BarGraph::kClsid}, Case{Trend::kProgId, Trend::kClsid},
                        Case{Readout::kProgId, Readout::kClsid}, Case{Indicator::kProgId, Indicator::kClsid},
                        Case{Command::kProgId, Command::kClsid}}) {
    CLSID found{};
    // Resolved through the ProgID that LoadModule registered, so a constant that drifts from the
    // module fails here.
    ASSERT_EQ(CLSIDFromProgID(c.progid, &found), S_OK) << kivcontainer::ToUtf8(c.progid);
    EXPECT_EQ(found, c.clsid);
  }
  EXPECT_EQ(BarGraph::DispId::Value1, 26);
  EXPECT_EQ(Trend::DispId::GetID, 96);
  EXPECT_EQ(Trend::DispId::OnClick, 1);
}

TEST_F(TypedControls, EachKindOfValueRoundTrips) {
  auto bar = Create<BarGraph>(screen_, {0, 0, 120, 170});
  auto indicator = Create<Indicator>(screen_, {120, 0, 240, 170});
  auto trend = Create<Trend>(screen_, {240, 0, 360, 170});
  bar.SetMaxCalibration(250.5);
  EXPECT_EQ(bar.MaxCalibration(), 250.5);
  bar.SetControlType(2);
  EXPECT_EQ(bar.ControlType(), 2);
  bar.SetDeviceName("Débit ⇒ 1");
  EXPECT_EQ(bar.DeviceName(), "Débit ⇒ 1");
  // Red sits in the lowest byte: 1, 2, 3 becomes 0x030201.
  bar.SetControlButton1BackColor(Color::Rgb(1, 2, 3));
  EXPECT_EQ(bar.ControlButton1BackColor(), Color(0x030201));
  indicator.SetIndicator2Activated(true);
  EXPECT_TRUE(indicator.Indicator2Activated());
  trend.SetPen1Value(12);  // write-only: a setter alone
  const std::string id = trend.GetID();  // methods: a string and an integer
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(trend.GetID(), id);
  EXPECT_GE(trend.GetPenFlags(), 0);
}

TEST_F(TypedControls, ClickHandsOverTheSourceAndSurvivesAMove) {
  auto bar = Create<BarGraph>(screen_, {0, 0, 120, 170});
  Control* seen = nullptr;
  bar.OnClick([&](Control& source) { seen = &source; });
  // The handler is subscribed on bar before the move, yet the source it receives must be the
  // object that now owns the control, so its address is compared with that of moved.
  BarGraph moved = std::move(bar);
  screen_.Click(60, 80);
  EXPECT_EQ(seen, &moved);
}

TEST_F(TypedControls, FailuresCarryTheirCode) {
  auto bar = Create<BarGraph>(screen_, {0, 0, 120, 170});
  try {
    // 100000 is above 32767, the largest short, so the value cannot be converted.
    bar.SetControlType(100000);  // a short
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), DISP_E_OVERFLOW);
    EXPECT_STREQ(e.name(), "DISP_E_OVERFLOW");
    EXPECT_NE(std::string(e.what()).find("set ControlType failed 0x8002000A DISP_E_OVERFLOW"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(bar.Load("not a configuration"), Error);
}

TEST_F(TypedControls, SaveReloadAndTheModifiedFlag) {
  auto bar = Create<BarGraph>(screen_, {0, 0, 120, 170});
  EXPECT_FALSE(bar.Modified());
  bar.SetValue1(42);  // a live value, and still a change
  EXPECT_TRUE(bar.Modified());
  bar.SetDeviceName("Flow");
  const std::string saved = bar.Save();
  EXPECT_FALSE(bar.Modified());
  bar.SetDeviceName("Other");
  bar.Load(saved);
  EXPECT_EQ(bar.DeviceName(), "Flow");
  // Loads the stream into a second control and saves it again: the bytes must match. That control
  // starts at 10 by 10, so its own size must not leak into what it saves.
  EXPECT_EQ(bar.Save(SaveFormat::Stream), [&] {
    auto other = Create<BarGraph>(screen_, {0, 0, 10, 10});
    other.Load(bar.Save(SaveFormat::Stream));
    return other.Save(SaveFormat::Stream);
  }());
}

TEST_F(TypedControls, AnotherThreadIsRefusedAndItsTypedPostsApplied) {
  auto bar = Create<BarGraph>(screen_, {0, 0, 120, 170});
  // Starts as S_OK so that a write which is not refused shows up below; join() makes the result
  // visible before it is read.
  HRESULT refused = S_OK;
  std::thread([&] {
    try {
      bar.SetValue1(1);
    } catch (const Error& e) {
      refused = e.code();
    }
    Post(bar, &BarGraph::SetDeviceName, std::string("posted"));
    Post(bar, &BarGraph::SetValue1, 7.5);
  }).join();
  EXPECT_EQ(refused, RPC_E_WRONG_THREAD);
  // The posts wait for this call on the owning thread, which applies both and returns their
  // number.
  EXPECT_EQ(RunPosted(), 2u);
  EXPECT_EQ(bar.DeviceName(), "posted");
  EXPECT_EQ(bar.Value1(), 7.5);
}

}  // namespace
