// The readout control through its COM interfaces: dispatch rows, the set
// flags, the off-screen composition through its window, the placeholder,
// and persistence in both forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/readout/readout_ctrl.h"
#include "tests/core/canvas.h"
#include "tests/platform/framework/test_objects.h"

namespace kiv {
namespace {

using kivtest::AmbientSite;
using kivtest::Make;
using kivtest::MemoryBag;
using kivtest::MemoryStream;
using test::Canvas;

// Each test gets a new readout with a site and default state, writes properties by name as a host
// would, and then looks at the result through View(), a drawing or a saved copy. Drawing goes
// through IViewObject::Draw, which gathers two records: the log of the canvas passed in and the
// global log of the contexts the control creates. Without a window the picture lands on the
// canvas; after Activate it is composed in memory and copied to the window. The site must be set
// before InitNew and activation, and TearDown undoes it all in reverse.
class ReadoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control_ = new CKivReadoutTplCtrl();
    // With a true answer the control draws its real picture; a false one gives the grey
    // placeholder.
    site_->AnswerBool(true);
    ASSERT_EQ(Ole()->SetClientSite(site_.get()), S_OK);
    ASSERT_EQ(static_cast<IPersistStreamInit*>(control_)->InitNew(), S_OK);
  }
  void TearDown() override {
    // Closing ends any in-place activation while site and host window still exist. The site is
    // dropped next, then the test's own reference, and the host window goes last.
    Ole()->Close(0);
    Ole()->SetClientSite(nullptr);
    control_->Release();
    if (top_) DestroyWindow(top_);
  }

  IOleObject* Ole() { return static_cast<IOleObject*>(control_); }
  IViewObject* View() { return static_cast<IViewObject*>(control_); }

  // In-place activation as a child window at r of a host window.
  void Activate(const RECT& r) {
    top_ = CreateTopLevelWindow(240, 320);
    // A failing ASSERT in a helper leaves only the helper, so the calling test would carry on.
    ASSERT_EQ(Ole()->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_.get(), 0, top_, &r), S_OK);
    ASSERT_NE(control_->GetHwnd(), nullptr);
  }

  HRESULT PutDouble(const char16_t* name, double d) { return kivtest::Put(control_, name, kivtest::R8(d)); }
  HRESULT PutShort(const char16_t* name, SHORT v) { return kivtest::Put(control_, name, kivtest::I2(v)); }
  HRESULT PutString(const char16_t* name, const char16_t* v) {
    return kivtest::Put(control_, name, kivtest::Str(v));
  }

  // IViewObject::Draw into canvas with bounds r; the drawing log of every
  // context the control makes meanwhile (its window and memory contexts) is
  // gathered as well.
  std::vector<nlohmann::json> Draw(Canvas& canvas, const RECTL& r) {
    std::vector<nlohmann::json> log;
    // The callback holds a reference to the local `log`, so it has to be removed before this
    // function returns.
    SetGlobalDrawingLog([&](const std::string& line) { log.push_back(nlohmann::json::parse(line)); });
    // The check is an EXPECT so that a failed draw still reaches the line that removes the
    // callback. The -1 asks for the whole object.
    EXPECT_EQ(View()->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc(), &r, nullptr,
                           nullptr, 0),
              S_OK);
    SetGlobalDrawingLog({});
    return log;
  }

  CKivReadoutTplCtrl* control_ = nullptr;
  ComPtr<AmbientSite> site_ = Make<AmbientSite>();
  HWND top_ = nullptr;
};

// The readout's nine own properties take the ids 24 to 32 in this order, so Value1 is 24 + 4 = 28
// and Selected is 32. Callers may address properties by these numbers, so inserting or reordering
// rows would break them.
TEST_F(ReadoutTest, DispatchRowsByPosition) {
  const std::vector<std::u16string> own = {u"DeviceName", u"FontType", u"DecimalPlaces", u"Units",
                                           u"Value1", u"Value2", u"HighAlarm", u"LowAlarm", u"Selected"};
  const DispatchMap& map = CKivReadoutTplCtrl::DispatchTable();
  ASSERT_EQ(map.entries.size(), 32u);
  for (std::size_t i = 0; i < own.size(); ++i) {
    const DispEntry* e = map.Find(DISPID(24 + i));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, own[i]);
  }
  EXPECT_EQ(map.Find(28)->type.vt, VT_R8);
  EXPECT_EQ(map.Find(25)->type.vt, VT_I2);
}

