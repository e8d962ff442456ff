// The command control through its COM interfaces: the modified and redraw
// rule, persistence in its own order, the ambient flag and its picture,
// clicks that fire nothing, its page list.
#include <gtest/gtest.h>

#include "controls/command/command_ctrl.h"
#include "core/command_settings.h"
#include "platform/testing/testing.h"
#include "tests/platform/framework/test_objects.h"

namespace {

using namespace kiv;
using namespace kivtest;

// Exercises the command control as a host would, through IDispatch, the persistence interfaces,
// drawing and window messages. The fixture creates a fresh control for each test and wraps
// property reads, interface queries and saving to a bag. The tests rely on the DISPID layout: 1 to
// 20 are five buttons of four properties each (label, tag, back colour, fore colour), then come
// two strings and, at 23, the control type. The ambient tests run one body over a table of host
// answers.
constexpr DISPID kControlType = 23;

// Owns the control through disp: GetIDispatch(FALSE) adds no reference, so attach takes over the
// one that came with new. The raw ctrl pointer is valid as long as disp holds it.
struct CommandFixture : ::testing::Test {
  CKivCommandCtrl* ctrl = new CKivCommandCtrl;
  ComPtr<IDispatch> disp;
  CommandFixture() { disp.attach(ctrl->GetIDispatch(FALSE)); }

  template <class I>
  ComPtr<I> As(REFIID iid) {
    ComPtr<I> p;
    EXPECT_EQ(S_OK, ctrl->QueryInterface(iid, p.put_void()));
    return p;
  }
  // The caller owns the result and must clear it when it holds a string.
  VARIANT Get(DISPID id) {
    VARIANT v;
    EXPECT_EQ(S_OK, GetProperty(disp.get(), id, &v));
    return v;
  }
  SHORT ControlType() { return Get(kControlType).iVal; }
  // Returns a bag detached from its ComPtr, so the caller holds the reference and must Release it.
  MemoryBag* SaveBag() {
    auto* bag = MemoryBag::Create().detach();
    EXPECT_EQ(S_OK, As<IPersistPropertyBag>(IID_IPersistPropertyBag)->Save(bag, TRUE, TRUE));
    return bag;
  }
};

TEST_F(CommandFixture, EveryWriteMarksModifiedAndOnlyControlTypeRedraws) {
  for (DISPID id = 1; id <= 22; ++id) {
    SCOPED_TRACE(id);
    // Within each group of four, offsets 2 and 3 are the colours: id 12 gives 11 % 4 = 3, a
    // colour, and id 13 gives 0, a label.
    const bool colour = id <= 20 && (id - 1) % 4 >= 2;
    ctrl->SetModifiedFlag(FALSE);
    ASSERT_EQ(S_OK, Put(disp.get(), id, colour ? I4(0x123456) : Str(u"Start")));
    ASSERT_EQ(S_OK, Put(disp.get(), id, colour ? I4(0x123456) : Str(u"Start")));  // unchanged
    EXPECT_TRUE(ctrl->IsModified());
    EXPECT_EQ(0, ctrl->TakeInvalidateCount());
  }
  ctrl->SetModifiedFlag(FALSE);
  // Writing 0 over 0 still marks the control and asks for one redraw: the setter must not skip
  // equal values.
  ASSERT_EQ(S_OK, Put(disp.get(), kControlType, I2(0)));  // the value it already holds
  EXPECT_TRUE(ctrl->IsModified());
  EXPECT_EQ(1, ctrl->TakeInvalidateCount());
}

TEST_F(CommandFixture, InPlaceTheRedrawGoesToTheWindow) {
  HWND top = CreateTopLevelWindow(240, 320);
  const RECT pos{10, 10, 110, 60};
  ASSERT_EQ(S_OK, As<IOleObject>(IID_IOleObject)->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, top, &pos));
  ASSERT_NE(nullptr, ctrl->GetHwnd());
  // Discards any invalidations left by activation, so that the counts below come from the writes
  // alone.
  TakeInvalidateCount(ctrl->GetHwnd());
  Put(disp.get(), 1, Str(u"Start"));
  EXPECT_EQ(0, TakeInvalidateCount(ctrl->GetHwnd()));
  Put(disp.get(), kControlType, I2(2));
  EXPECT_EQ(1, TakeInvalidateCount(ctrl->GetHwnd()));
  EXPECT_EQ(S_OK, As<IOleObject>(IID_IOleObject)->Close(OLECLOSE_NOSAVE));
  EXPECT_EQ(nullptr, ctrl->GetHwnd());
  DestroyWindow(top);
}

TEST_F(CommandFixture, ANewControlHoldsAnEmptyBlock) {
  As<IPersistStreamInit>(IID_IPersistStreamInit)->InitNew();
  for (DISPID id = 1; id <= 22; ++id) {
    VARIANT v = Get(id);
    const bool colour = id <= 20 && (id - 1) % 4 >= 2;
    if (colour) {
      EXPECT_EQ(VT_I4, v.vt);
      EXPECT_EQ((id - 1) % 4 == 2 ? 0x00000000 : 0x00FFFFFF, v.lVal) << id;
    } else {
      EXPECT_EQ(VT_BSTR, v.vt);
      // SysStringLen gives 0 for a null BSTR too, so either form of an empty string passes.
      EXPECT_EQ(0u, SysStringLen(v.bstrVal)) << id;
    }
    VariantClear(&v);
  }
  EXPECT_EQ(0, ControlType());
}

