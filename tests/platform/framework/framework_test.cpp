// The control framework through a small test control: dispatch (names,
// conversions, errors), property exchange over bag, stream and reset,
// connection points and reference counting.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/framework/framework.h"
#include "platform/testing/testing.h"
#include "tests/platform/framework/test_objects.h"

// Drives a small control through the COM interfaces a container would use and checks the results
// in the control's public fields. Its dispatch table serves name lookup, Invoke and the type
// library listing, while its one exchange routine serves saving, loading and reset. Fixture holds
// a control for each test, and StreamCase adds saved streams that can be cut short. The lifetime
// tests instead compare a global count of controls and the module's object count, which have to
// return to their starting values. Two value classes, CRect and CString, are checked at the end.
KIV_IMPLEMENT_MODULE_STATE()

namespace {

using namespace kivtest;

// FindConnectionPoint accepts kEvents and refuses kPrimary, so the two must stay distinct.
constexpr IID kPrimary = MakeGuid("{11111111-2222-3333-4444-555555555555}");
constexpr IID kEvents = MakeGuid("{11111111-2222-3333-4444-666666666666}");
constexpr CLSID kClsid = MakeGuid("{11111111-2222-3333-4444-777777777777}");

// Raised by the constructor and lowered by the destructor of TestCtrl. Tests compare it with a
// value taken beforehand, not with zero.
int g_live = 0;

// A control is born with one reference, which its creator gives up through Release; deleting it
// directly would bypass the count.
class TestCtrl : public COleControl {
 public:
  TestCtrl() {
    InitializeIIDs(&kPrimary, &kEvents);
    ++g_live;
  }
  ~TestCtrl() override { --g_live; }

  HRESULT GetClassID(CLSID* p) override {
    *p = kClsid;
    return S_OK;
  }
  UINT GetUserTypeNameID() const override { return 1; }
  DWORD GetControlMiscStatus() const override { return 0x20191; }
  const GUID& GetTypeLibID() const override { return kPrimary; }
  void GetTypeLibVersion(WORD* a, WORD* b) const override { *a = 1, *b = 0; }

  // The table is built on the first call and shared by every TestCtrl. A test that wants to change
  // it has to work on a copy.
  static const DispatchMap& Table() {
    static const DispatchMap map = [] {
      DispatchMapBuilder<TestCtrl> b;
      // Rows take DISPIDs 1, 2, 3 and so on by position, so inserting one renumbers those behind
      // it up to the At call, and the tests use the numbers directly. At(20) sets the number of
      // the next row. Flag is VT_BOOL to callers but VT_I1 in the type library, and has no change
      // handler.
      b.Property(u"Name", DispType::BStr(), &TestCtrl::name, &TestCtrl::Changed)          // 1
          .Property(u"Count", DispType::Short(), &TestCtrl::count, &TestCtrl::Changed)    // 2
          .Property(u"Color", DispType::Color(), &TestCtrl::color, &TestCtrl::Changed)    // 3
          .Property(u"Ratio", DispType::Double(), &TestCtrl::ratio, &TestCtrl::Changed)   // 4
          .Property(u"Flag", DispType::Of(VT_BOOL, TypeRef::Of(VT_I1)), &TestCtrl::flag)  // 5
          .GetSetProperty<double>(u"Feed", DispType::Double(), nullptr,
                                  [](TestCtrl& c, double v) { c.fed = v; })  // 6, write-only
          .Method(u"Twice", DispType::Short(), [](TestCtrl& c) { return SHORT(c.count * 2); })  // 7
          .At(20)
          .Property(u"Last", DispType::Long(), &TestCtrl::last);  // 20
      return std::move(b).Build();
    }();
    return map;
  }
  const DispatchMap& GetDispatchMap() const override { return Table(); }

