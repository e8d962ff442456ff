// Property exchange: one DoPropExchange routine of a control saves, loads
// and resets its persisted entries, through PX_String, PX_Short, ... over a
// property bag (named entries), a stream (sequential, no names) or the
// reset mode (entries with a default take it).
//
// Entry semantics:
//   saving   every entry is written;
//   loading  an entry with a default that is missing takes the default, one
//            without a default that is missing leaves the field as it is
//            (a stream has no missing entries: it ends or it does not);
//   reset    entries with a default take it, the others keep the field.
//
// Stream form: the signature "KIVPX\x01\r\n" (8 bytes), then every entry in
// exchange order, little-endian: I2 2 bytes, I4 / colour 4 bytes, BOOL 4
// bytes (0 or 1), R8 8 bytes, string a 32-bit count of UTF-16 units
// (at most kMaxStringUnits) then the units. A stream that ends early, or
// holds something else, raises CArchiveException; COleControl's Load turns
// it into an HRESULT and puts back the values the control had before.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <kivcontrol/platform/com/interfaces.h>
#include <kivcontrol/platform/com/oleauto.h>
#include <kivcontrol/platform/framework/values.h>

// The framework's exception for persistence failures. Raised only inside
// property exchange; it never crosses a COM boundary (COleControl's Load and
// Save catch it, and a control's guarded blocks may catch and discard it).
class KIV_PLATFORM_API CArchiveException : public std::exception {
 public:
  enum Cause {
    none = 0,
    generic = 1,
    endOfFile = 2,    // the stored configuration ended before this entry
    badSignature = 3, // not a configuration of ours
    badData = 4,      // an entry that cannot be what it claims (length, type)
    writeFault = 5,   // the medium refused a write
    readFault = 6,    // the medium failed a read
  };
  CArchiveException(int cause, HRESULT hr);
  const char* what() const noexcept override;

  int m_cause;
  HRESULT m_hr;  // what Load / Save report for it
};

[[noreturn]] KIV_PLATFORM_API void AfxThrowArchiveException(int cause, HRESULT hr);

class KIV_PLATFORM_API CPropExchange {
 public:
  static constexpr std::uint32_t kMaxStringUnits = 1u << 20;
  static constexpr char kStreamSignature[9] = "KIVPX\x01\r\n";

  enum class Mode { Save, Load, Reset };

  virtual ~CPropExchange();
  BOOL IsLoading() const { return mode_ == Mode::Load || mode_ == Mode::Reset; }
  bool IsSaving() const { return mode_ == Mode::Save; }
  bool IsResetting() const { return mode_ == Mode::Reset; }
  Mode GetMode() const { return mode_; }
  // The format version of the configuration being exchanged (after
  // ExchangeVersion: the stored one on loading, the control's otherwise).
  DWORD GetVersion() const { return version_; }

  // One entry. vt and the field: VT_BSTR CString, VT_I2 SHORT, VT_I4 LONG,
  // VT_UI4 OLE_COLOR, VT_BOOL BOOL, VT_R8 double. pvDefault (same type)
  // null: the entry has no default. Raises CArchiveException on failure.
  virtual void ExchangeProp(LPCOLESTR pszPropName, VARTYPE vt, void* pvField, const void* pvDefault) = 0;

  // The "_Version" entry. Returns FALSE when the stored version differs and
  // conversion is not allowed.
  BOOL ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL bConvert);

 protected:
  explicit CPropExchange(Mode mode) : mode_(mode) {}
  Mode mode_;
  DWORD version_ = 0;
};

// The three forms, for COleControl and for tests.
// Property bag: loading asks the bag for each name (VT_EMPTY, any type) and
// converts what it gets with VariantChangeType; a failed Read is a missing
// entry, a value that does not convert raises badData with the conversion's
// code. Saving writes each entry as a VARIANT of its type (colours VT_UI4;
// loading a colour also takes a negative 32-bit value, bit for bit).
KIV_PLATFORM_API std::unique_ptr<CPropExchange> CreateBagExchange(IPropertyBag* bag, bool loading);
// Stream: loading checks the signature first (raises badSignature /
// endOfFile); saving writes it first.
KIV_PLATFORM_API std::unique_ptr<CPropExchange> CreateStreamExchange(ISequentialStream* stream,
                                                                     bool loading);
KIV_PLATFORM_API std::unique_ptr<CPropExchange> CreateResetExchange();
// A memory copy of the entries: save into it, then load it back (how Load
// puts back the values a failed load had already changed).
class KIV_PLATFORM_API CPropSnapshot {
 public:
  CPropSnapshot();
  ~CPropSnapshot();
  std::unique_ptr<CPropExchange> Saver();
  std::unique_ptr<CPropExchange> Loader() const;

  struct Data;

 private:
  std::shared_ptr<Data> data_;
};

// ---- the exchange functions --------------------------------------------------------------
// Each returns TRUE; failures raise CArchiveException.
KIV_PLATFORM_API BOOL PX_Short(CPropExchange* pPX, LPCOLESTR pszPropName, SHORT& sValue);
KIV_PLATFORM_API BOOL PX_Short(CPropExchange* pPX, LPCOLESTR pszPropName, SHORT& sValue, SHORT sDefault);
KIV_PLATFORM_API BOOL PX_Long(CPropExchange* pPX, LPCOLESTR pszPropName, LONG& lValue);
KIV_PLATFORM_API BOOL PX_Long(CPropExchange* pPX, LPCOLESTR pszPropName, LONG& lValue, LONG lDefault);
KIV_PLATFORM_API BOOL PX_Color(CPropExchange* pPX, LPCOLESTR pszPropName, OLE_COLOR& clrValue);
KIV_PLATFORM_API BOOL PX_Color(CPropExchange* pPX, LPCOLESTR pszPropName, OLE_COLOR& clrValue,
                               OLE_COLOR clrDefault);
KIV_PLATFORM_API BOOL PX_Bool(CPropExchange* pPX, LPCOLESTR pszPropName, BOOL& bValue);
KIV_PLATFORM_API BOOL PX_Bool(CPropExchange* pPX, LPCOLESTR pszPropName, BOOL& bValue, BOOL bDefault);
KIV_PLATFORM_API BOOL PX_Double(CPropExchange* pPX, LPCOLESTR pszPropName, double& dValue);
KIV_PLATFORM_API BOOL PX_Double(CPropExchange* pPX, LPCOLESTR pszPropName, double& dValue,
                                double dDefault);
KIV_PLATFORM_API BOOL PX_String(CPropExchange* pPX, LPCOLESTR pszPropName, CString& strValue);
KIV_PLATFORM_API BOOL PX_String(CPropExchange* pPX, LPCOLESTR pszPropName, CString& strValue,
                                const CString& strDefault);
