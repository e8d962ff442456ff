// The bar graph control across its COM boundary: dispatch rows and their
// change handlers, persisted entries (bag and stream, with the stored tag
// binding and configurations that end early), and the placeholder drawing.
#include "controls/bargraph/bargraph_ctrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/framework/test_objects.h"

namespace kiv {
namespace {

// ---- fixtures: a control made new, with the shared memory bag, stream and
// ambient site of the framework tests ---------------------------------------------------

using kivtest::AmbientSite;
using kivtest::Make;
using kivtest::MemoryBag;
using kivtest::MemoryStream;

// The control with its modified flag and draw entry reachable from a test.
class TestBarGraph : public CKivBarGraphTplCtrl {
 public:
  using COleControl::SetModifiedFlag;
  using CKivBarGraphTplCtrl::OnDraw;
};

// A bar graph made new, as a host makes one (InitNew runs the reset).
class BarGraph {
 public:
  // The new object starts with one reference, which this wrapper owns until its destructor. The
  // final Clean drops whatever InitNew marked or invalidated, so a test sees only the effects of
  // its own writes.
  BarGraph() : ctrl_(new TestBarGraph) {
    EXPECT_EQ(ctrl_->InitNew(), S_OK);
    Clean();
  }
  // The control is a counted COM object, so the wrapper gives back its reference instead of
  // deleting it.
  ~BarGraph() { ctrl_->Release(); }
  // A copy would hold the same pointer without a reference of its own, and the control would be
  // released twice.
  BarGraph(const BarGraph&) = delete;
  BarGraph& operator=(const BarGraph&) = delete;

  // Constness covers only the pointer, so a const BarGraph can still be written, loaded and drawn
  // through these operators.
  TestBarGraph* operator->() const { return ctrl_; }
  TestBarGraph& operator*() const { return *ctrl_; }

  // Looks the name up through GetIDsOfNames, as a script host would, rather than in the map
  // directly. A name that isn't found fails the test but does not stop it.
  DISPID Id(const std::u16string& name) const {
    // The COM signature takes non-const strings although the lookup only reads them, hence the
    // cast.
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name.c_str())};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(ctrl_->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK) << "no property";
    return id;
  }
  // Writes and frees the value.
  HRESULT Put(const std::u16string& name, VARIANT v) const { return kivtest::Put(ctrl_, name.c_str(), v); }
  void PutDouble(const std::u16string& name, double d) const { EXPECT_EQ(Put(name, kivtest::R8(d)), S_OK); }
  void PutString(const std::u16string& name, const std::u16string& s) const {
    EXPECT_EQ(Put(name, kivtest::Str(s.c_str())), S_OK);
  }
  void PutShort(const std::u16string& name, SHORT s) const { EXPECT_EQ(Put(name, kivtest::I2(s)), S_OK); }
  // The property as text (VariantChangeType to VT_BSTR).
  std::u16string Get(const std::u16string& name) const {
    VARIANT result;
    EXPECT_EQ(kivtest::GetProperty(ctrl_, Id(name), &result), S_OK);
    VARIANT text;
    VariantInit(&text);
    EXPECT_EQ(VariantChangeType(&text, &result, 0, VT_BSTR), S_OK);
    // The length comes from the BSTR itself, so a null character inside the text would not cut it
    // short.
    std::u16string out(text.bstrVal, SysStringLen(text.bstrVal));
    VariantClear(&text);
    VariantClear(&result);
    return out;
  }
  // Every readable property as name=text, in DISPID order.
  std::vector<std::u16string> Dump() const {
    // Two dumps compare equal only if every property reads the same, which lets a test prove that
    // nothing changed without naming the fields.
    std::vector<std::u16string> out;
    for (const DispEntry& e : ctrl_->GetDispatchMap().entries) out.push_back(e.name + u"=" + Get(e.name));
    return out;
  }
  // Clears the modified flag and the redraw count.
  void Clean() const {
    ctrl_->SetModifiedFlag(FALSE);
    // Taking the count also resets it to zero, so the returned value can be dropped here.
    ctrl_->TakeInvalidateCount();
  }