  // The order of the calls is the stream's layout and the order of names in a bag: version, the
  // base class's extents, then Count, Name, Color, Ratio and Last. Moving a line breaks the byte
  // offsets and cut lengths the stream tests use.
  void DoPropExchange(CPropExchange* pPX) override {
    ExchangeVersion(pPX, 0x00010000);
    COleControl::DoPropExchange(pPX);
    PX_Short(pPX, u"Count", count);  // no default
    PX_String(pPX, u"Name", name, CString(u"none"));
    PX_Color(pPX, u"Color", color, 0x00FFFFFF);
    PX_Double(pPX, u"Ratio", ratio, 0.5);
    // Only Last may be missing from the end of a stream: the exception is swallowed here, the
    // field keeps its value and the load succeeds. Running out of bytes in an earlier entry
    // escapes this routine and fails the load.
    try {
      PX_Long(pPX, u"Last", last, 9);
    } catch (const CArchiveException&) {
    }
  }

  void Changed() { ++changes; }
  // The using declaration below makes FireEvent public, so that tests can also fire events with
  // other arguments.
  void Fire(IDispatch* src) { FireEvent(1, src); }
  using COleControl::FireEvent;

  CString name;
  // Starting at 3 lets tests tell an untouched control from a written one, and makes Twice return
  // 6.
  SHORT count = 3;
  OLE_COLOR color = 0;
  double ratio = 0;
  BOOL flag = FALSE;
  // Differs from the exchange default of 9, so a value that was kept cannot pass for one that was
  // reset.
  LONG last = 1;
  double fed = 0;
  int changes = 0;
};

// GetIDispatch(FALSE) adds no reference, so the Release in the destructor gives back the one from
// construction. Test bodies must not release ctrl or disp themselves. The order of the two members
// matters, as disp is initialised from ctrl.
struct Fixture : ::testing::Test {
  TestCtrl* ctrl = new TestCtrl;
  IDispatch* disp = ctrl->GetIDispatch(FALSE);
  ~Fixture() override { disp->Release(); }
};

// ---- dispatch ---------------------------------------------------------------------------

TEST(DispatchTable, PositionsAndExplicitDispids) {
  const DispatchMap& m = TestCtrl::Table();
  EXPECT_EQ(S_OK, m.Validate());
  EXPECT_EQ(1, m.FindName(u"name")->dispid);
  EXPECT_EQ(7, m.FindName(u"TWICE")->dispid);
  EXPECT_EQ(20, m.FindName(u"Last")->dispid);
  const auto members = m.TypeLibMembers();
  // Seven rows numbered by position plus Last at 20; the gap adds no members.
  ASSERT_EQ(8u, members.size());
  EXPECT_EQ(TypeRef::OleColor(), members[2].type);
  EXPECT_EQ(TypeRef::Of(VT_I1), members[4].type);
  EXPECT_TRUE(members[5].write_only);
  EXPECT_EQ(MemberKind::Method, members[6].kind);
}

TEST(DispatchTable, ValidateRejectsDuplicatesAndBadOrders) {
  // A takes DISPID 1 by position and At(1) gives B the same number. Build accepts the clash; only
  // Validate reports it.
  DispatchMap twice = DispatchMapBuilder<TestCtrl>()
                          .Property(u"A", DispType::Short(), &TestCtrl::count)
                          .At(1)
                          .Property(u"B", DispType::Short(), &TestCtrl::count)
                          .Build();
  EXPECT_EQ(E_INVALIDARG, twice.Validate());
  // Names are matched without regard to case, so A and a collide although their DISPIDs differ.
  DispatchMap names = DispatchMapBuilder<TestCtrl>()
                          .Property(u"A", DispType::Short(), &TestCtrl::count)
                          .Property(u"a", DispType::Short(), &TestCtrl::count)
                          .Build();
  EXPECT_EQ(E_INVALIDARG, names.Validate());
  // Works on a copy, leaving the shared table alone. An order naming three of the eight members is
  // refused, while one naming each of them once is accepted and puts DISPID 20, Last, first in the
  // listing.
  DispatchMap order = TestCtrl::Table();
  order.typelib_order = {1, 2, 3};
  EXPECT_EQ(E_INVALIDARG, order.Validate());
  order.typelib_order = {20, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(S_OK, order.Validate());
  EXPECT_EQ(u"Last", order.TypeLibMembers()[0].name);
}

// A table as long as the trend's, with a gap and rows out of DISPID order:
// every member is found by DISPID and by name in any case, misses are
// misses, a DISPID or name held twice answers with its first row, and a
// table grown by hand after Build is still searched whole.
TEST(DispatchTable, LookupsFindEveryRowOfALongTable) {
  // The loop yields DISPIDs 1 to 90; the rows after it take 200 and then step back to 95, so the
  // entries are not sorted.
  DispatchMapBuilder<TestCtrl> b;
  for (int i = 0; i < 90; ++i) {
    const std::string n = "Pen" + std::to_string(i) + "Value";
    b.Property(std::u16string(n.begin(), n.end()), DispType::Short(), &TestCtrl::count);
  }
  b.At(200).Property(u"Far", DispType::Short(), &TestCtrl::count);
  b.At(95).Property(u"Back", DispType::Short(), &TestCtrl::count);
  b.At(95).Property(u"back", DispType::Long(), &TestCtrl::last);  // twice: the first row answers
  DispatchMap m = std::move(b).Build();
  for (const DispEntry& e : m.entries) {
    // Skips the second row numbered 95, the VT_I4 one, since lookups answer with the VT_I2 row
    // before it.
    if (e.dispid == 95 && e.type.vt == VT_I4) continue;
    // Compares addresses, so a lookup has to return the table's own row and not an equal one.
    EXPECT_EQ(&e, m.Find(e.dispid)) << e.dispid;
    std::u16string upper = e.name;
    for (char16_t& c : upper)
      if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    EXPECT_EQ(&e, m.FindName(upper)) << e.dispid;
  }
  EXPECT_EQ(VT_I2, m.Find(95)->type.vt);
  EXPECT_EQ(VT_I2, m.FindName(u"BACK")->type.vt);
  // Numbers just outside the held ones: 91 follows the run, 96 follows 95, and 199 and 201
  // surround 200.
  for (DISPID miss : {0, -1, 91, 96, 199, 201}) EXPECT_EQ(nullptr, m.Find(miss)) << miss;
  // Prefixes and extensions of held names, which a comparison that stopped at the shorter length
  // would wrongly accept.
  for (const char16_t* miss : {u"", u"Pen", u"Pen1Valu", u"Pen1Values", u"Fa", u"Farr"})
    EXPECT_EQ(nullptr, m.FindName(miss));
  // Growing the vector may move its rows, so pointers found earlier are no longer valid and the
  // expected address is taken afresh below.
  m.entries.push_back(m.entries.front());
  m.entries.back().dispid = 300;
  m.entries.back().name = u"Added";
  EXPECT_EQ(&m.entries.back(), m.Find(300));
  EXPECT_EQ(&m.entries.back(), m.FindName(u"added"));
  m.Reindex();
  EXPECT_EQ(&m.entries.back(), m.Find(300));
}

TEST_F(Fixture, GetIDsOfNamesIgnoresCaseAndRejectsUnknownNames) {
  OLECHAR n1[] = u"rAtIo";
  LPOLESTR names[] = {n1};
  DISPID id = 0;
  EXPECT_EQ(S_OK, disp->GetIDsOfNames(GUID_NULL, names, 1, 0, &id));
  EXPECT_EQ(4, id);
  OLECHAR n2[] = u"Nope";
  names[0] = n2;
  EXPECT_EQ(DISP_E_UNKNOWNNAME, disp->GetIDsOfNames(GUID_NULL, names, 1, 0, &id));
  // The id still held 4 from the lookup before, so the failed call must have overwritten it.
  EXPECT_EQ(DISPID_UNKNOWN, id);
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, disp->GetIDsOfNames(kPrimary, names, 1, 0, &id));
}

TEST_F(Fixture, WritesConvertToTheMemberTypeAndRunTheHandler) {
  EXPECT_EQ(S_OK, Put(disp, 2, Str(u"12")));
  EXPECT_EQ(12, ctrl->count);
  EXPECT_EQ(S_OK, Put(disp, 2, I2(12)));  // unchanged value: the handler still runs
  EXPECT_EQ(2, ctrl->changes);
  EXPECT_EQ(S_OK, Put(disp, 1, I4(42)));
  EXPECT_EQ(CString(u"42"), ctrl->name);
  // -2147483643 is -2147483648 + 5, whose bits are 0x80000005. A range check against the unsigned
  // member would refuse it.
  EXPECT_EQ(S_OK, Put(disp, 3, I4(-2147483643)));  // a system colour, bit for bit
  EXPECT_EQ(0x80000005u, ctrl->color);
  EXPECT_EQ(S_OK, Put(disp, 5, I2(7)));
  EXPECT_EQ(TRUE, ctrl->flag);
  VARIANT v;
  EXPECT_EQ(S_OK, GetProperty(disp, 5, &v));
  EXPECT_EQ(VT_BOOL, v.vt);
  // The field holds TRUE, which is 1, while a VARIANT carries -1 for true, so reading converts
  // back.
  EXPECT_EQ(VARIANT_TRUE, v.boolVal);
  EXPECT_EQ(S_OK, GetProperty(disp, 3, &v));
  EXPECT_EQ(VT_I4, v.vt);
}

TEST_F(Fixture, ConversionAndCallErrors) {
  // Each row is one Invoke call. 70000 does not fit a SHORT, hence the overflow. DISPID 7 is a
  // method, so asking for it with the property-get flag alone finds no member.
  struct Case {
    DISPID id;
    WORD flags;
    VARIANT arg;
    UINT cArgs;
    HRESULT expected;
  } cases[] = {
      {2, DISPATCH_PROPERTYPUT, Str(u"abc"), 1, DISP_E_TYPEMISMATCH},
      {2, DISPATCH_PROPERTYPUT, I4(70000), 1, DISP_E_OVERFLOW},
      {2, DISPATCH_PROPERTYPUT, I2(1), 0, DISP_E_BADPARAMCOUNT},
      {2, DISPATCH_PROPERTYGET, I2(1), 1, DISP_E_BADPARAMCOUNT},
      {99, DISPATCH_PROPERTYGET, I2(0), 0, DISP_E_MEMBERNOTFOUND},
      {6, DISPATCH_PROPERTYGET, I2(0), 0, CTL_E_GETNOTSUPPORTED},
      {7, DISPATCH_PROPERTYGET, I2(0), 0, DISP_E_MEMBERNOTFOUND},
      {7, DISPATCH_METHOD, I2(0), 1, DISP_E_BADPARAMCOUNT},
  };
  for (Case& c : cases) {
    DISPID named = DISPID_PROPERTYPUT;
    const bool put = c.flags == DISPATCH_PROPERTYPUT;
    // A property put has to name its argument DISPID_PROPERTYPUT. With no arguments the named
    // count is zero too, so the row tests the missing value and not an inconsistent call.
    DISPPARAMS p{&c.arg, put ? &named : nullptr, c.cArgs, put && c.cArgs ? 1u : 0u};
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(c.expected, disp->Invoke(c.id, GUID_NULL, 0, c.flags, &p, &r, nullptr, nullptr))
        << "DISPID " << c.id;
    VariantClear(&r);
    // Frees the string that the text row's argument holds; this is why the loop takes the cases by
    // non-const reference.
    VariantClear(&c.arg);
  }
  EXPECT_EQ(3, ctrl->count);  // nothing was written
  EXPECT_EQ(0, ctrl->changes);
}

TEST_F(Fixture, WriteOnlyPropertiesAndMethods) {
  EXPECT_EQ(S_OK, Put(disp, 6, Str(u"2.5")));
  EXPECT_EQ(2.5, ctrl->fed);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT r;
  VariantInit(&r);
  // Automation callers that cannot tell a method from a property pass both flags, and the method
  // must still run.
  EXPECT_EQ(S_OK, disp->Invoke(7, GUID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr));
  EXPECT_EQ(VT_I2, r.vt);
  EXPECT_EQ(6, r.iVal);
}

// ---- property exchange --------------------------------------------------------------------

TEST_F(Fixture, BagSaveWritesEveryEntryInOrderAndLoadReadsThemBack) {
  ctrl->name = CString(u"tank");
  ctrl->count = -4;
  ctrl->color = 0x80000005;
  ctrl->ratio = 0.1;
  ComPtr<IPersistPropertyBag> persist;
  ASSERT_EQ(S_OK, ctrl->QueryInterface(IID_IPersistPropertyBag, persist.put_void()));
  // After detach the raw pointer owns the reference, so the test releases the bag itself at the
  // end.
  auto* bag = MemoryBag::Create().detach();
  ASSERT_EQ(S_OK, persist->Save(bag, TRUE, TRUE));
  // Flag and Feed are absent because DoPropExchange does not mention them.
  const std::vector<std::u16string> order{u"_Version", u"_ExtentX", u"_ExtentY", u"Count",
                                          u"Name",     u"Color",    u"Ratio",    u"Last"};
  EXPECT_EQ(order, bag->Names());
  auto* copy = new TestCtrl;
  ComPtr<IPersistPropertyBag> p2;
  copy->QueryInterface(IID_IPersistPropertyBag, p2.put_void());
  // Leaves p2 as the only owner; copy stays valid for the checks below as long as p2 is held.
  copy->Release();
  ASSERT_EQ(S_OK, p2->Load(bag, nullptr));
  EXPECT_EQ(CString(u"tank"), copy->name);
  EXPECT_EQ(-4, copy->count);
  EXPECT_EQ(0x80000005u, copy->color);
  EXPECT_EQ(0.1, copy->ratio);
  bag->Release();
}

TEST_F(Fixture, BagLoadDefaultsMissingEntriesAndKeepsThoseWithoutDefault) {
  ctrl->count = 11;
  ctrl->name = CString(u"x");
  auto* bag = MemoryBag::Create().detach();
  bag->Set(u"Color", u"255");
  ComPtr<IPersistPropertyBag> persist;
  ctrl->QueryInterface(IID_IPersistPropertyBag, persist.put_void());
  ASSERT_EQ(S_OK, persist->Load(bag, nullptr));
  EXPECT_EQ(11, ctrl->count);                  // no default: kept
  EXPECT_EQ(CString(u"none"), ctrl->name);     // default
  EXPECT_EQ(255u, ctrl->color);
  EXPECT_EQ(0.5, ctrl->ratio);
  bag->Release();
}

TEST_F(Fixture, ABagValueThatDoesNotConvertFailsAndLosesNothing) {
  ctrl->name = CString(u"keep");
  ctrl->count = 5;
  auto* bag = MemoryBag::Create().detach();
  // Name is exchanged before Ratio, so "new" has already been read when the bad number fails the
  // load. The old value can only come back by being restored.
  bag->Set(u"Name", u"new");
  bag->Set(u"Ratio", u"not a number");
  ComPtr<IPersistPropertyBag> persist;
  ctrl->QueryInterface(IID_IPersistPropertyBag, persist.put_void());
  EXPECT_EQ(DISP_E_TYPEMISMATCH, persist->Load(bag, nullptr));
  EXPECT_EQ(CString(u"keep"), ctrl->name);  // put back
  EXPECT_EQ(5, ctrl->count);
  bag->Release();
}

TEST_F(Fixture, ResetTakesDefaultsAndKeepsEntriesWithout) {
  ctrl->count = 8;
  ctrl->name = CString(u"x");
  ctrl->last = 100;
  ComPtr<IPersistStreamInit> persist;
  ctrl->QueryInterface(IID_IPersistStreamInit, persist.put_void());
  // InitNew runs the same exchange routine with defaults as its source: Name, Color and Last take
  // theirs, while Count has none and stays 8.
  ASSERT_EQ(S_OK, persist->InitNew());
  EXPECT_EQ(8, ctrl->count);
  EXPECT_EQ(CString(u"none"), ctrl->name);
  EXPECT_EQ(0x00FFFFFFu, ctrl->color);
  EXPECT_EQ(9, ctrl->last);
  EXPECT_EQ(1, ctrl->TakeInvalidateCount());  // reset redraws
}

// Tests here own what Saved returns and must release it. Its checks are EXPECT rather than ASSERT,
// because ASSERT returns without a value and cannot be used in a function that returns one.
struct StreamCase : Fixture {
  // Saves the control, then cuts the stream to `keep` bytes.
  MemoryStream* Saved(std::size_t cutFromEnd) {
    ComPtr<IPersistStreamInit> persist;
    ctrl->QueryInterface(IID_IPersistStreamInit, persist.put_void());
    auto* s = MemoryStream::Create().detach();
    EXPECT_EQ(S_OK, persist->Save(s, TRUE));
    ULARGE_INTEGER size{};
    EXPECT_EQ(S_OK, persist->GetSizeMax(&size));
    EXPECT_EQ(s->bytes().size(), size.QuadPart);
    // The sizes are unsigned, so cutFromEnd must not exceed the stream's length.
    s->bytes().resize(s->bytes().size() - cutFromEnd);
    // Saving leaves the position behind the last byte written; without this a load would start
    // there.
    s->Rewind();
    return s;
  }
  // The interface reference ends with the call, so the caller's own reference must keep the
  // control alive.
  HRESULT LoadInto(TestCtrl* c, MemoryStream* s) {
    ComPtr<IPersistStreamInit> persist;
    c->QueryInterface(IID_IPersistStreamInit, persist.put_void());
    return persist->Load(s);
  }
};

TEST_F(StreamCase, RoundTripStartsWithTheSignature) {
  ctrl->name = CString(u"abc");
  ctrl->last = 77;
  MemoryStream* s = Saved(0);
  EXPECT_EQ(0, std::memcmp(s->bytes().data(), "KIVPX\x01\r\n", 8));
  auto* copy = new TestCtrl;
  EXPECT_EQ(S_OK, LoadInto(copy, s));
  EXPECT_EQ(CString(u"abc"), copy->name);
  EXPECT_EQ(77, copy->last);
  copy->Release();
  s->Release();
}

TEST_F(StreamCase, EndingInsideTheGuardedEntryLoadsAndKeepsIt) {
  ctrl->ratio = 2.0;
  ctrl->last = 77;
  MemoryStream* s = Saved(4);  // "Last" is the guarded last entry
  auto* copy = new TestCtrl;
  // 5 is neither the saved 77 nor the default 9, so only a value truly left alone passes.
  copy->last = 5;
  EXPECT_EQ(S_OK, LoadInto(copy, s));
  EXPECT_EQ(2.0, copy->ratio);
  EXPECT_EQ(5, copy->last);
  copy->Release();
  s->Release();
}

TEST_F(StreamCase, EndingEarlyOutsideTheGuardFailsAndRestoresEverything) {
  ctrl->name = CString(u"saved");
  ctrl->count = 1;
  // Twelve bytes cover the four of Last and the eight of Ratio. The read therefore fails outside
  // the guarded entry, after Count and Name were already taken from the stream.
  MemoryStream* s = Saved(4 + 8);  // inside "Ratio"
  auto* copy = new TestCtrl;
  copy->name = CString(u"mine");
  copy->count = 2;
  EXPECT_EQ(STG_E_READFAULT, LoadInto(copy, s));
  EXPECT_EQ(CString(u"mine"), copy->name);
  EXPECT_EQ(2, copy->count);
  copy->Release();
  s->Release();
}

TEST_F(StreamCase, AForeignOrOversizedStreamIsRefused) {
  auto* s = MemoryStream::Create().detach();
  // Long enough to hold a signature, but the wrong one, so the header is invalid; the empty stream
  // below fails as a read error instead.
  s->bytes() = "KivControl property bag\n";
  EXPECT_EQ(STG_E_INVALIDHEADER, LoadInto(ctrl, s));
  s->bytes().clear();
  s->Rewind();
  EXPECT_EQ(STG_E_READFAULT, LoadInto(ctrl, s));
  // A string entry claiming more units than any configuration holds.
  MemoryStream* good = Saved(0);
  std::string bytes = good->bytes();
  // 8 + 12 + 2 = 22, the offset of the length in front of Name's text. Any change to the entries
  // before Name moves it.
  const std::size_t nameAt = 8 + 4 * 3 + 2;  // signature, version, extents, Count
  // Sets the highest byte of the little-endian length. With an empty name the entry now claims
  // 0x7F000000 units, which must be refused as invalid data rather than reported as a short read.
  bytes[nameAt + 3] = '\x7F';
  s->bytes() = bytes;
  s->Rewind();
  EXPECT_EQ(HRESULT_ERROR_INVALID_DATA, LoadInto(ctrl, s));
  good->Release();
  s->Release();
}

// ---- events --------------------------------------------------------------------------------

TEST_F(Fixture, ConnectionPointDeliversEventsUntilUnadvised) {
  ComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(S_OK, ctrl->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()));
  ComPtr<IConnectionPoint> cp;
  EXPECT_EQ(CONNECT_E_NOCONNECTION, cpc->FindConnectionPoint(kPrimary, cp.put()));
  ASSERT_EQ(S_OK, cpc->FindConnectionPoint(kEvents, cp.put()));
  EventLog log(kEvents);
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, cp->Advise(log.dispatch(), &cookie));
  // One reference is the log's own and the other belongs to the connection.
  EXPECT_EQ(2u, RefsOf(log.sink.get()));
  ctrl->Fire(disp);
  ctrl->FireEvent(2, SHORT(5), 1.5);
  ASSERT_EQ(2u, log.calls.size());
  EXPECT_EQ(1, log.calls[0].dispid);
  EXPECT_EQ(VT_DISPATCH, log.calls[0].args[0].vt);
  EXPECT_EQ(disp, log.calls[0].args[0].pdispVal);
  EXPECT_EQ(VT_I2, log.calls[1].args[0].vt);  // declaration order
  EXPECT_EQ(VT_R8, log.calls[1].args[1].vt);
  // A cookie that was not handed out is refused and leaves the real connection in place, so the
  // next call still succeeds.
  EXPECT_EQ(CONNECT_E_NOCONNECTION, cp->Unadvise(cookie + 1));
  EXPECT_EQ(S_OK, cp->Unadvise(cookie));
  EXPECT_EQ(1u, RefsOf(log.sink.get()));
  ctrl->Fire(disp);
  EXPECT_EQ(2u, log.calls.size());
}

