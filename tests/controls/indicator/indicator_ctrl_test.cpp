// The indicator control through its COM interfaces: dispatch rows, the
// activation flags as one-byte integers, drawing straight onto the given
// context, and persistence with its guarded block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/indicator/indicator_ctrl.h"
#include "tests/core/canvas.h"
#include "tests/platform/framework/test_objects.h"

namespace kiv {
namespace {

using kivtest::AmbientSite;
using kivtest::Make;
using kivtest::MemoryBag;
using kivtest::MemoryStream;
using test::Canvas;
using kivtest::Str;

// Fills the union member that belongs to vt. For VT_BOOL any non-zero value becomes VARIANT_TRUE,
// so a case with 1 does not store a raw 1. Types not listed keep their tag with a zero value.
VARIANT Variant(VARTYPE vt, LONGLONG value) {
  VARIANT v{};
  v.vt = vt;
  switch (vt) {
    case VT_I1: v.cVal = CHAR(value); break;
    case VT_I2: v.iVal = SHORT(value); break;
    case VT_I4: v.lVal = LONG(value); break;
    case VT_BOOL: v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: break;
  }
  return v;
}

class IndicatorTest : public ::testing::Test {
 protected:
  // Each test starts with an initialised control on a site that answers true, because a false
  // answer replaces the whole picture with grey. Tests then write properties by name through Put
  // and check the result through View, Draw or a saved copy.
  void SetUp() override {
    control_ = New();
    site_->AnswerBool(true);
    ASSERT_EQ(static_cast<IOleObject*>(control_)->SetClientSite(site_.get()), S_OK);
  }
  void TearDown() override {
    // The site is detached while the control still exists; after that the fixture gives up the
    // reference from new.
    static_cast<IOleObject*>(control_)->SetClientSite(nullptr);
    control_->Release();
  }
  // The caller owns the returned reference and must release it. EXPECT is used because ASSERT
  // would need a function returning void.
  static CKivIndicatorTplCtrl* New() {
    auto* c = new CKivIndicatorTplCtrl();
    EXPECT_EQ(static_cast<IPersistStreamInit*>(c)->InitNew(), S_OK);
    return c;
  }
  HRESULT Put(const char16_t* name, VARTYPE vt, LONGLONG value) {
    return kivtest::Put(control_, name, Variant(vt, value));
  }
  // The bounds cover the whole canvas, so pixel positions in the tests are relative to its top
  // left corner. A failed ASSERT here leaves this helper, not the calling test.
  void Draw(Canvas& canvas) {
    const RECTL bounds{0, 0, canvas.width(), canvas.height()};
    ASSERT_EQ(static_cast<IViewObject*>(control_)->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr,
                                                        canvas.dc(), &bounds, nullptr, nullptr, 0),
              S_OK);
  }

