// The trend control through its dispatch interface: the irregular DISPIDs
// and the type library's order, initial values, change handlers, the
// write-only live inputs, the methods, the Msg rule, persistence and the
// picture of the current pen.
#include "controls/trend/trend_ctrl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/framework/test_objects.h"

namespace kiv {
namespace {

// Pen value DISPIDs run consecutively from 86, so tests address a pen as kPen1Value + pen - 1: pen
// 3 is 88 and pen 6 is 91.
constexpr DISPID kClock = 94, kTriggerExpression = 93, kMsg = 92, kPen1Value = 86;
// GetPenFlags and GetID are methods, so tests must pass DISPATCH_METHOD to Get for them; the
// default flag reads properties.
constexpr DISPID kGetPenFlags = 95, kGetID = 96, kTriggerType = 25, kCurrentPen = 66;

using kivtest::AmbientSite;
using kivtest::Make;
using kivtest::MemoryBag;
using kivtest::MemoryStream;

// The entry names of a saved bag, in the order they were written.
std::vector<std::string> Names(const MemoryBag& bag) {
  std::vector<std::string> out;
  for (const std::u16string& n : bag.Names()) out.push_back(Utf16ToUtf8(n));
  return out;
}

// Fixture around one control. Construction ends with Clear, so a test starts with no counted
// redraws and an unmodified flag, and what it then reads comes from its own writes.
struct Trend {
  CKivTrendTplCtrl* c = new CKivTrendTplCtrl;
  // Only prepared here. A test that needs a host attaches the site itself with SetClientSite, as
  // the picture test does.
  ComPtr<AmbientSite> site = Make<AmbientSite>();  // answers VT_BOOL true
  Trend() {
    site->SetAnswer(kivtest::BoolOf(VARIANT_TRUE));
    c->InitNew();
    Clear();
  }
  ~Trend() {
    // Runs whether or not a site was attached. The site member is destroyed after this body, so it
    // is still alive while the control lets go of it and is released.
    c->SetClientSite(nullptr);
    c->Release();
  }
  void Clear() {
    // Both calls are made for their side effects: the first restarts the redraw count, the second
    // resets the modified flag through its save.
    c->TakeInvalidateCount();
    (void)Modified();
  }
  // Reading is destructive: a second call without a write in between reports false. Call it once
  // per write to be checked.
  bool Modified() {
    // The flag as the host reads it; cleared by saving in the host, here by hand.
    const bool m = c->IsDirty() == S_OK;
    // TRUE asks the control to clear its dirty flag, FALSE does not ask for every property. The
    // bag is a throwaway that lives just for this statement.
    c->Save(Make<MemoryBag>().get(), TRUE, FALSE);
    return m;
  }
  // Taking the count also restarts it, so each check covers only what happened since the previous
  // one.
  int Redraws() { return c->TakeInvalidateCount(); }