TEST_F(Fixture, ASinkMayUnadviseWhileTheEventIsFired) {
  ComPtr<IConnectionPointContainer> cpc;
  ctrl->QueryInterface(IID_IConnectionPointContainer, cpc.put_void());
  ComPtr<IConnectionPoint> cp;
  cpc->FindConnectionPoint(kEvents, cp.put());
  EventLog log(kEvents);
  DWORD cookie = 0;
  cp->Advise(log.dispatch(), &cookie);
  // Runs inside the event call, so the connection is removed while the control is still delivering
  // to it. The lambda holds cp and cookie by reference, and both must outlive the firing.
  log.onEvent = [&] { cp->Unadvise(cookie); };
  ctrl->Fire(disp);
  EXPECT_EQ(1u, log.calls.size());
  // Only the log's reference is left, so delivery kept none on the sink it was calling.
  EXPECT_EQ(1u, RefsOf(log.sink.get()));
}

// ---- reference counting and the module ------------------------------------------------------

TEST(Lifetime, TheLastReleaseDeletesAndInterfacesShareOneCount) {
  const int before = g_live;
  const long objects = AfxGetStaticModuleState()->m_nObjectCount;
  TestCtrl* c;
  {
    // The module state is switched only for this block, so that the new control is counted in the
    // module whose count is read below.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    c = new TestCtrl;
  }
  EXPECT_EQ(objects + 1, AfxGetStaticModuleState()->m_nObjectCount);
  IViewObject* view = nullptr;
  ASSERT_EQ(S_OK, c->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view)));
  ComPtr<IConnectionPoint> cp;
  {
    ComPtr<IConnectionPointContainer> cpc;
    c->QueryInterface(IID_IConnectionPointContainer, cpc.put_void());
    cpc->FindConnectionPoint(kEvents, cp.put());
  }
  // Gives back the reference from construction. From here on c is kept alive only by view and the
  // connection point.
  c->GetIDispatch(FALSE)->Release();
  EXPECT_EQ(before + 1, g_live);
  view->Release();
  EXPECT_EQ(before + 1, g_live);  // the connection point keeps its control
  cp.reset();
  EXPECT_EQ(before, g_live);
  EXPECT_EQ(objects, AfxGetStaticModuleState()->m_nObjectCount);
}

