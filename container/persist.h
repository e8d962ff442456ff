// Saved configurations: the stream over a file's bytes and the property bag
// file.
#pragma once

#include <kivcontrol/container/export.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kivcontrol/container/com_object.h>
#include <kivcontrol/platform/com/interfaces.h>

namespace kivcontainer {

// ---- files -------------------------------------------------------------------
// Saved configurations and CSV feeds larger than this are refused.
inline constexpr std::size_t kMaxFileSize = 64u << 20;


// ---- the stream ----------------------------------------------------------------
// An IStream over bytes in memory: what IPersistStreamInit::Save writes
// into, and what Load reads from.
class KIV_CONTAINER_API MemoryStream final : public RefCounted<IStream> {
 public:
  static ComPtr<MemoryStream> Create(std::string bytes = {});
  const std::string& bytes() const { return bytes_; }
  std::string& bytes() { return bytes_; }
  std::size_t position() const { return pos_; }
  void Rewind() { pos_ = 0; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
  HRESULT SetSize(ULARGE_INTEGER libNewSize) override;
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}
  ~MemoryStream() override = default;
  std::string bytes_;
  std::size_t pos_ = 0;
};

// ---- the property bag -------------------------------------------------------------
inline constexpr std::string_view kBagSignature = "KivControl property bag";

// True when the bytes are a property bag (its first line is the signature).
KIV_CONTAINER_API bool LooksLikeBag(std::string_view bytes);

// The entries of a bag in file order; Write appends (or replaces an entry
// of the same name in place), Read hands the entry's text as VT_BSTR.
class KIV_CONTAINER_API PropertyBagFile final : public RefCounted<IPropertyBag> {
 public:
  static ComPtr<PropertyBagFile> Create();
  // Parses a bag file; false with *error ("line N: ...") when malformed.
  bool Parse(std::string_view bytes, std::string* error);
  std::string Serialize() const;
  const std::vector<std::pair<std::u16string, std::u16string>>& entries() const {
    return entries_;
  }
  // An entry's text by name (any case); nullptr when the bag has none.
  const std::u16string* Value(std::u16string_view name) const;
  // Replaces the entry's text in place, or appends the entry.
  void Set(std::u16string_view name, std::u16string_view text);
  // Leaves the entry out, as a configuration stored without it.
  bool Remove(std::u16string_view name);
  // The entries' names in bag order.
  std::vector<std::u16string> Names() const;
  // The name of the entry a control read last: after a failed load, the
  // entry whose value it could not take.
  const std::u16string& last_read() const { return last_read_; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) override;
  HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) override;

 private:
  PropertyBagFile() = default;
  ~PropertyBagFile() override = default;
  std::pair<std::u16string, std::u16string>* Find(std::u16string_view name);
  std::vector<std::pair<std::u16string, std::u16string>> entries_;
  std::u16string last_read_;
};

}  // namespace kivcontainer