 private:
  TestBarGraph* ctrl_;
};

// Comparing UTF-8 strings makes a failed expectation print readable text instead of a list of
// char16_t codes.
std::string U8(const std::u16string& s) { return CString(s).ToUtf8(); }

// ---- dispatch interface ------------------------------------------------------------------

TEST(BarGraphDispatch, OwnRowsFollowTheBlockByPosition) {
  const DispatchMap& map = CKivBarGraphTplCtrl::DispatchTable();
  ASSERT_EQ(map.Validate(), S_OK);
  // Five buttons with four properties each fill ids 1 to 20, so button 5's ForeColor must land on
  // 20. The rows after the block depend on its length: a row added or lost there would shift ids
  // that containers may already have bound.
  const std::vector<std::pair<DISPID, std::u16string>> rows = {
      {1, u"ControlButton1Label"}, {2, u"ControlButton1Tag"}, {20, u"ControlButton5ForeColor"},
      {23, u"ControlType"},        {24, u"DeviceName"},       {25, u"Units"},
      {26, u"Value1"},             {27, u"Value2"},           {28, u"HighAlarm"},
      {29, u"LowAlarm"},           {30, u"MaxCalibration"},   {31, u"MinCalibration"},
      {32, u"Selected"}};
  for (const auto& [id, name] : rows) {
    // The assertion ends the test on a missing id, because the next line reads through the
    // pointer.
    const DispEntry* e = map.Find(id);
    ASSERT_NE(e, nullptr) << id;
    EXPECT_EQ(U8(e->name), U8(name)) << id;
  }
  EXPECT_EQ(map.entries.size(), 32u);
  EXPECT_EQ(map.Find(26)->type.vt, VT_R8);
  EXPECT_EQ(map.Find(25)->type.vt, VT_BSTR);
  EXPECT_EQ(map.Find(32)->type.vt, VT_I2);
}

TEST(BarGraphDispatch, NewControlReadsItsInitialValues) {
  const BarGraph bar;
  // Values are compared as converted text: the colour 0xFFFFFF reads as 16777215, and a double of
  // zero as plain 0. The initial calibration range is 0 to 100.
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"ControlButton3Label", u""}, {u"ControlButton2BackColor", u"0"},
      {u"ControlButton2ForeColor", u"16777215"}, {u"ControlType", u"0"}, {u"DeviceName", u""},
      {u"Units", u""}, {u"Value1", u"0"}, {u"Value2", u"0"}, {u"HighAlarm", u"0"},
      {u"LowAlarm", u"0"}, {u"MaxCalibration", u"100"}, {u"MinCalibration", u"0"},
      {u"Selected", u"0"}};
  for (const auto& [name, value] : expected) EXPECT_EQ(U8(bar.Get(name)), U8(value)) << U8(name);
  // A value of 0 alone can't tell an untouched property from one written as 0; these flags can.
  EXPECT_FALSE(bar->Value1Set());
  EXPECT_FALSE(bar->Value2Set());
  EXPECT_FALSE(bar->HighAlarmSet());
  EXPECT_FALSE(bar->LowAlarmSet());
}