  // Each Put writes and frees the value.
  HRESULT Put(DISPID id, VARIANT v) { return kivtest::Put(c, id, v); }
  HRESULT Put(DISPID id, double d) { return Put(id, kivtest::R8(d)); }
  // Has its own name because an integer passed to Put would select the double overload and reach
  // the control as a floating-point value.
  HRESULT PutShort(DISPID id, SHORT s) { return Put(id, kivtest::I2(s)); }
  HRESULT Put(DISPID id, std::u16string_view s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // Allocating by length keeps embedded nulls and works for a view that has no terminator.
    v.bstrVal = SysAllocStringLen(s.data(), UINT(s.size()));
    return Put(id, v);
  }
  // Callers pass uninitialised locals, hence the VariantInit first. A string result belongs to the
  // caller, who must clear it.
  HRESULT Get(DISPID id, VARIANT* out, WORD flags = DISPATCH_PROPERTYGET) {
    VariantInit(out);
    DISPPARAMS p{nullptr, nullptr, 0, 0};
    return c->Invoke(id, GUID_NULL, 0, flags, &p, out, nullptr, nullptr);
  }
  // Converts in place, so a test can compare numbers without knowing which numeric type the
  // property returns.
  double GetDouble(DISPID id) { VARIANT v; Get(id, &v); VariantChangeType(&v, &v, 0, VT_R8); return v.dblVal; }
  LONG GetLong(DISPID id) { VARIANT v; Get(id, &v); VariantChangeType(&v, &v, 0, VT_I4); return v.lVal; }
  std::u16string Id() {
    VARIANT v;
    EXPECT_EQ(Get(kGetID, &v, DISPATCH_METHOD), S_OK);
    // Copies by the stored length before VariantClear frees the BSTR, which leaves the caller
    // nothing to release.
    std::u16string s(v.bstrVal, SysStringLen(v.bstrVal));
    VariantClear(&v);
    return s;
  }
  // Looks the number up by name, so tests need not repeat the irregular numbering. A name the
  // control does not know fails the test with that name in the message.
  DISPID Dispid(const char16_t* name) {
    DISPID id = 0;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    EXPECT_EQ(c->GetIDsOfNames(GUID_NULL, &n, 1, 0, &id), S_OK) << Utf16ToUtf8(name);
    return id;
  }
};

TEST(TrendDispatch, IrregularDispidsAndTypeLibraryOrder) {
  const DispatchMap& map = CKivTrendTplCtrl::DispatchTable();
  std::string why;
  ASSERT_EQ(map.Validate(&why), S_OK) << why;
  ASSERT_EQ(map.entries.size(), 97u);
  // Each group's first and last row, and every row where the order turns.
  const std::pair<DISPID, const char*> rows[] = {
      {24, "DeviceName"},        {25, "TriggerType"},         {27, "TrendBackColor"},
      {28, "Pen2AlarmColor"},    {29, "Pen2Color"},           {32, "Pen2MaxCalibration"},
      {33, "Pen2MinCalibration"}, {35, "Pen2Units"},          {36, "Pen3AlarmColor"},
      {59, "Pen5Units"},         {60, "Pen6AlarmColor"},      {62, "Pen6MaxCalibration"},
      {65, "Pen6Units"},         {66, "CurrentPen"},          {67, "Pen6HighAlarm"},
      {68, "Pen6LowAlarm"},      {69, "Pen1AlarmColor"},      {73, "Pen1MinCalibration"},
      {74, "Pen1MaxCalibration"}, {76, "Pen1Units"},          {77, "Pen1RefValue"},
      {82, "Pen6RefValue"},      {83, "GridLineColor"},       {85, "GridVerticalLinesSpacing"},
      {86, "Pen1Value"},         {91, "Pen6Value"},           {92, "Msg"},
      {93, "TriggerExpression"}, {94, "Clock"},               {95, "GetPenFlags"},
      {96, "GetID"},             {97, "Selected"},
  };
  for (const auto& [id, name] : rows) {
    // Stops the test on a missing entry, because the next line dereferences the result.
    ASSERT_NE(map.Find(id), nullptr) << id;
    EXPECT_EQ(Utf16ToUtf8(map.Find(id)->name), name) << id;
  }
  // The range covers the six pen values, then Msg, TriggerExpression and Clock.
  for (DISPID id = 86; id <= 94; ++id) EXPECT_EQ(map.Find(id)->access, DispAccess::WriteOnly) << id;

  std::vector<DISPID> declared;
  for (const MemberInfo& m : map.TypeLibMembers()) declared.push_back(m.dispid);
  // The declared order differs from the numeric one: the two methods lead, and the pen values
  // stand between 68 and 69 in an order of their own. The pieces add up to 2 + 68 + 6 + 15 + 6 =
  // 97, each DISPID once, matching the table size checked above.
  std::vector<DISPID> expected{95, 96};
  for (DISPID id = 1; id <= 68; ++id) expected.push_back(id);
  expected.insert(expected.end(), {91, 86, 89, 87, 88, 90});
  for (DISPID id = 69; id <= 83; ++id) expected.push_back(id);
  expected.insert(expected.end(), {92, 93, 94, 84, 85, 97});
  EXPECT_EQ(declared, expected);
}

TEST(TrendControl, InitialValues) {
  Trend t;
  EXPECT_EQ(t.GetLong(kTriggerType), 1);
  EXPECT_EQ(t.GetLong(t.Dispid(u"TrendStyle")), 0);
  EXPECT_EQ(t.GetLong(t.Dispid(u"TrendBackColor")), 0);
  EXPECT_EQ(t.GetLong(kCurrentPen), 1);
  EXPECT_EQ(t.GetLong(t.Dispid(u"GridLineColor")), 0x00808080);
  EXPECT_EQ(t.GetLong(t.Dispid(u"GridHorizontalLines")), 0);
  const char16_t* colors[] = {u"Pen1Color", u"Pen2Color", u"Pen3Color", u"Pen4Color", u"Pen5Color", u"Pen6Color"};
  const LONG expected[] = {0x00FFFFFF, 0x00FF0000, 0x0000FF00, 0x00FFFF00, 0x0000FFFF, 0x00FF00FF};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.GetLong(t.Dispid(colors[i])), expected[i]) << i;
  EXPECT_EQ(t.GetLong(t.Dispid(u"Pen4AlarmColor")), 0x000000FF);
  EXPECT_EQ(t.GetDouble(t.Dispid(u"Pen5MaxCalibration")), 100.0);
  EXPECT_EQ(t.GetDouble(t.Dispid(u"Pen5MinCalibration")), 0.0);
  for (const char16_t* live : {u"Pen1HighAlarm", u"Pen6LowAlarm", u"Pen3RefValue"}) {
    const double v = t.GetDouble(t.Dispid(live));
    // Compared bit by bit because NoValue is a marker: a trip through a narrower type on the way
    // out would turn the gap into an ordinary number.
    EXPECT_EQ(std::memcmp(&v, &NoValue, sizeof v), 0) << Utf16ToUtf8(live);
  }
  VARIANT flags;
  ASSERT_EQ(t.Get(kGetPenFlags, &flags, DISPATCH_METHOD), S_OK);
  EXPECT_EQ(flags.vt, VT_I2);
  // A pen contributes to the flags only with both a name and a value, and a new control has
  // neither for any pen.
  EXPECT_EQ(flags.iVal, 0);
}

TEST(TrendControl, ChangeHandlersRedrawOnlyWhereTheyShould) {
  struct Case {
    const char16_t* name;
    bool redraws;
  };
  // Redrawing depends on the property, not on the pen shown. CurrentPen is 1 in a new control, yet
  // Pen1Color and Pen1MaxCalibration do not redraw while their Pen2 counterparts do.
  const Case cases[] = {
      {u"DeviceName", true},          {u"TrendStyle", true},         {u"TrendBackColor", true},
      {u"CurrentPen", true},          {u"Pen2Color", true},          {u"Pen2MaxCalibration", true},
      {u"Selected", true},            {u"TriggerType", false},       {u"GridLineColor", false},
      {u"GridHorizontalLines", false}, {u"GridVerticalLinesSpacing", false}, {u"Pen1Color", false},
      {u"Pen1MaxCalibration", false}, {u"Pen3MaxCalibration", false}, {u"Pen6Color", false},
      {u"Pen2MinCalibration", false}, {u"Pen2Name", false},          {u"Pen4HighAlarm", false},
      {u"Pen5RefValue", false},       {u"ControlButton3Label", false}, {u"ControlType", false},
  };
  for (const Case& c : cases) {
    Trend t;
    const DISPID id = t.Dispid(c.name);
    for (int write = 0; write < 2; ++write) {  // the same value twice: handled both times
      VARIANT v;
      // Writes back the value just read, so nothing actually changes. A handler that skipped equal
      // values would fail here.
      ASSERT_EQ(t.Get(id, &v), S_OK);
      ASSERT_EQ(t.Put(id, v), S_OK);
      // Modified resets the flag, so the second pass shows that the repeated write has set it
      // again.
      EXPECT_TRUE(t.Modified()) << Utf16ToUtf8(c.name);
      EXPECT_EQ(t.Redraws(), c.redraws ? 1 : 0) << Utf16ToUtf8(c.name);
    }
  }
}

TEST(TrendControl, WriteOnlyInputsRejectReadsAndNeverMarkModified) {
  Trend t;
  for (DISPID id = 86; id <= 94; ++id) {
    VARIANT v;
    EXPECT_EQ(t.Get(id, &v), CTL_E_GETNOTSUPPORTED) << id;
  }
  // A sampling Clock write redraws once; one that takes no sample does nothing.
  EXPECT_EQ(t.Put(kPen1Value, 5.0), S_OK);
  // A new control has trigger type 1, interval 1 and last sample clock 0. Clock 0.5 is below 0 + 1
  // and takes no sample; 1.0 reaches it and does.
  EXPECT_EQ(t.Put(kClock, 0.5), S_OK);
  EXPECT_EQ(t.Redraws(), 0);
  EXPECT_EQ(t.Put(kClock, 1.0), S_OK);
  EXPECT_EQ(t.Redraws(), 1);
  // Covers all the writes above, including the one that sampled: live data must not make the host
  // think there is something to save.
  EXPECT_FALSE(t.Modified());
  EXPECT_EQ(t.c->Samples().History(1).Newest(), 5.0);
  // A clock sample is taken for all pens together, so pen 2, which was never written, records a
  // gap.
  EXPECT_TRUE(IsNoValue(t.c->Samples().History(2).Newest()));
}

TEST(TrendControl, SamplingThroughEachTriggerType) {
  Trend t;
  // Discrete: 0, 1, 1, 0, 1, 3, 2, 3 samples three times.
  t.PutShort(kTriggerType, 2);
  int redraws = 0;
  // A sample needs bit 0 to go from 0 to 1. That happens at the first 1, at the 1 after the second
  // 0, and at 2 to 3; going from 1 to 3 leaves the bit set.
  for (double v : {0, 1, 1, 0, 1, 3, 2, 3}) {
    t.Put(kTriggerExpression, v);
    redraws += t.Redraws();
  }
  EXPECT_EQ(redraws, 3);
  // Change: per pen, each redrawing once; the discrete history is kept.
  t.PutShort(kTriggerType, 3);
  // DISPID 88 is pen 3. The first write differs from the stored NoValue and samples; the second
  // equals the stored 4.0 and does not.
  t.Put(kPen1Value + 2, 4.0);
  t.Put(kPen1Value + 2, 4.0);
  EXPECT_EQ(t.Redraws(), 1);
  EXPECT_EQ(t.c->Samples().History(3).slots[0], 4.0);
  // Pen 3 had no value during the discrete samples, so a gap follows the 4.0. A second sample for
  // the repeated write would have put 4.0 here.
  EXPECT_TRUE(IsNoValue(t.c->Samples().History(3).slots[1]));
  EXPECT_TRUE(IsNoValue(t.c->Samples().History(1).slots[3]));
  // Any other type: nothing samples.
  t.PutShort(kTriggerType, 7);
  t.Clear();
  t.Put(kClock, 100.0);
  t.Put(kTriggerExpression, 5.0);
  t.Put(kPen1Value, 9.0);
  EXPECT_EQ(t.Redraws(), 0);
}

TEST(TrendControl, PenFlags) {
  struct Case {
    std::vector<std::pair<int, const char16_t*>> names;
    std::vector<int> valued;
    SHORT flags;
  };
  // Pen n sets bit n - 1 only when it has both a name and a value. In the last case pens 3 and 4
  // are named and pens 4 and 5 have values, so only pen 4 remains: 1 << 3 = 8.
  const Case cases[] = {
      {{{1, u"T1"}}, {1}, 1},
      {{}, {1}, 0},
      {{{1, u"T1"}}, {}, 0},
      {{{1, u"T1"}, {6, u"T6"}}, {1, 6}, 1 | 32},
      {{{3, u"a"}, {4, u"b"}}, {4, 5}, 8},
  };
  for (const Case& c : cases) {
    Trend t;
    // Builds names such as "Pen6Name" by adding the number to the digit 0, which works for
    // single-digit pens only.
    for (const auto& [pen, name] : c.names) t.Put(t.Dispid((u"Pen" + std::u16string(1, char16_t(u'0' + pen)) + u"Name").c_str()), name);
    for (int pen : c.valued) t.Put(kPen1Value + pen - 1, 1.5);
    EXPECT_EQ(t.c->GetPenFlags(), c.flags);
  }
}

TEST(TrendIdentifier, FormatsFourFieldsRightAligned) {
  struct Case {
    GUID guid;
    std::uint32_t fourth;
    const char16_t* text;
  };
  // Each field is upper-case hexadecimal, padded with spaces to at least four characters and never
  // cut: 0x12 becomes "  12" while 0xDEADBEEF takes eight. No separator is added, so neighbouring
  // fields can touch.
  const Case cases[] = {
      {{0x1, 0x2, 0x3, {}}, 0x4, u"   1   2   3   4"},
      {{0xDEADBEEF, 0xABCD, 0x12, {}}, 0xFFFFFFFF, u"DEADBEEFABCD  12FFFFFFFF"},
      {{0x0, 0x1000, 0xFFF, {}}, 0x10000, u"   01000 FFF10000"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTrendIdentifier(c.guid, c.fourth).str(), c.text);
}

TEST(TrendIdentifier, GetIdReturnsANewCopyEachTime) {
  Trend a, b;
  const std::u16string id = a.Id();
  // Four fields of at least four characters each give the minimum of 16.
  EXPECT_GE(id.size(), 16u);
  EXPECT_EQ(a.Id(), id);  // fixed for the object's lifetime
  EXPECT_NE(b.Id(), id);
  VARIANT v1, v2;
  // Both results stay allocated until after the comparison. Freeing the first earlier would let
  // the second reuse its address and make the check meaningless.
  a.Get(kGetID, &v1, DISPATCH_METHOD);
  a.Get(kGetID, &v2, DISPATCH_METHOD);
  EXPECT_NE(v1.bstrVal, v2.bstrVal);  // the caller owns each
  VariantClear(&v1);
  VariantClear(&v2);
}

TEST(TrendIdentifier, AFailedAllocationIsOutOfMemory) {
  VARIANT out;
  VariantInit(&out);
  // The allocator is a parameter, so a failure can be forced without exhausting memory. The result
  // must stay VT_EMPTY, so a caller that clears it anyway frees nothing.
  EXPECT_EQ(CopyToBstr(CString(u"abc"), [](const OLECHAR*, UINT) -> BSTR { return nullptr; }, &out),
            E_OUTOFMEMORY);
  EXPECT_EQ(out.vt, VT_EMPTY);
}

TEST(TrendControl, MsgSwitchesOnlyTheAddressedTrend) {
  struct Case {
    std::u16string prefix;  // "" stands for the identifier
    // Decides whether the control's own identifier goes into the message. The last case has
    // neither prefix nor identifier and sends an empty string.
    bool useId;
    std::u16string tail;
    SHORT pen;
  };
  // The message must start with the identifier, directly followed by a comma; otherwise pen 4
  // stays. The number after the comma is reduced to 16 bits, and a result outside 1 to 6 selects
  // pen 1: 65539 - 65536 = 3 selects pen 3, while 9, 0 and an empty argument select pen 1.
  const Case cases[] = {
      {u"", true, u",3", 3},     {u"", true, u",9", 1},   {u"", true, u",", 1},
      {u"", true, u", +6x", 6},  {u"", true, u",0", 1},   {u"", true, u",65539", 3},
      {u"", true, u"3", 4},      {u"other", false, u",3", 4}, {u" ", true, u",3", 4},
      {u"", false, u"", 4},
  };
  for (const Case& c : cases) {
    Trend t;
    // Pen 4 is not the result of any matching case, so staying at 4 can only mean that the message
    // was ignored.
    t.PutShort(kCurrentPen, 4);
    t.Clear();
    // The identifier differs from one object to the next, so the message can be put together only
    // once the control exists.
    const std::u16string message = c.prefix + (c.useId ? t.Id() : u"") + c.tail;
    EXPECT_EQ(t.Put(kMsg, message), S_OK);
    EXPECT_EQ(t.c->CurrentPen(), c.pen) << Utf16ToUtf8(message);
    // Holds even for messages that were ignored. No redraw follows even when the pen switches,
    // unlike a write to CurrentPen itself.
    EXPECT_TRUE(t.Modified());
    EXPECT_EQ(t.Redraws(), 0);
  }
}

TEST(TrendPersistence, EntriesInOrderAndLoadingKeepsTheLiveState) {
  Trend t;
  const auto bag = Make<MemoryBag>();
  ASSERT_EQ(t.c->Save(bag.get(), TRUE, TRUE), S_OK);
  std::vector<std::string> names = Names(*bag.get());
  // Only the entries from Pen1Name onwards are compared; what the control saves before them is not
  // checked here.
  const auto first = std::find(names.begin(), names.end(), "Pen1Name");
  ASSERT_NE(first, names.end());
  std::vector<std::string> own(first, names.end());
  std::vector<std::string> expected;
  for (int n = 1; n <= 6; ++n)
    for (const char* s : {"Name", "Units", "Color", "AlarmColor", "MaxCalibration", "MinCalibration"})
      expected.push_back("Pen" + std::to_string(n) + s);
  // Follows the 36 pen entries. Selected comes last, which the shortened stream further down
  // depends on.
  for (const char* s : {"DeviceName", "TriggerType", "TrendBackColor", "TrendStyle", "GridLineColor",
                        "GridHorizontalLines", "GridVerticalLinesSpacing", "CurrentPen", "Selected"})
    expected.push_back(s);
  EXPECT_EQ(own, expected);

  // A running trend keeps its samples, live limits and trigger type
  // setting from the load.
  Trend running;
  running.Put(kPen1Value, 12.0);
  // Takes the sample while the trigger type is still 1. The type then changes to 3, so that the
  // load visibly puts 1 back.
  running.Put(kClock, 1.0);
  running.Put(running.Dispid(u"Pen1HighAlarm"), 90.0);
  running.PutShort(kTriggerType, 3);
  ASSERT_EQ(running.c->Load(bag.get(), nullptr), S_OK);
  EXPECT_EQ(running.c->Samples().History(1).Newest(), 12.0);
  // The high alarm is not among the saved entries listed above, so a load must leave it alone.
  EXPECT_EQ(running.c->Pen(1).highAlarm, 90.0);
  EXPECT_EQ(running.GetLong(kTriggerType), 1);  // configuration comes from the bag
}

TEST(TrendPersistence, MissingEntriesTakeTheirDefaultOrKeepTheField) {
  struct Case {
    const char16_t* name;
    LONG written;  // before the load
    LONG loaded;
  };
  // Each written value differs from the control's initial one, so the result tells a restored
  // default from a kept field. The first six entries have a default, the remaining six do not.
  const Case cases[] = {
      {u"Pen3Color", 0x123456, 0x0000FF00},        // the pen's own initial colour
      {u"Pen5AlarmColor", 0x123456, 0x000000FF},
      {u"Pen2MaxCalibration", 7, 100},
      {u"Pen6MinCalibration", 7, 0},
      {u"GridLineColor", 0x123456, 0x00808080},
      {u"Selected", 1, 0},
      {u"TriggerType", 3, 3},                      // no default: kept
      {u"TrendBackColor", 0x123456, 0x123456},
      {u"TrendStyle", 1, 1},
      {u"GridHorizontalLines", 4, 4},
      {u"GridVerticalLinesSpacing", 5, 5},
      {u"CurrentPen", 6, 6},
  };
  for (const Case& c : cases) {
    Trend source;
    const auto bag = Make<MemoryBag>();
    ASSERT_EQ(source.c->Save(bag.get(), TRUE, TRUE), S_OK);
    bag->Remove(c.name);
    Trend t;
    const DISPID id = t.Dispid(c.name);
    // Written as a long whatever the property's own type; the control must convert it, for
    // instance to a double for the calibrations.
    ASSERT_EQ(t.Put(id, kivtest::I4(c.written)), S_OK);
    ASSERT_EQ(t.c->Load(bag.get(), nullptr), S_OK) << Utf16ToUtf8(c.name);
    EXPECT_EQ(t.GetLong(id), c.loaded) << Utf16ToUtf8(c.name);
  }
  // DeviceName has no default either.
  Trend source;
  const auto bag = Make<MemoryBag>();
  ASSERT_EQ(source.c->Save(bag.get(), TRUE, TRUE), S_OK);
  bag->Remove(u"DeviceName");
  Trend t;
  t.Put(24, u"Reactor");
  ASSERT_EQ(t.c->Load(bag.get(), nullptr), S_OK);
  EXPECT_EQ(t.c->DeviceName().str(), u"Reactor");
}

TEST(TrendPersistence, AStreamEndingBeforeSelectedLoadsAndKeepsIt) {
  Trend source;
  source.Put(source.Dispid(u"Pen6Name"), u"last pen");
  source.PutShort(kCurrentPen, 4);
  const auto stream = Make<MemoryStream>();
  ASSERT_EQ(source.c->Save(stream.get(), TRUE), S_OK);
  // Removes exactly one SHORT, the stored size of that entry, so everything before it stays
  // readable.
  stream->bytes().resize(stream->bytes().size() - sizeof(SHORT));  // "Selected" is the last entry
  // Saving leaves the position at the end, and loading reads from the current position.
  stream->Rewind();
  Trend t;
  // 97 is Selected. The source never set it, so a 1 after the load can only be the target's own
  // value.
  t.PutShort(97, 1);
  ASSERT_EQ(t.c->Load(stream.get()), S_OK);
  EXPECT_EQ(t.c->Selected(), 1);
  // The entries ahead of the cut are applied in full: running out of data at the end does not undo
  // them.
  EXPECT_EQ(t.c->CurrentPen(), 4);
  EXPECT_EQ(t.c->Pen(6).name.str(), u"last pen");
}

TEST(TrendControl, ListsTheTrendPageThePenPageThenCommandSettings) {
  Trend t;
  CAUUID pages{};
  ASSERT_EQ(t.c->GetPages(&pages), S_OK);
  // Must hold before the three elements are indexed. The array was allocated for the caller, who
  // frees it below.
  ASSERT_EQ(pages.cElems, 3u);
  EXPECT_TRUE(pages.pElems[0] == CLSID_TrendPropPage);
  EXPECT_TRUE(pages.pElems[1] == CLSID_TrendPenPropPage);
  EXPECT_TRUE(pages.pElems[2] == CLSID_CommandPropPage);
  CoTaskMemFree(pages.pElems);
}

TEST(TrendPicture, CurrentPenOutOfRangeDrawsPenOneAndIsReset) {
  Trend t;
  t.c->SetClientSite(t.site.get());
  SIZEL size{236, 156};
  t.c->SetExtent(DVASPECT_CONTENT, &size);
  t.Put(t.Dispid(u"Pen2Color"), VARIANT{VT_I4, 0, 0, 0, {.lVal = 0x0000FF00}});
  t.Put(kPen1Value, 50.0);
  t.Put(kPen1Value + 1, 100.0);
  // Both clock writes reach the interval of 1, so each pen gets two samples and there is a stretch
  // of curve to draw.
  t.Put(kClock, 1.0);
  t.Put(kClock, 2.0);
  // 0 lies outside 1 to 6. The property accepts it as it is; it is drawing that falls back to pen
  // 1 and stores that number.
  t.PutShort(kCurrentPen, 0);
  HDC dc = CreateDIBContext(236, 156);
  const RECTL bounds{0, 0, 236, 156};
  ASSERT_EQ(t.c->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(t.c->CurrentPen(), 1);
  // Pen 1 (white, 50) runs at mid-height; pen 2 (green, 100) is not drawn.
  const PixelBuffer* px = GetContextPixels(dc);
  // Pixels are stored row by row, hence y * width + x. The mask drops the top byte so that only
  // the colour is compared.
  auto at = [&](int x, int y) { return px->pixels[std::size_t(y) * px->width + x] & 0xFFFFFF; };
  // With the calibration at 0 to 100, one unit is one row here: 100 lies at row 36 and 50 lies 50
  // rows lower, at 86.
  EXPECT_EQ(at(68 + 150, 86), 0xFFFFFFu);
  // The spot pen 2 would pass through must still show the black background.
  EXPECT_EQ(at(68 + 150, 36), 0x000000u);
  DeleteDC(dc);
}

}  // namespace
}  // namespace kiv