TEST_F(CommandFixture, SevenIsStoredReadAndPersistedInBothForms) {
  ASSERT_EQ(S_OK, Put(disp.get(), kControlType, I2(7)));
  EXPECT_EQ(7, ControlType());

  MemoryBag* bag = SaveBag();
  EXPECT_EQ(u"7", *bag->Value(u"ControlType"));
  auto* fromBag = new CKivCommandCtrl;
  ComPtr<IPersistPropertyBag> pb;
  fromBag->QueryInterface(IID_IPersistPropertyBag, pb.put_void());
  // QueryInterface has added its own reference, so this drops the one from new and leaves pb as
  // the owner; fromBag may be used only while pb holds it.
  fromBag->Release();
  ASSERT_EQ(S_OK, pb->Load(bag, nullptr));
  EXPECT_EQ(7, fromBag->Settings().controlType);
  bag->Release();

  auto* stream = MemoryStream::Create().detach();
  ASSERT_EQ(S_OK, As<IPersistStreamInit>(IID_IPersistStreamInit)->Save(stream, TRUE));
  stream->Rewind();
  auto* fromStream = new CKivCommandCtrl;
  ComPtr<IPersistStreamInit> ps;
  fromStream->QueryInterface(IID_IPersistStreamInit, ps.put_void());
  fromStream->Release();
  ASSERT_EQ(S_OK, ps->Load(stream));
  EXPECT_EQ(7, fromStream->Settings().controlType);
  stream->Release();
}

TEST_F(CommandFixture, MissingEntriesKeepControlTypeAndDefaultTheColours) {
  // Saved before the writes below, so the bag holds neither of their values. After Load, the
  // missing ControlType leaves 5 in place, while the missing colour goes back to white instead of
  // keeping 0x123456.
  MemoryBag* bag = SaveBag();
  bag->Remove(u"ControlType");
  bag->Remove(u"ControlButton3ForeColor");
  Put(disp.get(), kControlType, I2(5));
  Put(disp.get(), 12, I4(0x123456));  // ControlButton3ForeColor
  ASSERT_EQ(S_OK, As<IPersistPropertyBag>(IID_IPersistPropertyBag)->Load(bag, nullptr));
  EXPECT_EQ(5, ControlType());
  EXPECT_EQ(0x00FFFFFF, Get(12).lVal);
  bag->Release();
}

TEST_F(CommandFixture, TheBagHoldsTheEntriesButtonByButton) {
  MemoryBag* bag = SaveBag();
  std::vector<std::u16string> expected{u"_Version", u"_ExtentX", u"_ExtentY"};
  for (int b = 1; b <= 5; ++b)
    for (ButtonField f : {ButtonField::Label, ButtonField::Tag, ButtonField::BackColor, ButtonField::ForeColor})
      expected.push_back(ButtonPropertyName(b, f));
  expected.insert(expected.end(), {u"ControlNumericExpression", u"ControlNumericTarget", u"ControlType"});
  // Order counts, not only presence: 3 header entries, 20 button entries and 3 more, with
  // ControlType last.
  EXPECT_EQ(expected, bag->Names());
  bag->Release();
}

// A stream holds no names: the other controls' order cannot read the
// command control's stream, nor the other way round.
TEST_F(CommandFixture, ItsStreamDoesNotReadInTheStandardOrder) {
  Put(disp.get(), 1, Str(u"Go"));
  Put(disp.get(), kControlType, I2(7));
  auto* stream = MemoryStream::Create().detach();
  ASSERT_EQ(S_OK, As<IPersistStreamInit>(IID_IPersistStreamInit)->Save(stream, TRUE));

  // These three values precede the settings in the stream and must be consumed first, or the
  // settings would be read from the wrong offset.
  auto readHeader = [](CPropExchange* px) {
    LONG v = 0, x = 0, y = 0;
    PX_Long(px, u"_Version", v);
    PX_Long(px, u"_ExtentX", x);
    PX_Long(px, u"_ExtentY", y);
  };
  // Read back in the command control's own order: everything in place.
  {
    stream->Rewind();
    auto px = CreateStreamExchange(stream, true);
    readHeader(px.get());
    CommandSettings s;
    ExchangeCommandSettingsByButton(px.get(), s);
    EXPECT_EQ(7, s.controlType);
    EXPECT_EQ(CString(u"Go"), s.buttons[0].label);
  }
  // In the standard order: ControlType comes first and reads the label's length.
  {
    stream->Rewind();
    auto px = CreateStreamExchange(stream, true);
    readHeader(px.get());
    CommandSettings s;
    bool failed = false;
    // A misread length can end in an exception or in wrong values; either outcome is accepted
    // below.
    try {
      ExchangeCommandSettings(px.get(), s);
    } catch (const CArchiveException&) {
      failed = true;
    }
    EXPECT_TRUE(failed || s.controlType != 7 || s.buttons[0].label != CString(u"Go"));
  }
  stream->Release();
}