TEST_F(ReadoutTest, NewReadoutShowsOnlyThePanelUntilValue1IsWritten) {
  const ReadoutView fresh = control_->View();
  EXPECT_EQ(fresh.fontType, 3);
  EXPECT_EQ(fresh.decimalPlaces, 0);
  EXPECT_FALSE(fresh.value1Set);
  EXPECT_FALSE(fresh.value2Set);

  // Without a window the picture goes straight into the given context.
  Canvas canvas(100, 120);
  Draw(canvas, RECTL{0, 0, 100, 120});
  EXPECT_EQ(canvas.Ops("DrawText").size(), 2u);  // the two title lines
  EXPECT_TRUE(canvas.Ops("BitBlt").empty());
  // Cyan as a COLORREF, where blue and green are the upper two of the three colour bytes.
  EXPECT_EQ(canvas.at(50, 70), 0x00FFFF00u);

  ASSERT_EQ(PutDouble(u"Value1", 3.14159), S_OK);
  ASSERT_EQ(PutShort(u"DecimalPlaces", 2), S_OK);
  Canvas after(100, 120);
  Draw(after, RECTL{0, 0, 100, 120});
  // No units were written, so the value is the last text drawn: 3.14159 with two decimals.
  EXPECT_EQ(after.Texts().back(), "3.14");
}

// The flags record that a value was written at some time. Neither InitNew nor Load takes that back
// on the same control.
TEST_F(ReadoutTest, SetFlagsSurviveResetAndLoad) {
  ASSERT_EQ(PutDouble(u"Value1", 1), S_OK);
  ASSERT_EQ(PutDouble(u"Value2", 2), S_OK);
  ComPtr<MemoryStream> stream = Make<MemoryStream>();
  ASSERT_EQ(static_cast<IPersistStreamInit*>(control_)->Save(stream.get(), TRUE), S_OK);
  ASSERT_EQ(static_cast<IPersistStreamInit*>(control_)->InitNew(), S_OK);
  EXPECT_TRUE(control_->View().value1Set);
  stream->Rewind();
  ASSERT_EQ(static_cast<IPersistStreamInit*>(control_)->Load(stream.get()), S_OK);
  EXPECT_TRUE(control_->View().value1Set);
  EXPECT_TRUE(control_->View().value2Set);
}

TEST_F(ReadoutTest, OffscreenCompositionThroughTheControlWindow) {
  Activate(RECT{0, 0, 100, 120});
  ASSERT_EQ(PutDouble(u"Value1", 12345.678), S_OK);
  ASSERT_EQ(PutShort(u"DecimalPlaces", 2), S_OK);
  ASSERT_EQ(PutString(u"Units", u"mA"), S_OK);

  Canvas given(100, 120);
  const std::vector<nlohmann::json> log = Draw(given, RECTL{0, 0, 100, 120});
  // The given context is not drawn on: everything goes through memory,
  // then one copy to the window.
  EXPECT_TRUE(given.log().empty());
  // Needed before log.back() below, which is undefined on an empty vector.
  ASSERT_FALSE(log.empty());
  // Covers every entry but the last, which is the copy to the window.
  for (std::size_t i = 0; i + 1 < log.size(); ++i) EXPECT_EQ(log[i]["target"], "memory") << i;
  const nlohmann::json& blit = log.back();
  EXPECT_EQ(blit["op"], "BitBlt");
  EXPECT_EQ(blit["target"], "window");
  EXPECT_EQ(blit["to"], (std::vector<LONG>{0, 0, 100, 120}));
  EXPECT_EQ(blit["from"], (std::vector<LONG>{0, 0}));
  EXPECT_EQ(blit["rop"], "SRCCOPY");

  std::vector<std::string> texts;
  for (const auto& line : log)
    if (line["op"] == "DrawText") texts.push_back(line["text"]);
  // The two empty texts are the title lines of a control without a DeviceName. The value 12345.678
  // with two decimals appears as "12345", and the units follow as a text of their own.
  EXPECT_EQ(texts, (std::vector<std::string>{"", "", "12345", "mA"}));

  // The window's pixels hold the picture: the cyan body.
  const PixelBuffer* surface = GetWindowSurface(control_->GetHwnd());
  ASSERT_NE(surface, nullptr);
  // The pixel at column 10, row 90. The surface keeps blue in the lowest byte, so cyan reads
  // 0x0000FFFF here and 0x00FFFF00 as a COLORREF. The mask ignores the top byte.
  EXPECT_EQ(surface->pixels[std::size_t(90 * surface->width + 10)] & 0x00FFFFFF, 0x0000FFFFu);
}