  CKivIndicatorTplCtrl* control_ = nullptr;
  ComPtr<AmbientSite> site_ = Make<AmbientSite>();
};

TEST_F(IndicatorTest, DispatchRowsByPosition) {
  const DispatchMap& map = CKivIndicatorTplCtrl::DispatchTable();
  ASSERT_EQ(map.entries.size(), 49u);
  // Each indicator takes four ids in the order label, activated, back colour, fore colour,
  // starting at 26. The fifth is therefore 16 further on: 27 + 16 = 43 and 29 + 16 = 45. A row
  // that is inserted or moved would shift the ids clients use.
  const struct {
    DISPID id;
    const char16_t* name;
  } rows[] = {{24, u"DeviceName"},          {25, u"FontType"},          {26, u"Indicator1Label"},
              {27, u"Indicator1Activated"}, {28, u"Indicator1BackColor"}, {29, u"Indicator1ForeColor"},
              {43, u"Indicator5Activated"}, {45, u"Indicator5ForeColor"}, {46, u"IndicatorStyle"},
              {47, u"ForeColorState"},      {48, u"BackColorState"},    {49, u"Selected"}};
  for (const auto& row : rows) {
    ASSERT_NE(map.Find(row.id), nullptr) << row.id;
    EXPECT_EQ(map.Find(row.id)->name, row.name) << row.id;
  }
  // Declared as a one-byte integer, handled as a boolean.
  EXPECT_EQ(map.Find(27)->type.vt, VT_BOOL);
  EXPECT_EQ(map.Find(27)->type.declared, TypeRef::Of(VT_I1));
}

TEST_F(IndicatorTest, ActivationTakesAnyNonZeroAndReadsAsBoolean) {
  // 256 is the telling case: its low byte is 0, so the test for non-zero has to come before any
  // narrowing to one byte. -128 shows that the sign does not matter.
  const struct {
    VARTYPE vt;
    LONGLONG value;
    bool on;
  } cases[] = {{VT_I1, 1, true}, {VT_I1, -128, true}, {VT_I1, 0, false}, {VT_I4, 256, true},
               {VT_I2, 0, false}, {VT_BOOL, 1, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(Put(u"Indicator3Activated", c.vt, c.value), S_OK);
    VARIANT v = kivtest::Get(control_, u"Indicator3Activated");
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, c.on ? VARIANT_TRUE : VARIANT_FALSE) << c.value;
    EXPECT_EQ(control_->View().indicators[2].activated, c.on) << c.value;
  }
}

TEST_F(IndicatorTest, EveryWriteMarksModifiedAndRedraws) {
  // Clears what the set-up may have counted, so that the total below belongs to the writes alone.
  control_->TakeInvalidateCount();
  // Indicator2Activated is listed twice so that the second write changes nothing and still counts,
  // which makes five redraws in all.
  for (const char16_t* name : {u"Indicator2Activated", u"Indicator2Activated", u"IndicatorStyle",
                               u"ForeColorState", u"BackColorState"}) {
    ASSERT_EQ(Put(name, VT_I2, 1), S_OK);
  }
  EXPECT_EQ(control_->TakeInvalidateCount(), 5);
  EXPECT_TRUE(control_->IsModified());
  // The command settings mark modified without redrawing.
  ASSERT_EQ(kivtest::Put(control_, u"ControlButton3Label", Str(u"Go")), S_OK);
  EXPECT_EQ(control_->TakeInvalidateCount(), 0);
}

TEST_F(IndicatorTest, SwitchingIndicatorsChangesThePanelStraightOnTheGivenContext) {
  ASSERT_EQ(kivtest::Put(control_, u"Indicator2Label", Str(u"Two")), S_OK);
  ASSERT_EQ(Put(u"Indicator2BackColor", VT_I4, 0x0000FF00), S_OK);
  ASSERT_EQ(kivtest::Put(control_, u"Indicator4Label", Str(u"Four")), S_OK);
  ASSERT_EQ(Put(u"Indicator4BackColor", VT_I4, 0x000000FF), S_OK);
  // Both indicators are on at the same time. The first picture must show the second indicator, so
  // the lower number wins; the fourth appears once the second is off.
  ASSERT_EQ(Put(u"Indicator2Activated", VT_I1, 1), S_OK);
  ASSERT_EQ(Put(u"Indicator4Activated", VT_I1, 1), S_OK);

  Canvas first(120, 100);
  Draw(first);
  EXPECT_EQ(first.Texts().back(), "Two");
  EXPECT_EQ(first.at(60, 90), 0x0000FF00u);

  ASSERT_EQ(Put(u"Indicator2Activated", VT_I1, 0), S_OK);
  // A new canvas, so neither its texts nor its pixels can come from the first drawing.
  Canvas second(120, 100);
  Draw(second);
  EXPECT_EQ(second.Texts().back(), "Four");
  EXPECT_EQ(second.at(60, 90), 0x000000FFu);
}

TEST_F(IndicatorTest, AmbientFalseIsGreyInBothStyles) {
  // Changed before the first drawing, so the control has not yet seen the site's earlier answer of
  // true.
  site_->AnswerBool(false);
  for (const SHORT style : {0, 1}) {
    ASSERT_EQ(Put(u"IndicatorStyle", VT_I2, style), S_OK);
    Canvas canvas(120, 100);
    Draw(canvas);
    // A single fill has to be the entire picture: no frame, no label, and all 120 * 100 = 12000
    // pixels grey in either style.
    EXPECT_EQ(canvas.OpNames(), std::vector<std::string>{"FillRect"}) << style;
    EXPECT_EQ(canvas.Count(RECT{0, 0, 120, 100}, 0x00808080), 120 * 100) << style;
  }
}

TEST_F(IndicatorTest, PersistenceRoundTripsWithoutActivation) {
  ASSERT_EQ(kivtest::Put(control_, u"DeviceName", Str(u"Pump")), S_OK);
  ASSERT_EQ(kivtest::Put(control_, u"Indicator5Label", Str(u"Trip")), S_OK);
  ASSERT_EQ(Put(u"Indicator5ForeColor", VT_I4, 0x00123456), S_OK);
  ASSERT_EQ(Put(u"Indicator5BackColor", VT_I4, 0x00654321), S_OK);
  ASSERT_EQ(Put(u"Indicator5Activated", VT_I1, 1), S_OK);
  ASSERT_EQ(Put(u"FontType", VT_I2, 3), S_OK);
  ASSERT_EQ(Put(u"IndicatorStyle", VT_I2, 1), S_OK);
  // ForeColorState and BackColorState are 1 in a new control and Selected is 0, so writing the
  // opposite values shows that they are really loaded and not just left at their defaults.
  ASSERT_EQ(Put(u"ForeColorState", VT_I2, 0), S_OK);
  ASSERT_EQ(Put(u"BackColorState", VT_I2, 0), S_OK);
  ASSERT_EQ(Put(u"Selected", VT_I2, 1), S_OK);

  ComPtr<MemoryBag> bag = Make<MemoryBag>();
  ASSERT_EQ(static_cast<IPersistPropertyBag*>(control_)->Save(bag.get(), TRUE, TRUE), S_OK);
  const std::vector<std::u16string>& names = bag->Names();
  // Five indicators with three entries each and six further entries make 21. The check also guards
  // the end() - 9 below.
  ASSERT_GE(names.size(), 21u);
  // No activation entry appears between the label and the colours. The fore colour precedes the
  // back colour here, the reverse of their dispatch ids, and this order has to stay the same for
  // streams to remain readable.
  EXPECT_EQ(std::vector<std::u16string>(names.end() - 9, names.end()),
            (std::vector<std::u16string>{u"Indicator5Label", u"Indicator5ForeColor", u"Indicator5BackColor",
                                         u"DeviceName", u"FontType", u"IndicatorStyle", u"ForeColorState",
                                         u"BackColorState", u"Selected"}));
  ComPtr<MemoryStream> stream = Make<MemoryStream>();
  ASSERT_EQ(static_cast<IPersistStreamInit*>(control_)->Save(stream.get(), TRUE), S_OK);

  // Form 0 loads the bag and form 1 the stream. The copy is loaded without InitNew, since loading
  // takes its place.
  for (int form = 0; form < 2; ++form) {
    CKivIndicatorTplCtrl* copy = new CKivIndicatorTplCtrl();
    stream->Rewind();
    ASSERT_EQ(form == 0 ? static_cast<IPersistPropertyBag*>(copy)->Load(bag.get(), nullptr)
                        : static_cast<IPersistStreamInit*>(copy)->Load(stream.get()),
              S_OK);
    const IndicatorView view = copy->View();
    EXPECT_EQ(view.deviceName, u"Pump") << form;
    EXPECT_EQ(view.indicators[4].label, u"Trip") << form;
    EXPECT_EQ(view.indicators[4].foreColor, 0x00123456u) << form;
    EXPECT_EQ(view.indicators[4].backColor, 0x00654321u) << form;
    // The source control had this indicator switched on, so false here shows that activation is
    // not part of the saved state.
    EXPECT_FALSE(view.indicators[4].activated) << form;
    EXPECT_EQ(view.fontType, 3) << form;
    EXPECT_EQ(view.indicatorStyle, 1) << form;
    EXPECT_FALSE(view.foreColorState) << form;
    EXPECT_FALSE(view.backColorState) << form;
    EXPECT_TRUE(view.selected) << form;
    copy->Release();
  }
}

// A stream that ends early inside the guarded block loads; the entries
// from the point it ends keep the values the control had.
TEST_F(IndicatorTest, StreamEndingInsideTheGuardedBlock) {
  ASSERT_EQ(Put(u"IndicatorStyle", VT_I2, 1), S_OK);
  ComPtr<MemoryStream> stream = Make<MemoryStream>();
  ASSERT_EQ(static_cast<IPersistStreamInit*>(control_)->Save(stream.get(), TRUE), S_OK);
  const std::size_t full = stream->bytes().size();

  const struct {
    const char* name;
    // Each entry takes 2 bytes. Cutting 6 removes all three, cutting 4 leaves ForeColorState, and
    // cutting 2 leaves ForeColorState and BackColorState.
    std::size_t cut;  // bytes taken off the end: three 16-bit entries close the stream
    bool foreKept, backKept, selectedKept;
  } cases[] = {{"before ForeColorState", 6, true, true, true},
               {"before BackColorState", 4, false, true, true},
               {"before Selected", 2, false, false, true}};
  for (const auto& c : cases) {
    ComPtr<MemoryStream> cut = Make<MemoryStream>();
    cut->bytes().assign(stream->bytes(), 0, full - c.cut);
    CKivIndicatorTplCtrl* copy = New();
    // 7 differs from both stored values, 1 and 0, so a field that was kept can't be mistaken for
    // one that was loaded.
    for (const char16_t* name : {u"ForeColorState", u"BackColorState", u"Selected"}) {
      ASSERT_EQ(kivtest::Put(copy, name, Variant(VT_I2, 7)), S_OK);
    }
    ASSERT_EQ(static_cast<IPersistStreamInit*>(copy)->Load(cut.get()), S_OK) << c.name;
    // IndicatorStyle comes before the guarded entries, so it is read from the stream in every
    // case.
    EXPECT_EQ(copy->View().indicatorStyle, 1) << c.name;
    // Kept fields still hold 7 (non-zero); loaded ones the stored 1 / 1 / 0.
    EXPECT_EQ(kivtest::Get(copy, u"ForeColorState").iVal, c.foreKept ? 7 : 1) << c.name;
    EXPECT_EQ(kivtest::Get(copy, u"BackColorState").iVal, c.backKept ? 7 : 1) << c.name;
    EXPECT_EQ(kivtest::Get(copy, u"Selected").iVal, c.selectedKept ? 7 : 0) << c.name;
    copy->Release();
  }
}

// Each entry of the guarded block is written or the save fails.
TEST_F(IndicatorTest, ASaveThatCannotWriteTheGuardedEntriesFails) {
  // The bag refuses one named entry per round. Loading tolerates missing entries at this point,
  // but saving has to pass the bag's error on to the caller, whichever of the three is refused.
  for (const char16_t* name : {u"ForeColorState", u"BackColorState", u"Selected"}) {
    ComPtr<kivtest::FailingBag> bag = Make<kivtest::FailingBag>(Make<MemoryBag>(), name);
    EXPECT_EQ(static_cast<IPersistPropertyBag*>(control_)->Save(bag.get(), TRUE, TRUE), STG_E_MEDIUMFULL)
        << Utf16ToUtf8(name);
  }
}

}  // namespace
}  // namespace kiv
