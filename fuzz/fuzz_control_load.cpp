// libFuzzer: any bytes loaded into each control, as a stream through
// IPersistStreamInit::Load and as property bag entries (name=value lines,
// text or typed values) through IPersistPropertyBag::Load, then drawn. A
// load never crashes; a failed one keeps every persisted value as it was
// and leaves the control usable.
#include <map>

#include "fuzz/fuzz_common.h"

namespace {

using namespace kivfuzz;

constexpr int kCanvas = 48;

// A bag that hands back whatever VARIANT it holds (the text bag of the
// tests always answers with a string).
class TypedBag final : public kivcontainer::RefCounted<IPropertyBag> {
 public:
  ~TypedBag() override {
    for (auto& [name, v] : entries) VariantClear(&v);
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
      *ppv = static_cast<IPropertyBag*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override {
    auto it = entries.find(name);
    if (it == entries.end()) return E_INVALIDARG;
    return VariantCopy(v, &it->second);
  }
  HRESULT Write(LPCOLESTR, VARIANT*) override { return S_OK; }
  std::map<std::u16string, VARIANT> entries;
};

std::string SaveStream(IDispatch* d) {
  ComPtr<kivtest::MemoryStream> stream = kivtest::Make<kivtest::MemoryStream>();
  if (As<IPersistStreamInit>(d, IID_IPersistStreamInit)->Save(stream.get(), FALSE) != S_OK) std::abort();
  return stream->bytes();
}

// The names the control persists, in order, from a save of its defaults.
std::vector<std::u16string> PersistedNames(IDispatch* d) {
  ComPtr<kivtest::MemoryBag> bag = kivtest::Make<kivtest::MemoryBag>();
  if (As<IPersistPropertyBag>(d, IID_IPersistPropertyBag)->Save(bag.get(), FALSE, TRUE) != S_OK) std::abort();
  return bag->Names();
}

// One line: "#k" picks the k-th persisted name, otherwise the name runs to
// '='. A value byte 0x01 is followed by one raw UTF-16 unit.
std::pair<std::u16string, std::u16string> SplitLine(std::string_view line, const std::vector<std::u16string>& names) {
  std::u16string name, value;
  std::size_t eq = line.find('=');
  std::string_view key = line.substr(0, eq);
  if (key.size() >= 2 && key[0] == '#' && !names.empty()) {
    name = names[std::uint8_t(key[1]) % names.size()];
  } else {
    for (char c : key) name.push_back(char16_t(std::uint8_t(c)));
  }
  if (eq != std::string_view::npos) {
    std::string_view rest = line.substr(eq + 1);
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '\x01' && i + 2 < rest.size()) {
        value.push_back(char16_t(std::uint8_t(rest[i + 1]) | std::uint8_t(rest[i + 2]) << 8));
        i += 2;
      } else {
        value.push_back(char16_t(std::uint8_t(rest[i])));
      }
    }
  }
  return {name, value};
}

VARIANT TypedValue(const std::u16string& text) {
  VARIANT v;
  VariantInit(&v);
  std::uint64_t bits = 0;
  for (std::size_t i = 1; i < text.size() && i <= 8; ++i) bits |= std::uint64_t(text[i] & 0xFF) << (8 * (i - 1));
  switch (text.empty() ? 0 : text[0] % 6) {
    case 0: v.vt = VT_BSTR; v.bstrVal = SysAllocStringLen(text.data(), UINT(text.size())); break;
    case 1: v.vt = VT_I2; v.iVal = SHORT(bits); break;
    case 2: v.vt = VT_I4; v.lVal = LONG(bits); break;
    case 3: v.vt = VT_R8; std::memcpy(&v.dblVal, &bits, sizeof bits); break;
    case 4: v.vt = VT_BOOL; v.boolVal = VARIANT_BOOL(bits); break;
    default: v.vt = VT_UI4; v.ulVal = ULONG(bits); break;
  }
  return v;
}

// After a load: the control draws, saves, and its save loads back.
void CheckUsable(IDispatch* d, HDC dc, HRESULT loaded, const std::string& before) {
  Draw(d, dc, RECTL{0, 0, kCanvas, kCanvas});
  Draw(d, dc, RECTL{-5, 7, kCanvas + 9, kCanvas / 2});
  const std::string after = SaveStream(d);
  if (FAILED(loaded) && after != before) std::abort();  // a failed load keeps every value
  ComPtr<kivtest::MemoryStream> stream = kivtest::Make<kivtest::MemoryStream>();
  stream->bytes() = after;
  if (As<IPersistStreamInit>(d, IID_IPersistStreamInit)->Load(stream.get()) != S_OK) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::uint8_t head = in.Byte();
  const int which = head % kControlCount;
  const int mode = (head / kControlCount) % 4;  // stream, text bag, typed bag, patched save
  ComPtr<IDispatch> d = CreateControl(which);
  ComPtr<kivtest::AmbientSite> site = kivtest::Make<kivtest::AmbientSite>();
  site->AnswerBool(true);
  (void)As<IOleObject>(d.get(), IID_IOleObject)->SetClientSite(site.get());
  (void)As<IPersistStreamInit>(d.get(), IID_IPersistStreamInit)->InitNew();
  HDC dc = CreateDIBContext(kCanvas, kCanvas);
  const std::string before = SaveStream(d.get());
  const std::string rest = in.Rest();
  HRESULT hr = S_OK;
  if (mode == 0 || mode == 3) {
    ComPtr<kivtest::MemoryStream> stream = kivtest::Make<kivtest::MemoryStream>();
    stream->bytes() = rest;
    if (mode == 3) {
      // The control's own save with bytes overwritten (position, value pairs)
      // and cut where the first pair says.
      stream->bytes() = before;
      for (std::size_t i = 0; i + 2 < rest.size(); i += 3) {
        const std::size_t at = (std::uint8_t(rest[i]) | std::uint8_t(rest[i + 1]) << 8) % (before.size() + 1);
        if (i == 0 && (rest[2] & 1)) {
          stream->bytes().resize(at);
        } else if (at < stream->bytes().size()) {
          stream->bytes()[at] = rest[i + 2];
        }
      }
    }
    hr = As<IPersistStreamInit>(d.get(), IID_IPersistStreamInit)->Load(stream.get());
  } else {
    const std::vector<std::u16string> names = PersistedNames(d.get());
    ComPtr<kivtest::MemoryBag> text = kivtest::Make<kivtest::MemoryBag>();
    ComPtr<TypedBag> typed = kivtest::Make<TypedBag>();
    std::string_view all(rest);
    while (!all.empty()) {
      const std::size_t nl = all.find('\n');
      auto [name, value] = SplitLine(all.substr(0, nl), names);
      all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
      if (mode == 1) {
        text->Set(name, value);
      } else {
        VARIANT& slot = typed->entries[name];
        VariantClear(&slot);
        slot = TypedValue(value);
      }
    }
    IPropertyBag* bag = mode == 1 ? static_cast<IPropertyBag*>(text.get()) : typed.get();
    hr = As<IPersistPropertyBag>(d.get(), IID_IPersistPropertyBag)->Load(bag, nullptr);
  }
  CheckUsable(d.get(), dc, hr, before);
  DeleteDC(dc);
  DetachSite(d.get());
  return 0;
}