// Each write, twice with the same value: marked modified both times;
// redrawn each time except for the command settings.
TEST(BarGraphDispatch, EveryWriteMarksModifiedAndAllButTheBlockRedraw) {
  // The bool says whether a write to that property must cause a redraw.
  const std::vector<std::pair<std::u16string, bool>> cases = {
      {u"ControlButton3Label", false}, {u"ControlButton5Tag", false}, {u"ControlType", false},
      {u"ControlNumericTarget", false}, {u"DeviceName", true}, {u"Units", true},
      {u"Value1", true}, {u"Value2", true}, {u"HighAlarm", true}, {u"LowAlarm", true},
      {u"MaxCalibration", true}, {u"MinCalibration", true}, {u"Selected", true}};
  for (const auto& [name, redraws] : cases) {
    const BarGraph bar;
    // Writing back the text just read leaves the value as it was, so the test shows that the
    // handlers run without comparing old and new.
    const std::u16string before = bar.Get(name);
    for (int i = 0; i < 2; ++i) {
      // The value goes in as a string whatever the property's type, so the numeric rows also rely
      // on dispatch converting it, such as "100" to a double for MaxCalibration.
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_BSTR;
      // Put frees the variant, so each pass needs a string of its own.
      v.bstrVal = SysAllocStringLen(before.data(), UINT(before.size()));
      ASSERT_EQ(bar.Put(name, v), S_OK) << U8(name);
      EXPECT_TRUE(bar->IsModified()) << U8(name) << " write " << i;
      EXPECT_EQ(bar->TakeInvalidateCount(), redraws ? 1 : 0) << U8(name) << " write " << i;
      // Without this reset the second pass would find the flag still set from the first and prove
      // nothing.
      bar->SetModifiedFlag(FALSE);
    }
  }
}

TEST(BarGraphDispatch, LiveValueWritesSetTheirFlagOnly) {
  const std::vector<std::pair<std::u16string, bool (CKivBarGraphTplCtrl::*)() const>> cases = {
      {u"Value1", &CKivBarGraphTplCtrl::Value1Set},
      {u"Value2", &CKivBarGraphTplCtrl::Value2Set},
      {u"HighAlarm", &CKivBarGraphTplCtrl::HighAlarmSet},
      {u"LowAlarm", &CKivBarGraphTplCtrl::LowAlarmSet}};
  const std::vector<bool (CKivBarGraphTplCtrl::*)() const> all = {
      &CKivBarGraphTplCtrl::Value1Set, &CKivBarGraphTplCtrl::Value2Set,
      &CKivBarGraphTplCtrl::HighAlarmSet, &CKivBarGraphTplCtrl::LowAlarmSet};
  for (const auto& [name, flag] : cases) {
    const BarGraph bar;
    bar.PutDouble(name, 0.0);  // the value it already had still counts as given
    // Exactly one flag may be set: after a write to Value2, Value2Set must be true and the other
    // three false.
    for (const auto other : all) EXPECT_EQ(((*bar).*other)(), other == flag) << U8(name);
    EXPECT_EQ(U8(bar.Get(name)), "0");
  }
}

// ---- persistence ------------------------------------------------------------------------

// A configured bar graph with live values and every tag different.
void Configure(const BarGraph& bar) {
  // These values differ from those of a new control, so an entry that is lost on the way shows up
  // in a comparison.
  bar.PutShort(u"ControlType", 1);
  for (int i = 1; i <= 5; ++i) {
    const std::u16string n = CString::FromUtf8(std::to_string(i)).str();
    bar.PutString(u"ControlButton" + n + u"Label", u"label " + n);
    bar.PutString(u"ControlButton" + n + u"Tag", u"tag " + n);
  }
  bar.PutString(u"ControlNumericExpression", u"x*2");
  // The line break checks that control characters survive storing.
  bar.PutString(u"DeviceName", u"Tank 1\r\nLevel");
  bar.PutString(u"Units", u"kPa abs.");
  // Both numbers are exact in binary, so they come back as the same text after a round trip.
  bar.PutDouble(u"MaxCalibration", 250.5);
  bar.PutDouble(u"MinCalibration", -0.125);
  bar.PutShort(u"Selected", 1);
  bar.PutDouble(u"Value1", 42.5);
}

