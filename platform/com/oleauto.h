// OLE Automation values: BSTR allocation, VARIANT and its conversions, the
// argument blocks of IDispatch::Invoke.
#pragma once

#include <kivcontrol/platform/com/types.h>

struct IUnknown;
struct IDispatch;

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
using OLE_COLOR = std::uint32_t;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_USERDEFINED = 29,
  VT_BYREF = 0x4000,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    VARIANT* pvarVal;
    void* byref;
  };
};
using VARIANTARG = VARIANT;

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order, as Automation passes them
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_NEUTRAL = 0;

// VariantChangeType flags: VARIANT_ALPHABOOL writes a boolean as "True" /
// "False" instead of -1 / 0; VARIANT_NOVALUEPROP does not read an object's
// value property.
constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
constexpr USHORT VARIANT_ALPHABOOL = 0x2;

extern "C++" {
// BSTR: a null BSTR is a valid empty string everywhere.
KIV_PLATFORM_API BSTR SysAllocString(const OLECHAR* psz);
KIV_PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch);
KIV_PLATFORM_API void SysFreeString(BSTR bstr);
KIV_PLATFORM_API UINT SysStringLen(BSTR bstr);
// Replaces *pbstr with a copy of psz; FALSE when it cannot be allocated.
KIV_PLATFORM_API BOOL SysReAllocString(BSTR* pbstr, const OLECHAR* psz);

KIV_PLATFORM_API void VariantInit(VARIANT* pvarg);
KIV_PLATFORM_API HRESULT VariantClear(VARIANT* pvarg);
KIV_PLATFORM_API HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);
// Between EMPTY, I1, I2, I4, UI4, R8, BOOL, BSTR, DISPATCH and UNKNOWN:
// DISP_E_OVERFLOW when the value does not fit, DISP_E_TYPEMISMATCH when a
// text is not a number or the types cannot convert. Source and destination
// may be the same VARIANT.
KIV_PLATFORM_API HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags,
                                           VARTYPE vt);
}