TEST(Module, ClassObjectsAndUnloadFollowLiveObjectsAndLocks) {
  // The runtime class takes a plain function pointer, which the static Create supplies.
  struct Ctrl : TestCtrl {
    static IUnknown* Create() { return kiv::detail::CreateFrameworkObject<Ctrl>(); }
  };
  static const CRuntimeClass rtc{"Ctrl", &Ctrl::Create, nullptr};
  COleObjectFactory factory(AfxGetStaticModuleState(), kClsid, &rtc, FALSE, u"Test.Ctrl.1");
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  ComPtr<IClassFactory> cf;
  // Constructing the factory is not enough: the class stays unavailable until RegisterAll.
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, AfxDllGetClassObject(kClsid, IID_IClassFactory, cf.put_void()));
  ASSERT_TRUE(COleObjectFactory::RegisterAll());
  ASSERT_EQ(S_OK, AfxDllGetClassObject(kClsid, IID_IClassFactory, cf.put_void()));
  EXPECT_EQ(S_FALSE, AfxDllCanUnloadNow());  // a held class object
  ComPtr<IDispatch> a, b;
  ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IDispatch, a.put_void()));
  ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, kPrimary, b.put_void()));
  EXPECT_NE(a.get(), b.get());
  ComPtr<IUnknown> none;
  // The control has no property page interface. An object created for the attempt must not linger,
  // or the module could not report S_OK at the end.
  EXPECT_EQ(E_NOINTERFACE, cf->CreateInstance(nullptr, IID_IPropertyPage, none.put_void()));
  EXPECT_EQ(CLASS_E_NOAGGREGATION, cf->CreateInstance(a.get(), IID_IDispatch, none.put_void()));
  EXPECT_EQ(S_OK, cf->LockServer(TRUE));
  cf.reset();
  a.reset();
  b.reset();
  EXPECT_EQ(S_FALSE, AfxDllCanUnloadNow());  // the lock
  // The lock does not belong to one class object, so a newly fetched one can undo it. It has to be
  // released as well before the module may unload.
  ComPtr<IClassFactory> again;
  AfxDllGetClassObject(kClsid, IID_IClassFactory, again.put_void());
  again->LockServer(FALSE);
  again.reset();
  EXPECT_EQ(S_OK, AfxDllCanUnloadNow());
  // Undoes the registration before the local factory goes out of scope.
  COleObjectFactory::RevokeAll();
}

