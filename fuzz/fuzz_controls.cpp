// libFuzzer: the five controls driven through their dispatch interfaces as
// a host might drive them with any value: property writes of every VARIANT
// type (doubles of any bit pattern, integers at their limits, long strings
// with line feeds and lone surrogates), reads, the trend's methods, odd
// Invoke shapes, drawings with bounds far outside a small bitmap, and
// saves loaded back through a stream and a property bag.
#include <cmath>
#include <limits>

#include "fuzz/fuzz_common.h"

namespace {

using namespace kivfuzz;

constexpr int kMaxOperations = 48;
constexpr int kCanvas = 64;

double Special(std::uint8_t k) {
  constexpr double kTable[] = {
      std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),  -std::numeric_limits<double>::infinity(),
      1e308, -1e308, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
      std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::min(), 0.0, -0.0, 1.0, -1.0, 0.5, 2147483647.0, 2147483648.0,
      -2147483649.0, 32767.5, -32768.5, 9.2233720368547758e18, -9.2233720368547758e18, 1e-300, 100.0,
      1e15, 1e16, 1e20, 65535.0, 4294967296.0};
  return kTable[k % std::size(kTable)];
}

LONG SpecialLong(std::uint8_t k) {
  constexpr LONG kTable[] = {0, 1, -1, 2, 5, 6, 7, 10, 99, 100, 255, 256, 32767, 32768, -32768, -32769,
                             65535, 65536, 0x7FFFFFFF, LONG(0x80000000), 0x00FFFFFF, 0x01000000,
                             LONG(0x80000005), 0x7FFFFFFE, -2, 1000000};
  return kTable[k % std::size(kTable)];
}

// A string of up to a few thousand units: raw units from the input, units
// from a small alphabet of awkward characters, or a pattern repeated.
BSTR TakeString(Bytes& in) {
  const std::uint8_t mode = in.Byte();
  std::size_t length = in.Byte();
  if (mode & 0x80) length = length * 16 + in.Byte() % 16;  // up to 4095
  std::u16string s;
  constexpr char16_t kAlphabet[] = {u'\n', u'\r', 0xD800, 0xDFFF, 0xDC00, u'A', u'W', u'9', u'.', u'-',
                                    u'e', u' ', 0, 0xFFFF, u'%', u'\t', 0x00E9, 0x4E2D, u'#', u'|'};
  switch (mode % 3) {
    case 0:
      for (std::size_t i = 0; i < length && !in.empty(); ++i) s.push_back(in.Take<char16_t>());
      break;
    case 1:
      for (std::size_t i = 0; i < length && !in.empty(); ++i) s.push_back(kAlphabet[in.Byte() % std::size(kAlphabet)]);
      break;
    default: {
      std::u16string pattern;
      for (int i = 0, n = 1 + in.Byte() % 4; i < n; ++i) pattern.push_back(kAlphabet[in.Byte() % std::size(kAlphabet)]);
      while (s.size() < length) s += pattern;
      s.resize(length);
      break;
    }
  }
  return SysAllocStringLen(s.data(), UINT(s.size()));
}

VARIANT TakeVariant(Bytes& in) {
  VARIANT v;
  VariantInit(&v);
  const std::uint8_t type = in.Byte();
  switch (type % 11) {
    case 0: v.vt = VT_I2; v.iVal = in.Take<SHORT>(); break;
    case 1: v.vt = VT_I4; v.lVal = in.Take<LONG>(); break;
    case 2: v.vt = VT_I4; v.lVal = SpecialLong(in.Byte()); break;
    case 3: v.vt = VT_R8; v.dblVal = in.Take<double>(); break;
    case 4: v.vt = VT_R8; v.dblVal = Special(in.Byte()); break;
    case 5: v.vt = VT_BOOL; v.boolVal = in.Take<VARIANT_BOOL>(); break;
    case 6:
    case 7: v.vt = VT_BSTR; v.bstrVal = TakeString(in); break;
    case 8: v.vt = VT_I2; v.iVal = SHORT(SpecialLong(in.Byte())); break;
    case 9: v.vt = VT_R4; v.fltVal = in.Take<float>(); break;
    default: v.vt = (type >> 4) % 2 ? VT_NULL : VT_EMPTY; break;
  }
  return v;
}

// Mostly a DISPID of the control's table, sometimes any value.
DISPID TakeDispid(Bytes& in, const DispatchMap& table) {
  const std::uint8_t pick = in.Byte();
  if (pick < 240 && !table.entries.empty()) return table.entries[pick % table.entries.size()].dispid;
  if (pick < 248) return DISPID(pick - 244);  // around DISPID_VALUE
  return in.Take<DISPID>();
}

HRESULT Call(IDispatch* d, DISPID id, WORD flags, DISPPARAMS* params) {
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  UINT argErr = 0;
  const HRESULT hr = d->Invoke(id, GUID_NULL, 0, flags, params, &result, &info, &argErr);
  VariantClear(&result);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return hr;
}

// An Invoke of any shape: any flags, up to two arguments, named or not.
void OddInvoke(IDispatch* d, Bytes& in, const DispatchMap& table) {
  const DISPID id = TakeDispid(in, table);
  const WORD flags = WORD(in.Byte() % 16);
  const std::uint8_t shape = in.Byte();
  VARIANT args[2];
  const UINT cArgs = shape % 3;
  for (UINT i = 0; i < cArgs; ++i) args[i] = TakeVariant(in);
  DISPID named[2] = {(shape >> 2) % 2 ? DISPID_PROPERTYPUT : DISPID(shape >> 3), DISPID_PROPERTYPUT};
  const UINT cNamed = std::min<UINT>(cArgs, (shape >> 4) % 3);
  DISPPARAMS p{cArgs ? args : nullptr, cNamed ? named : nullptr, cArgs, cNamed};
  (void)Call(d, id, flags, &p);
  for (UINT i = 0; i < cArgs; ++i) VariantClear(&args[i]);
}