TEST(BarGraphPersistence, BagStoresItsEntriesInOrderWithTheStoredTagBinding) {
  const BarGraph bar;
  Configure(bar);
  const auto bag = Make<MemoryBag>();
  // The last argument asks for all properties, so entries still at their defaults, such as the
  // button colours, are written too.
  ASSERT_EQ(bar->Save(bag.get(), TRUE, TRUE), S_OK);
  std::vector<std::string> names;
  for (const auto& n : bag->Names()) names.push_back(U8(n));
  const std::vector<std::string> expected = {
      "_Version", "_ExtentX", "_ExtentY", "ControlType", "ControlNumericExpression",
      "ControlNumericTarget", "ControlButton1Label", "ControlButton2Label", "ControlButton3Label",
      "ControlButton4Label", "ControlButton5Label", "ControlButton1Tag", "ControlButton2Tag",
      "ControlButton3Tag", "ControlButton4Tag", "ControlButton5Tag", "ControlButton1BackColor",
      "ControlButton2BackColor", "ControlButton3BackColor", "ControlButton4BackColor",
      "ControlButton5BackColor", "ControlButton1ForeColor", "ControlButton2ForeColor",
      "ControlButton3ForeColor", "ControlButton4ForeColor", "ControlButton5ForeColor", "DeviceName",
      "Units", "MaxCalibration", "MinCalibration", "Selected"};
  EXPECT_EQ(names, expected);
  // Stored files hold button 4's tag first and buttons 1 to 3 one entry later.
  EXPECT_EQ(U8(*bag->Value(u"ControlButton1Tag")), "tag 4");
  EXPECT_EQ(U8(*bag->Value(u"ControlButton2Tag")), "tag 1");
  EXPECT_EQ(U8(*bag->Value(u"ControlButton3Tag")), "tag 2");
  EXPECT_EQ(U8(*bag->Value(u"ControlButton4Tag")), "tag 3");
  EXPECT_EQ(U8(*bag->Value(u"ControlButton5Tag")), "tag 5");
  EXPECT_EQ((bag->Value(u"Value1") ? 1u : 0u), 0u);  // live values are not stored
}

TEST(BarGraphPersistence, RoundTripsInBothFormats) {
  const BarGraph original;
  Configure(original);
  const auto bag = Make<MemoryBag>();
  ASSERT_EQ(original->Save(bag.get(), TRUE, TRUE), S_OK);
  const auto stream = Make<MemoryStream>();
  ASSERT_EQ(original->Save(stream.get(), TRUE), S_OK);

  // Live values and their flags stay behind: compare everything else.
  auto configuration = [](const BarGraph& b) {
    // Value1 is the only live value Configure writes, so dropping its line is enough for the two
    // dumps to match.
    std::vector<std::u16string> d = b.Dump();
    std::erase_if(d, [](const std::u16string& line) { return line.starts_with(u"Value1="); });
    return d;
  };
  {
    const BarGraph copy;
    ASSERT_EQ(copy->Load(bag.get(), nullptr), S_OK);
    EXPECT_EQ(configuration(copy), configuration(original));
    // The bag's ControlButton1Tag entry holds "tag 4", so reading "tag 1" here shows that loading
    // undoes the shift made by saving.
    EXPECT_EQ(U8(copy.Get(u"ControlButton1Tag")), "tag 1");
    EXPECT_EQ(U8(copy.Get(u"ControlButton4Tag")), "tag 4");
  }
  {
    const BarGraph copy;
    // Saving left the stream position at the end of the data, so it must go back to the start
    // before loading.
    stream->Rewind();
    ASSERT_EQ(copy->Load(stream.get()), S_OK);
    EXPECT_EQ(configuration(copy), configuration(original));
    EXPECT_EQ(U8(copy.Get(u"ControlButton1Tag")), "tag 1");
  }
}