TEST_F(ReadoutTest, AlarmsRedrawButChangeNothingVisible) {
  Canvas before(100, 120);
  ASSERT_EQ(PutDouble(u"Value1", 7), S_OK);
  Draw(before, RECTL{0, 0, 100, 120});
  // Discards the invalidations caused so far, so the count below covers just the two alarm writes.
  control_->TakeInvalidateCount();

  // The limits are crossed on purpose: 7 is above this high alarm and below the low alarm that
  // follows, so any effect of an alarm on the picture would show.
  ASSERT_EQ(PutDouble(u"HighAlarm", -1e300), S_OK);
  ASSERT_EQ(PutDouble(u"LowAlarm", 1e300), S_OK);
  EXPECT_EQ(control_->TakeInvalidateCount(), 2);
  EXPECT_TRUE(control_->IsModified());

  Canvas after(100, 120);
  Draw(after, RECTL{0, 0, 100, 120});
  EXPECT_EQ(before.pixels().pixels, after.pixels().pixels);
}

TEST_F(ReadoutTest, AmbientFalseDrawsGreyIntoTheGivenContextOnly) {
  Activate(RECT{0, 0, 100, 120});
  // Changed after activation but before the first draw, so the grey picture shows that activation
  // had not already settled the answer.
  site_->AnswerBool(false);
  ASSERT_EQ(PutDouble(u"Value1", 7), S_OK);
  Canvas given(100, 120);
  const std::vector<nlohmann::json> log = Draw(given, RECTL{0, 0, 100, 120});
  // Although the control has a window, the placeholder is a single fill on the caller's context,
  // with no off-screen bitmap.
  EXPECT_EQ(given.OpNames(), std::vector<std::string>{"FillRect"});
  EXPECT_EQ(given.Ops("FillRect").at(0)["color"], "0x00808080");
  for (const auto& line : log) EXPECT_NE(line["target"], "memory");
  // The answer stays: a later true is not asked for.
  site_->AnswerBool(true);
  // Taken after the site has changed its answer; an equal count after the next draw means that the
  // control kept the first one.
  const int asked = site_->queries();
  Canvas again(100, 120);
  Draw(again, RECTL{0, 0, 100, 120});
  EXPECT_EQ(site_->queries(), asked);
  EXPECT_EQ(again.at(50, 50), 0x00808080u);
}