// ---- value classes -----------------------------------------------------------------------------

TEST(CRect, EdgesAreExclusiveAndArithmeticSaturates) {
  constexpr CRect r(10, 20, 30, 40);
  static_assert(r.Width() == 20 && r.Height() == 20);
  // Each edge moves outwards: 10 - 2 = 8, 20 - 3 = 17, 30 + 2 = 32 and 40 + 3 = 43. Taking 10 off
  // every side of the 20 by 20 rectangle, as the next line does, leaves nothing.
  static_assert(r.inflated(2, 3) == CRect(8, 17, 32, 43));
  static_assert(r.deflated(10, 10).IsRectEmpty());
  static_assert(r.PtInRect(CPoint(10, 20)) && !r.PtInRect(CPoint(30, 39)) && !r.PtInRect(CPoint(29, 40)));
  // The rectangles share only the line x = 30, which lies outside r because the right edge is
  // exclusive.
  static_assert(r.intersected(CRect(30, 0, 50, 50)).IsRectNull());
  // The true width, 4294967295, does not fit an int, so Width stops at 2147483647. The right edge,
  // already at that limit, stays there when inflated.
  constexpr CRect big(-2147483647 - 1, 0, 2147483647, 1);
  static_assert(big.Width() == 2147483647);
  static_assert(big.inflated(5, 0).right == 2147483647);
  EXPECT_EQ(CRect(0, 0, 3, 3), CRect(CPoint(0, 0), CSize(3, 3)));
}

TEST(CString, BstrRoundTripKeepsEmbeddedNuls) {
  const char16_t text[] = {u'a', 0, u'b'};
  // The explicit length is needed, as a scan for the terminator would stop after the first unit.
  const CString s(text, 3);
  BSTR b = s.AllocSysString();
  ASSERT_NE(nullptr, b);
  // A BSTR stores its length ahead of the text, which is how the zero in the middle survives.
  EXPECT_EQ(3u, SysStringLen(b));
  EXPECT_EQ(s, CString::FromBSTR(b));
  SysFreeString(b);
  // A null BSTR counts as an empty string.
  EXPECT_EQ(CString(), CString::FromBSTR(nullptr));
  EXPECT_EQ(u"hé", CString::FromUtf8("hé").str());
}

}  // namespace