void SaveAndLoadStream(IDispatch* d, bool clearDirty) {
  ComPtr<IPersistStreamInit> persist = As<IPersistStreamInit>(d, IID_IPersistStreamInit);
  ComPtr<kivtest::MemoryStream> stream = kivtest::Make<kivtest::MemoryStream>();
  if (persist->Save(stream.get(), clearDirty) != S_OK) std::abort();
  stream->Rewind();
  if (persist->Load(stream.get()) != S_OK) std::abort();  // its own save must load back
}

void SaveAndLoadBag(IDispatch* d, bool saveAll) {
  ComPtr<IPersistPropertyBag> persist = As<IPersistPropertyBag>(d, IID_IPersistPropertyBag);
  ComPtr<kivtest::MemoryBag> bag = kivtest::Make<kivtest::MemoryBag>();
  if (persist->Save(bag.get(), TRUE, saveAll) != S_OK) std::abort();
  if (persist->Load(bag.get(), nullptr) != S_OK) std::abort();
}

// In place in a small host window: activation at any position, then mouse
// and focus messages, moves and paints.
struct InPlace {
  HWND top = nullptr;
  void Step(COleControl* c, IDispatch* d, Bytes& in) {
    if (!top) top = CreateTopLevelWindow(kCanvas, kCanvas);
    HWND hwnd = c->GetHwnd();
    const std::uint8_t what = in.Byte();
    if (!hwnd || what % 5 == 0) {
      RECT r;
      if (in.Byte() % 2) {
        r = {in.Take<std::int8_t>(), in.Take<std::int8_t>(), in.Take<std::uint8_t>(), in.Take<std::uint8_t>()};
      } else {
        r = {in.Take<LONG>(), in.Take<LONG>(), in.Take<LONG>(), in.Take<LONG>()};
      }
      (void)As<IOleObject>(d, IID_IOleObject)->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, top, &r);
      return;
    }
    constexpr UINT kMessages[] = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_SETFOCUS, WM_KILLFOCUS};
    switch (what % 5) {
      case 1:
      case 2: (void)SendMessage(hwnd, kMessages[in.Byte() % std::size(kMessages)], in.Byte(), in.Take<LPARAM>()); break;
      case 3: (void)MoveWindow(hwnd, in.Take<int>(), in.Take<int>(), in.Take<int>(), in.Take<int>(), TRUE); break;
      default: (void)PaintPendingWindows(top); break;
    }
  }
  void End(IDispatch* d) {
    if (!top) return;
    (void)As<IOleObject>(d, IID_IOleObject)->Close(OLECLOSE_NOSAVE);
    DestroyWindow(top);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const int which = in.Byte() % kControlCount;
  const DispatchMap& table = TableOf(which);
  COleControl* control = nullptr;
  ComPtr<IDispatch> d = CreateControl(which, &control);
  InPlace inPlace;
  ComPtr<kivtest::AmbientSite> site = AttachSite(d.get(), in);
  HDC dc = CreateDIBContext(kCanvas, kCanvas);
  for (int op = 0; op < kMaxOperations && !in.empty(); ++op) {
    switch (in.Byte() % 13) {
      case 0:
      case 1:
      case 2:
      case 3: {  // a property write
        const DISPID id = TakeDispid(in, table);
        (void)kivtest::Put(d.get(), id, TakeVariant(in));
        break;
      }
      case 4: {  // a property read
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        (void)Call(d.get(), TakeDispid(in, table), DISPATCH_PROPERTYGET, &none);
        break;
      }
      case 5: {  // a method call (the trend's GetPenFlags and GetID, 95 and 96)
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        const DISPID id = in.Byte() % 2 ? DISPID(95 + in.Byte() % 2) : TakeDispid(in, table);
        (void)Call(d.get(), id, DISPATCH_METHOD, &none);
        break;
      }
      case 6:
      case 7:
      case 8: {  // a drawing: small bounds near the bitmap, or any 32-bit values
        RECTL r;
        if (in.Byte() % 2) {
          r = {in.Take<std::int8_t>(), in.Take<std::int8_t>(), in.Take<std::uint8_t>(), in.Take<std::uint8_t>()};
        } else {
          r = {in.Take<LONG>(), in.Take<LONG>(), in.Take<LONG>(), in.Take<LONG>()};
        }
        Draw(d.get(), dc, r);
        break;
      }
      case 9: SaveAndLoadStream(d.get(), in.Byte() % 2); break;
      case 10: SaveAndLoadBag(d.get(), in.Byte() % 2); break;
      case 11: inPlace.Step(control, d.get(), in); break;
      default:
        if (in.Byte() % 4 == 0) {
          (void)As<IPersistStreamInit>(d.get(), IID_IPersistStreamInit)->InitNew();
        } else {
          OddInvoke(d.get(), in, table);
        }
        break;
    }
  }
  // Whatever was written, a whole drawing and a round trip still work.
  Draw(d.get(), dc, RECTL{0, 0, kCanvas, kCanvas});
  SaveAndLoadStream(d.get(), true);
  SaveAndLoadBag(d.get(), true);
  if (inPlace.top) (void)PaintPendingWindows(inPlace.top);
  inPlace.End(d.get());
  DeleteDC(dc);
  if (site) DetachSite(d.get());
  return 0;
}
