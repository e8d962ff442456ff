// GUID text and generation, and task memory.
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com/com.h"
#include "platform/testing/access_p.h"

// ---- task memory -------------------------------------------------------------------
namespace {
// Set by allocation-failure tests through the testing seam; null asks nothing.
std::atomic<kiv::test_access::AllocationFailureHook> g_failure_hook{nullptr};
}  // namespace

void kiv::test_access::SetAllocationFailureHook(AllocationFailureHook hook) { g_failure_hook.store(hook); }

bool kiv::test_access::AllocationShouldFail() {
  const AllocationFailureHook hook = g_failure_hook.load(std::memory_order_relaxed);
  return hook && hook();
}

void* CoTaskMemAlloc(std::size_t cb) { return kiv::test_access::AllocationShouldFail() ? nullptr : std::malloc(cb ? cb : 1); }
void CoTaskMemFree(void* pv) { std::free(pv); }

// ---- GUID text -------------------------------------------------------------------
std::u16string GuidToString(REFGUID g) {
  // The text is 38 characters plus the terminator that snprintf writes, 39 in all; the returned
  // string leaves the terminator out.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return std::u16string(buf, buf + 38);
}

// Checks the length and punctuation first, so the digit reads below stay inside s. *guid is
// written only after every digit has parsed, and a null guid merely validates the text.
bool GuidFromString(std::u16string_view s, GUID* guid) {
  if (s.size() != 38 || s[0] != u'{' || s[37] != u'}' || s[9] != u'-' || s[14] != u'-' ||
      s[19] != u'-' || s[24] != u'-')
    return false;
  // Adds one hex digit at a time, shifting the earlier ones up by 4 bits: "C0" gives 12, then 12 *
  // 16 + 0 = 192. Eight digits just fill the 32 bits of *v.
  auto hex = [&](std::size_t at, int count, std::uint32_t* v) {
    *v = 0;
    for (int k = 0; k < count; ++k) {
      const char16_t c = s[at + k];
      std::uint32_t d;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
      else return false;
      *v = (*v << 4) | d;
    }
    return true;
  };
  GUID g{};
  std::uint32_t v;
  if (!hex(1, 8, &v)) return false;
  g.Data1 = v;
  if (!hex(10, 4, &v)) return false;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!hex(15, 4, &v)) return false;
  g.Data3 = static_cast<std::uint16_t>(v);
  // Starts of the eight byte pairs of Data4; the jump from 22 to 25 steps over the dash at 24.
  const std::size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int k = 0; k < 8; ++k) {
    if (!hex(pos[k], 2, &v)) return false;
    g.Data4[k] = static_cast<std::uint8_t>(v);
  }
  if (guid) *guid = g;
  return true;
}

// Returns the characters written including the terminator, or 0 with the buffer untouched when it
// is missing or too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (!lpsz || cchMax < 39) return 0;
  const std::u16string s = GuidToString(rguid);
  std::memcpy(lpsz, s.data(), 38 * sizeof(OLECHAR));
  lpsz[38] = 0;
  return 39;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
  if (!pclsid) return E_INVALIDARG;
  if (!lpsz) {
    *pclsid = GUID_NULL;
    return S_OK;  // as the platform: a null string is GUID_NULL
  }
  // Counting stops at 39, enough to tell that a text is too long without scanning the rest of it.
  std::size_t n = 0;
  while (n < 39 && lpsz[n]) ++n;
  if (!GuidFromString(std::u16string_view(lpsz, n), pclsid)) {
    *pclsid = GUID_NULL;
    return CO_E_CLASSSTRING;
  }
  return S_OK;
}

// Differs from CLSIDFromString only in the code for malformed text; a null string still gives
// GUID_NULL and S_OK.
HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid) {
  const HRESULT hr = CLSIDFromString(lpsz, piid);
  return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

namespace {
// The copy belongs to the caller, who frees it with CoTaskMemFree. When the allocation fails, *out
// is left null.
HRESULT TaskString(const std::u16string& s, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, s.data(), s.size() * sizeof(OLECHAR));
  (*out)[s.size()] = 0;
  return S_OK;
}
}  // namespace

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return TaskString(GuidToString(rclsid), lplpsz); }
HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return TaskString(GuidToString(riid), lplpsz); }

namespace kiv::com_detail {
HRESULT TaskStringCopy(const std::u16string& s, LPOLESTR* out) { return TaskString(s, out); }
}  // namespace kiv::com_detail

// ---- GUID generation -------------------------------------------------------------------
namespace {
// Fills the buffer from getrandom, which may deliver less than asked or be interrupted. On any
// other error the bytes already obtained are kept and /dev/urandom supplies only the remainder.
bool RandomBytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(p + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  if (got == n) return true;
  FILE* f = std::fopen("/dev/urandom", "rb");
  if (!f) return false;
  const std::size_t r = std::fread(p + got, 1, n - got, f);
  std::fclose(f);
  return got + r == n;
}
}  // namespace

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  unsigned char b[16];
  if (!RandomBytes(b, sizeof b)) return E_FAIL;
  // Only the top bits change: 0xAB in b[6] becomes 0x4B, so the third group of the text starts
  // with 4, and 0xFF in b[8] becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // Assembled by shifts, most significant byte first, so the printed GUID shows b in order
  // whatever the machine's byte order.
  pguid->Data1 = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
  pguid->Data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  pguid->Data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
  std::memcpy(pguid->Data4, b + 8, 8);
  return S_OK;
}