// ---- the host ambient flag and the picture ------------------------------------------------

struct AmbientCase {
  const char* name;
  std::optional<VARIANT> answer;
  bool site;
  COLORREF pixel;      // 0x00RRGGBB as the pixel buffer holds it
  int queriesForTwo;   // host queries over two drawings
};

class CommandAmbient : public CommandFixture, public ::testing::WithParamInterface<AmbientCase> {};

// The context must be 120 pixels wide and at least 100 high, since pixels are indexed as row * 120
// + column: 50 * 120 + 60 is the centre and 99 * 120 + 119 = 11999 the last one. The top byte is
// returned as found, so the caller masks it.
std::uint32_t DrawAndSample(IViewObject* view, HDC dc) {
  const RECTL bounds{0, 0, 120, 100};
  EXPECT_EQ(S_OK, view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0));
  const PixelBuffer* px = GetContextPixels(dc);
  // Every pixel of the bounds is the same colour: sample corners and centre.
  const std::uint32_t c = px->pixels[50 * 120 + 60];
  EXPECT_EQ(c, px->pixels[0]);
  EXPECT_EQ(c, px->pixels[99 * 120 + 119]);
  return c;
}

TEST_P(CommandAmbient, PaintsGreyOrBlackAndCachesTheAnswer) {
  const AmbientCase& tc = GetParam();
  ComPtr<AmbientSite> site = Make<AmbientSite>();
  site->SetAnswer(tc.answer);
  if (tc.site) As<IOleObject>(IID_IOleObject)->SetClientSite(site.get());
  HDC dc = CreateDIBContext(120, 100);
  ComPtr<IViewObject> view = As<IViewObject>(IID_IViewObject);
  EXPECT_EQ(tc.pixel, DrawAndSample(view.get(), dc) & 0x00FFFFFF);
  // A false (or unusable) answer stays for the object's lifetime.
  site->SetAnswer(kivtest::BoolOf(VARIANT_TRUE));
  EXPECT_EQ(tc.pixel, DrawAndSample(view.get(), dc) & 0x00FFFFFF);
  EXPECT_EQ(tc.queriesForTwo, site->queries());
  DeleteDC(dc);
  As<IOleObject>(IID_IOleObject)->SetClientSite(nullptr);
}

// VARIANT_TRUE is not cached, so two drawings make two queries. A boolean 5 also paints black but
// is asked for once. A -1 of type VT_I4 does not count as true, and without a site there is no
// host to ask, so the count is 0.
INSTANTIATE_TEST_SUITE_P(
    Hosts, CommandAmbient,
    ::testing::Values(AmbientCase{"true", kivtest::BoolOf(VARIANT_TRUE), true, 0x000000, 2},
                      AmbientCase{"false", kivtest::BoolOf(VARIANT_FALSE), true, 0x808080, 1},
                      AmbientCase{"i4true", kivtest::I4(-1), true, 0x808080, 1},
                      AmbientCase{"none", std::nullopt, true, 0x808080, 1},
                      AmbientCase{"nosite", std::nullopt, false, 0x808080, 0},
                      AmbientCase{"bool5", kivtest::BoolOf(5), true, 0x000000, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandFixture, ClicksFireNothing) {
  HWND top = CreateTopLevelWindow(240, 320);
  const RECT pos{0, 0, 100, 50};
  As<IOleObject>(IID_IOleObject)->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, top, &pos);
  ComPtr<IConnectionPoint> cp;
  ASSERT_EQ(S_OK, As<IConnectionPointContainer>(IID_IConnectionPointContainer)
                      ->FindConnectionPoint(DIID__DCommandEvents, cp.put()));
  kivtest::EventLog sink(DIID__DCommandEvents);
  DWORD cookie = 0;
  // The sink must be connected, or its empty log would prove nothing.
  ASSERT_EQ(S_OK, cp->Advise(sink.dispatch(), &cookie));
  const LPARAM at = MAKELPARAM(50, 25);
  for (UINT msg : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_SETFOCUS, WM_KILLFOCUS})
    SendMessage(ctrl->GetHwnd(), msg, 0, at);
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_FALSE(ctrl->IsModified());
  // Disconnects while the sink, a local object, still exists.
  cp->Unadvise(cookie);
  cp.reset();
  As<IOleObject>(IID_IOleObject)->Close(OLECLOSE_NOSAVE);
  DestroyWindow(top);
}

TEST_F(CommandFixture, ListsOnlyTheCommandSettingsPage) {
  CAUUID pages{};
  ASSERT_EQ(S_OK, As<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages)->GetPages(&pages));
  // Stops here on an empty list, before pElems[0] is read.
  ASSERT_EQ(1u, pages.cElems);
  EXPECT_EQ(CLSID_CommandPropPage, pages.pElems[0]);
  CoTaskMemFree(pages.pElems);
}

}  // namespace