TEST(BarGraphPersistence, BagWithoutEntriesTakesDefaultsOrKeepsFields) {
  const BarGraph source;
  Configure(source);
  const auto bag = Make<MemoryBag>();
  ASSERT_EQ(source->Save(bag.get(), TRUE, TRUE), S_OK);
  for (const char16_t* name : {u"ControlType", u"MaxCalibration", u"MinCalibration",
                               u"ControlButton2ForeColor", u"Units", u"Selected"}) {
    bag->Remove(name);
  }
  const BarGraph bar;
  // These values differ both from the source's and from a new control's, except Selected, which
  // matches the source but has lost its entry. What each reads after the load therefore tells a
  // kept field from a default.
  bar.PutShort(u"ControlType", 2);
  bar.PutDouble(u"MaxCalibration", 7);
  bar.PutString(u"Units", u"m");
  bar.PutShort(u"Selected", 1);
  ASSERT_EQ(bar->Load(bag.get(), nullptr), S_OK);
  EXPECT_EQ(U8(bar.Get(u"ControlType")), "2");        // no default: kept
  EXPECT_EQ(U8(bar.Get(u"MaxCalibration")), "7");     // no default: kept
  EXPECT_EQ(U8(bar.Get(u"MinCalibration")), "0");     // no default: kept
  EXPECT_EQ(U8(bar.Get(u"ControlButton2ForeColor")), "16777215");
  EXPECT_EQ(U8(bar.Get(u"Units")), "");
  EXPECT_EQ(U8(bar.Get(u"Selected")), "0");           // default
  EXPECT_EQ(U8(bar.Get(u"DeviceName")), "Tank 1\r\nLevel");
}

TEST(BarGraphPersistence, StreamEndingBeforeSelectedLoadsAndKeepsIt) {
  const BarGraph source;
  Configure(source);
  // Selected is 0 in the source and 1 in the target, so a 1 after loading can only be the target's
  // own value.
  source.PutShort(u"Selected", 0);
  const auto stream = Make<MemoryStream>();
  ASSERT_EQ(source->Save(stream.get(), TRUE), S_OK);
  stream->bytes().resize(stream->bytes().size() - sizeof(SHORT));  // "Selected" is the last entry

  const BarGraph bar;
  bar.PutShort(u"Selected", 1);
  stream->Rewind();
  ASSERT_EQ(bar->Load(stream.get()), S_OK);
  EXPECT_EQ(U8(bar.Get(u"Selected")), "1");
  // The entries ahead of the cut are still applied.
  EXPECT_EQ(U8(bar.Get(u"MinCalibration")), "-0.125");
  EXPECT_EQ(U8(bar.Get(u"ControlButton2Tag")), "tag 2");
}

// MinCalibration is an 8-byte double. Removing the 2 bytes of Selected and 4 more leaves half of
// it, so the read fails partway through an entry.
TEST(BarGraphPersistence, StreamEndingEarlierFailsAndKeepsTheControl) {
  const BarGraph source;
  Configure(source);
  const auto stream = Make<MemoryStream>();
  ASSERT_EQ(source->Save(stream.get(), TRUE), S_OK);
  // Cut inside "MinCalibration", outside the guarded block.
  stream->bytes().resize(stream->bytes().size() - sizeof(SHORT) - 4);

  const BarGraph bar;
  bar.PutString(u"Units", u"m");
  // Units is stored ahead of the cut and could be read whole, yet the control must still show "m":
  // a failed load applies none of what it has read.
  const std::vector<std::u16string> before = bar.Dump();
  stream->Rewind();
  EXPECT_TRUE(FAILED(bar->Load(stream.get())));
  EXPECT_EQ(bar.Dump(), before);
}

TEST(BarGraphPersistence, LoadingKeepsTheSetFlagsOfARunningControl) {
  const BarGraph source;
  const auto bag = Make<MemoryBag>();
  ASSERT_EQ(source->Save(bag.get(), TRUE, TRUE), S_OK);
  const BarGraph bar;
  bar.PutDouble(u"Value1", 5);
  ASSERT_EQ(bar->Load(bag.get(), nullptr), S_OK);
  // Neither the load nor a second InitNew may clear a live value or its flag.
  ASSERT_EQ(bar->InitNew(), S_OK);
  EXPECT_TRUE(bar->Value1Set());
  EXPECT_EQ(U8(bar.Get(u"Value1")), "5");
}

