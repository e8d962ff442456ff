// The bar graph control across its COM boundary: dispatch rows and their
// change handlers, persisted entries (bag and stream, with the stored tag
// binding and configurations that end early), and the placeholder drawing.
#include "controls/bargraph/bargraph_ctrl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kiv {
namespace {

// ---- fixtures: a control, a memory stream and a memory property bag ------------------

// Counts nothing itself: the objects live on the test's stack and are never
// handed out beyond the call that uses them.
class MemoryStream : public IStream {
 public:
  std::vector<unsigned char> bytes;
  std::size_t pos = 0;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    const std::size_t n = std::min<std::size_t>(cb, bytes.size() - std::min(pos, bytes.size()));
    if (n) std::memcpy(pv, bytes.data() + pos, n);
    pos += n;
    if (pcbRead) *pcbRead = ULONG(n);
    return S_OK;
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    const auto* p = static_cast<const unsigned char*>(pv);
    if (bytes.size() < pos + cb) bytes.resize(pos + cb);
    std::memcpy(bytes.data() + pos, p, cb);
    pos += cb;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    std::int64_t base = origin == 0 ? 0 : origin == 1 ? std::int64_t(pos) : std::int64_t(bytes.size());
    pos = std::size_t(base + move.QuadPart);
    if (newPos) newPos->QuadPart = pos;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

// Entries as text, in the order they were written, as a saved bag keeps them.
class MemoryBag : public IPropertyBag {
 public:
  std::vector<std::pair<std::u16string, std::u16string>> entries;

  const std::u16string* Find(std::u16string_view name) const {
    for (const auto& [n, v] : entries) {
      if (n == name) return &v;
    }
    return nullptr;
  }
  void Erase(std::u16string_view name) {
    std::erase_if(entries, [&](const auto& e) { return e.first == name; });
  }
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> out;
    for (const auto& e : entries) out.push_back(e.first);
    return out;
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog*) override {
    const std::u16string* v = Find(name);
    if (!v) return E_INVALIDARG;
    var->vt = VT_BSTR;
    var->bstrVal = SysAllocStringLen(v->data(), UINT(v->size()));
    return S_OK;
  }
  HRESULT Write(LPCOLESTR name, VARIANT* var) override {
    VARIANT text;
    VariantInit(&text);
    const HRESULT hr = VariantChangeType(&text, var, 0, VT_BSTR);
    if (FAILED(hr)) return hr;
    entries.emplace_back(name, std::u16string(text.bstrVal, SysStringLen(text.bstrVal)));
    VariantClear(&text);
    return S_OK;
  }
};

// The control with its modified flag and draw entry reachable from a test.
class TestBarGraph : public CKivBarGraphTplCtrl {
 public:
  using COleControl::SetModifiedFlag;
  using CKivBarGraphTplCtrl::OnDraw;
};

// A client site whose IDispatch answers the host's ambient flag with a
// VT_BOOL and counts the questions.
class AmbientSite final : public IOleClientSite, public IDispatch {
 public:
  explicit AmbientSite(VARIANT_BOOL answer) : answer_(answer) {}
  int queries = 0;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
      *ppv = static_cast<IOleClientSite*>(this);
    } else if (riid == IID_IDispatch) {
      *ppv = static_cast<IDispatch*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SaveObject() override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    if (id != DISPID_AMBIENT_KIVHOST || !result) return DISP_E_MEMBERNOTFOUND;
    ++queries;
    result->vt = VT_BOOL;
    result->boolVal = answer_;
    return S_OK;
  }

 private:
  VARIANT_BOOL answer_;
};

// A bar graph made new, as a host makes one (InitNew runs the reset).
class BarGraph {
 public:
  BarGraph() : ctrl_(new TestBarGraph) {
    EXPECT_EQ(ctrl_->InitNew(), S_OK);
    Clean();
  }
  ~BarGraph() { ctrl_->Release(); }
  BarGraph(const BarGraph&) = delete;
  BarGraph& operator=(const BarGraph&) = delete;

  TestBarGraph* operator->() const { return ctrl_; }
  TestBarGraph& operator*() const { return *ctrl_; }

