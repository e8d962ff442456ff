// Saved configurations: the stream over a file's bytes and the property bag
// file.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/com_object.h"
#include "platform/com/interfaces.h"

namespace kivhost {

// ---- files -------------------------------------------------------------------
// Saved configurations and CSV feeds larger than this are refused.
inline constexpr std::size_t kMaxFileSize = 64u << 20;


// ---- the stream ----------------------------------------------------------------
// An IStream over bytes in memory: what IPersistStreamInit::Save writes
// into, and what Load reads from.
class MemoryStream final : public RefCounted<IStream> {
 public:
  static ComPtr<MemoryStream> Create(std::string bytes = {});
  const std::string& bytes() const { return bytes_; }
  std::size_t position() const { return pos_; }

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
bool LooksLikeBag(std::string_view bytes);

// The entries of a bag in file order; Write appends (or replaces an entry
// of the same name in place), Read hands the entry's text as VT_BSTR.
class PropertyBagFile final : public RefCounted<IPropertyBag> {
 public:
  static ComPtr<PropertyBagFile> Create();
  // Parses a bag file; false with *error ("line N: ...") when malformed.
  bool Parse(std::string_view bytes, std::string* error);
  std::string Serialize() const;
  const std::vector<std::pair<std::u16string, std::u16string>>& entries() const {
    return entries_;
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) override;
  HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) override;

 private:
  PropertyBagFile() = default;
  ~PropertyBagFile() override = default;
  std::pair<std::u16string, std::u16string>* Find(std::u16string_view name);
  std::vector<std::pair<std::u16string, std::u16string>> entries_;
};

}  // namespace kivhost