// ---- class information and drawing -----------------------------------------------------

TEST(BarGraphControl, ListsItsPageThenTheCommandSettingsPage) {
  const BarGraph bar;
  CAUUID pages{};
  ASSERT_EQ(bar->GetPages(&pages), S_OK);
  // Checked before the elements are indexed below.
  ASSERT_EQ(pages.cElems, 2u);
  EXPECT_TRUE(pages.pElems[0] == CLSID_BarGraphPropPage);
  EXPECT_TRUE(pages.pElems[1] == CLSID_CommandPropPage);
  // The page array is task memory that belongs to the caller once GetPages succeeds.
  CoTaskMemFree(pages.pElems);
}

TEST(BarGraphControl, WithoutAHostAnswerOnlyThePlaceholderIsDrawn) {
  const BarGraph bar;
  bar.PutDouble(u"Value1", 50);
  HDC dc = CreateDIBContext(100, 200);
  std::vector<std::string> log;
  // The callback writes to a local vector, so it is detached from the context right after the
  // drawing.
  SetDrawingLog(dc, [&](const std::string& line) { log.push_back(line); });
  bar->OnDraw(dc, CRect(0, 0, 100, 200), CRect(0, 0, 100, 200));
  SetDrawingLog(dc, {});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("\"color\":\"0x00808080\""), std::string::npos) << log[0];
  // With its picture drawn, a value of 50 would show bar and scale; a grey pixel well inside the
  // bounds shows the placeholder instead.
  EXPECT_EQ(GetPixel(dc, 60, 150), 0x00808080u);
  EXPECT_EQ(bar->AmbientCache(), 0);  // the unanswered query stays cached
  DeleteDC(dc);
}

TEST(BarGraphControl, DrawsItsPictureAtTheBoundsItIsGiven) {
  // Through IViewObject::Draw at an offset, as a container prints or
  // composes a control; a true answer is asked for again at every drawing.
  const BarGraph bar;
  const auto site = Make<AmbientSite>();
  site->SetAnswer(kivtest::BoolOf(VARIANT_TRUE));
  ASSERT_EQ(bar->SetClientSite(site.get()), S_OK);
  bar.PutDouble(u"Value1", 50);
  HDC dc = CreateDIBContext(120, 230);
  // The bounds are 100 by 200, the size used in the test above, but offset by (10, 20) in a larger
  // bitmap, so a drawing that ignored the origin would miss the pixels checked below.
  const RECTL bounds{10, 20, 110, 220};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(bar->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr,
                        nullptr, 0),
              S_OK);
  }
  EXPECT_EQ(site->queries(), 2);
  EXPECT_EQ(GetPixel(dc, 62, 88), 0x00000000u);   // bar (62, 88, 102, 184), top left
  // Value1 is 50 on a range of 0 to 100, so half of the bar's 96 rows are filled: 184 - 48 = 136
  // is the top row. The bottom edge is exclusive, which makes 183 the last filled row.
  EXPECT_EQ(GetPixel(dc, 70, 183), 0x0000FF00u);  // fill (70, 136, 86, 184)
  EXPECT_EQ(GetPixel(dc, 70, 136), 0x0000FF00u);
  // One row above the fill the bar is still black, which pins the fill's height to the pixel.
  EXPECT_EQ(GetPixel(dc, 70, 135), 0x00000000u);
  EXPECT_EQ(GetPixel(dc, 104, 100), 0x00FFFF00u);  // the cyan body right of the bar
  // Makes the control let go of the site before the local objects are destroyed.
  bar->SetClientSite(nullptr);
  DeleteDC(dc);
}

}  // namespace
}  // namespace kiv