  DISPID Id(const std::u16string& name) const {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name.c_str())};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(ctrl_->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK) << "no property";
    return id;
  }
  HRESULT Put(const std::u16string& name, VARIANT v) const {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&v, &named, 1, 1};
    const HRESULT hr =
        ctrl_->Invoke(Id(name), GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    VariantClear(&v);
    return hr;
  }
  void PutDouble(const std::u16string& name, double d) const {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    EXPECT_EQ(Put(name, v), S_OK);
  }
  void PutString(const std::u16string& name, const std::u16string& s) const {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(s.data(), UINT(s.size()));
    EXPECT_EQ(Put(name, v), S_OK);
  }
  void PutShort(const std::u16string& name, SHORT s) const {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = s;
    EXPECT_EQ(Put(name, v), S_OK);
  }
  // The property as text (VariantChangeType to VT_BSTR).
  std::u16string Get(const std::u16string& name) const {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(ctrl_->Invoke(Id(name), GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                            nullptr),
              S_OK);
    VARIANT text;
    VariantInit(&text);
    EXPECT_EQ(VariantChangeType(&text, &result, 0, VT_BSTR), S_OK);
    std::u16string out(text.bstrVal, SysStringLen(text.bstrVal));
    VariantClear(&text);
    VariantClear(&result);
    return out;
  }
  // Every readable property as name=text, in DISPID order.
  std::vector<std::u16string> Dump() const {
    std::vector<std::u16string> out;
    for (const DispEntry& e : ctrl_->GetDispatchMap().entries) out.push_back(e.name + u"=" + Get(e.name));
    return out;
  }
  // Clears the modified flag and the redraw count.
  void Clean() const {
    ctrl_->SetModifiedFlag(FALSE);
    ctrl_->TakeInvalidateCount();
  }

 private:
  TestBarGraph* ctrl_;
};

std::string U8(const std::u16string& s) { return CString(s).ToUtf8(); }

// ---- dispatch interface ------------------------------------------------------------------

TEST(BarGraphDispatch, OwnRowsFollowTheBlockByPosition) {
  const DispatchMap& map = CKivBarGraphTplCtrl::DispatchTable();
  ASSERT_EQ(map.Validate(), S_OK);
  const std::vector<std::pair<DISPID, std::u16string>> rows = {
      {1, u"ControlButton1Label"}, {2, u"ControlButton1Tag"}, {20, u"ControlButton5ForeColor"},
      {23, u"ControlType"},        {24, u"DeviceName"},       {25, u"Units"},
      {26, u"Value1"},             {27, u"Value2"},           {28, u"HighAlarm"},
      {29, u"LowAlarm"},           {30, u"MaxCalibration"},   {31, u"MinCalibration"},
      {32, u"Selected"}};
  for (const auto& [id, name] : rows) {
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
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"ControlButton3Label", u""}, {u"ControlButton2BackColor", u"0"},
      {u"ControlButton2ForeColor", u"16777215"}, {u"ControlType", u"0"}, {u"DeviceName", u""},
      {u"Units", u""}, {u"Value1", u"0"}, {u"Value2", u"0"}, {u"HighAlarm", u"0"},
      {u"LowAlarm", u"0"}, {u"MaxCalibration", u"100"}, {u"MinCalibration", u"0"},
      {u"Selected", u"0"}};
  for (const auto& [name, value] : expected) EXPECT_EQ(U8(bar.Get(name)), U8(value)) << U8(name);
  EXPECT_FALSE(bar->Value1Set());
  EXPECT_FALSE(bar->Value2Set());
  EXPECT_FALSE(bar->HighAlarmSet());
  EXPECT_FALSE(bar->LowAlarmSet());
}