TEST_F(ReadoutTest, PersistenceRoundTripsInBothForms) {
  ASSERT_EQ(PutString(u"DeviceName", u"Tank 1\nLevel"), S_OK);
  ASSERT_EQ(PutString(u"Units", u"kPa"), S_OK);
  ASSERT_EQ(PutShort(u"DecimalPlaces", 4), S_OK);
  // A new readout has font type 3 and no decimal places, so the 0 here and the 4 above can only
  // reach the copy by being loaded.
  ASSERT_EQ(PutShort(u"FontType", 0), S_OK);
  ASSERT_EQ(PutShort(u"Selected", 1), S_OK);
  ASSERT_EQ(PutDouble(u"Value1", 5), S_OK);

  ComPtr<MemoryBag> bag = Make<MemoryBag>();
  ASSERT_EQ(static_cast<IPersistPropertyBag*>(control_)->Save(bag.get(), TRUE, TRUE), S_OK);
  const std::vector<std::u16string>& names = bag->Names();
  // The readout's own entries close the list, "Selected" last.
  ASSERT_GE(names.size(), 5u);
  // The order matters for the stream form: with Selected last, a stream that ends early loses only
  // that entry.
  EXPECT_EQ(std::vector<std::u16string>(names.end() - 5, names.end()),
            (std::vector<std::u16string>{u"DeviceName", u"Units", u"DecimalPlaces", u"FontType",
                                         u"Selected"}));
  EXPECT_EQ(std::count(names.begin(), names.end(), u"Value1"), 0);

  ComPtr<MemoryStream> stream = Make<MemoryStream>();
  ASSERT_EQ(static_cast<IPersistStreamInit*>(control_)->Save(stream.get(), TRUE), S_OK);

  // Form 0 loads from the property bag, form 1 from the stream; both must give the same view.
  for (int form = 0; form < 2; ++form) {
    CKivReadoutTplCtrl* copy = new CKivReadoutTplCtrl();
    stream->Rewind();
    const HRESULT hr = form == 0 ? static_cast<IPersistPropertyBag*>(copy)->Load(bag.get(), nullptr)
                                 : static_cast<IPersistStreamInit*>(copy)->Load(stream.get());
    ASSERT_EQ(hr, S_OK) << form;
    const ReadoutView view = copy->View();
    EXPECT_EQ(view.deviceName, u"Tank 1\nLevel") << form;
    EXPECT_EQ(view.units, u"kPa") << form;
    EXPECT_EQ(view.decimalPlaces, 4) << form;
    EXPECT_EQ(view.fontType, 0) << form;
    EXPECT_TRUE(view.selected) << form;
    EXPECT_FALSE(view.value1Set) << form;  // live values are not stored
    copy->Release();
  }
}

TEST_F(ReadoutTest, StreamEndingBeforeSelectedLoadsTheRest) {
  ASSERT_EQ(PutString(u"Units", u"V"), S_OK);
  ASSERT_EQ(PutShort(u"FontType", 2), S_OK);
  ComPtr<MemoryStream> stream = Make<MemoryStream>();
  ASSERT_EQ(static_cast<IPersistStreamInit*>(control_)->Save(stream.get(), TRUE), S_OK);
  stream->bytes().resize(stream->bytes().size() - 2);  // "Selected" is the last 16-bit entry
  stream->Rewind();

  CKivReadoutTplCtrl* copy = new CKivReadoutTplCtrl();
  ASSERT_EQ(PutShort(u"Selected", 0), S_OK);
  // Addressed by its dispatch id, 24 + 8 = 32. The flag is set before loading, so a load that
  // reset it would be noticed.
  ASSERT_EQ(kivtest::Put(copy, 32, kivtest::I2(5)), S_OK);  // Selected
  // The missing last entry is no error: the load succeeds and the entries before it are applied.
  ASSERT_EQ(static_cast<IPersistStreamInit*>(copy)->Load(stream.get()), S_OK);
  EXPECT_EQ(copy->View().units, u"V");
  EXPECT_EQ(copy->View().fontType, 2);
  EXPECT_TRUE(copy->View().selected);  // kept from before the load
  copy->Release();
}

// The guard lets short stored configurations load; it does not hide a
// save that could not write "Selected".
TEST_F(ReadoutTest, ASaveThatCannotWriteSelectedFails) {
  ComPtr<MemoryBag> bag = Make<MemoryBag>();
  // Wraps `bag` and refuses only the named entry; the others are passed on.
  ComPtr<kivtest::FailingBag> failing = Make<kivtest::FailingBag>(bag, u"Selected");
  EXPECT_EQ(static_cast<IPersistPropertyBag*>(control_)->Save(failing.get(), TRUE, TRUE), STG_E_MEDIUMFULL);
  // Everything before Selected was written, and FontType is the entry just before it.
  EXPECT_EQ(bag->Names().back(), u"FontType");
}

}  // namespace
}  // namespace kiv