// Each write, twice with the same value: marked modified both times;
// redrawn each time except for the command settings.
TEST(BarGraphDispatch, EveryWriteMarksModifiedAndAllButTheBlockRedraw) {
  const std::vector<std::pair<std::u16string, bool>> cases = {
      {u"ControlButton3Label", false}, {u"ControlButton5Tag", false}, {u"ControlType", false},
      {u"ControlNumericTarget", false}, {u"DeviceName", true}, {u"Units", true},
      {u"Value1", true}, {u"Value2", true}, {u"HighAlarm", true}, {u"LowAlarm", true},
      {u"MaxCalibration", true}, {u"MinCalibration", true}, {u"Selected", true}};
  for (const auto& [name, redraws] : cases) {
    const BarGraph bar;
    const std::u16string before = bar.Get(name);
    for (int i = 0; i < 2; ++i) {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocStringLen(before.data(), UINT(before.size()));
      ASSERT_EQ(bar.Put(name, v), S_OK) << U8(name);
      EXPECT_TRUE(bar->IsModified()) << U8(name) << " write " << i;
      EXPECT_EQ(bar->TakeInvalidateCount(), redraws ? 1 : 0) << U8(name) << " write " << i;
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
    for (const auto other : all) EXPECT_EQ(((*bar).*other)(), other == flag) << U8(name);
    EXPECT_EQ(U8(bar.Get(name)), "0");
  }
}

// ---- persistence ------------------------------------------------------------------------

// A configured bar graph with live values and every tag different.
void Configure(const BarGraph& bar) {
  bar.PutShort(u"ControlType", 1);
  for (int i = 1; i <= 5; ++i) {
    const std::u16string n = CString::FromUtf8(std::to_string(i)).str();
    bar.PutString(u"ControlButton" + n + u"Label", u"label " + n);
    bar.PutString(u"ControlButton" + n + u"Tag", u"tag " + n);
  }
  bar.PutString(u"ControlNumericExpression", u"x*2");
  bar.PutString(u"DeviceName", u"Tank 1\r\nLevel");
  bar.PutString(u"Units", u"kPa abs.");
  bar.PutDouble(u"MaxCalibration", 250.5);
  bar.PutDouble(u"MinCalibration", -0.125);
  bar.PutShort(u"Selected", 1);
  bar.PutDouble(u"Value1", 42.5);
}

TEST(BarGraphPersistence, BagStoresItsEntriesInOrderWithTheStoredTagBinding) {
  const BarGraph bar;
  Configure(bar);
  MemoryBag bag;
  ASSERT_EQ(bar->Save(&bag, TRUE, TRUE), S_OK);
  std::vector<std::string> names;
  for (const auto& n : bag.Names()) names.push_back(U8(n));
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
  EXPECT_EQ(U8(*bag.Find(u"ControlButton1Tag")), "tag 4");
  EXPECT_EQ(U8(*bag.Find(u"ControlButton2Tag")), "tag 1");
  EXPECT_EQ(U8(*bag.Find(u"ControlButton3Tag")), "tag 2");
  EXPECT_EQ(U8(*bag.Find(u"ControlButton4Tag")), "tag 3");
  EXPECT_EQ(U8(*bag.Find(u"ControlButton5Tag")), "tag 5");
  EXPECT_EQ(bag.Find(u"Value1"), nullptr);  // live values are not stored
}

TEST(BarGraphPersistence, RoundTripsInBothFormats) {
  const BarGraph original;
  Configure(original);
  MemoryBag bag;
  ASSERT_EQ(original->Save(&bag, TRUE, TRUE), S_OK);
  MemoryStream stream;
  ASSERT_EQ(original->Save(&stream, TRUE), S_OK);

  // Live values and their flags stay behind: compare everything else.
  auto configuration = [](const BarGraph& b) {
    std::vector<std::u16string> d = b.Dump();
    std::erase_if(d, [](const std::u16string& line) { return line.starts_with(u"Value1="); });
    return d;
  };
  {
    const BarGraph copy;
    ASSERT_EQ(copy->Load(&bag, nullptr), S_OK);
    EXPECT_EQ(configuration(copy), configuration(original));
    EXPECT_EQ(U8(copy.Get(u"ControlButton1Tag")), "tag 1");
    EXPECT_EQ(U8(copy.Get(u"ControlButton4Tag")), "tag 4");
  }
  {
    const BarGraph copy;
    stream.pos = 0;
    ASSERT_EQ(copy->Load(&stream), S_OK);
    EXPECT_EQ(configuration(copy), configuration(original));
    EXPECT_EQ(U8(copy.Get(u"ControlButton1Tag")), "tag 1");
  }
}

TEST(BarGraphPersistence, BagWithoutEntriesTakesDefaultsOrKeepsFields) {
  const BarGraph source;
  Configure(source);
  MemoryBag bag;
  ASSERT_EQ(source->Save(&bag, TRUE, TRUE), S_OK);
  for (const char16_t* name : {u"ControlType", u"MaxCalibration", u"MinCalibration",
                               u"ControlButton2ForeColor", u"Units", u"Selected"}) {
    bag.Erase(name);
  }
  const BarGraph bar;
  bar.PutShort(u"ControlType", 2);
  bar.PutDouble(u"MaxCalibration", 7);
  bar.PutString(u"Units", u"m");
  bar.PutShort(u"Selected", 1);
  ASSERT_EQ(bar->Load(&bag, nullptr), S_OK);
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
  source.PutShort(u"Selected", 0);
  MemoryStream stream;
  ASSERT_EQ(source->Save(&stream, TRUE), S_OK);
  stream.bytes.resize(stream.bytes.size() - sizeof(SHORT));  // "Selected" is the last entry

  const BarGraph bar;
  bar.PutShort(u"Selected", 1);
  stream.pos = 0;
  ASSERT_EQ(bar->Load(&stream), S_OK);
  EXPECT_EQ(U8(bar.Get(u"Selected")), "1");
  EXPECT_EQ(U8(bar.Get(u"MinCalibration")), "-0.125");
  EXPECT_EQ(U8(bar.Get(u"ControlButton2Tag")), "tag 2");
}

TEST(BarGraphPersistence, StreamEndingEarlierFailsAndKeepsTheControl) {
  const BarGraph source;
  Configure(source);
  MemoryStream stream;
  ASSERT_EQ(source->Save(&stream, TRUE), S_OK);
  // Cut inside "MinCalibration", outside the guarded block.
  stream.bytes.resize(stream.bytes.size() - sizeof(SHORT) - 4);

  const BarGraph bar;
  bar.PutString(u"Units", u"m");
  const std::vector<std::u16string> before = bar.Dump();
  stream.pos = 0;
  EXPECT_TRUE(FAILED(bar->Load(&stream)));
  EXPECT_EQ(bar.Dump(), before);
}

TEST(BarGraphPersistence, LoadingKeepsTheSetFlagsOfARunningControl) {
  const BarGraph source;
  MemoryBag bag;
  ASSERT_EQ(source->Save(&bag, TRUE, TRUE), S_OK);
  const BarGraph bar;
  bar.PutDouble(u"Value1", 5);
  ASSERT_EQ(bar->Load(&bag, nullptr), S_OK);
  ASSERT_EQ(bar->InitNew(), S_OK);
  EXPECT_TRUE(bar->Value1Set());
  EXPECT_EQ(U8(bar.Get(u"Value1")), "5");
}

// ---- class information and drawing -----------------------------------------------------

TEST(BarGraphControl, ListsItsPageThenTheCommandSettingsPage) {
  const BarGraph bar;
  CAUUID pages{};
  ASSERT_EQ(bar->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 2u);
  EXPECT_TRUE(pages.pElems[0] == CLSID_BarGraphPropPage);
  EXPECT_TRUE(pages.pElems[1] == CLSID_CommandPropPage);
  CoTaskMemFree(pages.pElems);
}

TEST(BarGraphControl, WithoutAHostAnswerOnlyThePlaceholderIsDrawn) {
  const BarGraph bar;
  bar.PutDouble(u"Value1", 50);
  HDC dc = CreateDIBContext(100, 200);
  std::vector<std::string> log;
  SetDrawingLog(dc, [&](const std::string& line) { log.push_back(line); });
  bar->OnDraw(dc, CRect(0, 0, 100, 200), CRect(0, 0, 100, 200));
  SetDrawingLog(dc, {});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("\"color\":\"0x00808080\""), std::string::npos) << log[0];
  EXPECT_EQ(GetPixel(dc, 60, 150), 0x00808080u);
  EXPECT_EQ(bar->AmbientCache(), 0);  // the unanswered query stays cached
  DeleteDC(dc);
}

TEST(BarGraphControl, DrawsItsPictureAtTheBoundsItIsGiven) {
  // Through IViewObject::Draw at an offset, as a container prints or
  // composes a control; a true answer is asked for again at every drawing.
  const BarGraph bar;
  AmbientSite site(VARIANT_TRUE);
  ASSERT_EQ(bar->SetClientSite(&site), S_OK);
  bar.PutDouble(u"Value1", 50);
  HDC dc = CreateDIBContext(120, 230);
  const RECTL bounds{10, 20, 110, 220};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(bar->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr,
                        nullptr, 0),
              S_OK);
  }
  EXPECT_EQ(site.queries, 2);
  EXPECT_EQ(GetPixel(dc, 62, 88), 0x00000000u);   // bar (62, 88, 102, 184), top left
  EXPECT_EQ(GetPixel(dc, 70, 183), 0x0000FF00u);  // fill (70, 136, 86, 184)
  EXPECT_EQ(GetPixel(dc, 70, 136), 0x0000FF00u);
  EXPECT_EQ(GetPixel(dc, 70, 135), 0x00000000u);
  EXPECT_EQ(GetPixel(dc, 104, 100), 0x00FFFF00u);  // the cyan body right of the bar
  bar->SetClientSite(nullptr);
  DeleteDC(dc);
}

}  // namespace
}  // namespace kiv
