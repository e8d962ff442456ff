// Type libraries: the standard structures (TYPEATTR, FUNCDESC, VARDESC, ...),
// the ITypeLib / ITypeInfo interfaces, a plain data model (TypeLibDesc) that
// the module builds from its dispatch and event tables, its compact binary
// form (stored in the module as resource "TYPELIB" 1), loading, registration
// under HKCR\TypeLib and an IDL-like printer.
//
// How a TypeLibDesc maps onto ITypeInfo:
// - a dispinterface (TKIND_DISPATCH): each read-write or read-only property
//   is a VARDESC (VAR_DISPATCH; read-only ones carry VARFLAG_FREADONLY); each
//   write-only property is a FUNCDESC with INVOKE_PROPERTYPUT and one
//   parameter of the property's type; each method is a FUNCDESC with
//   INVOKE_FUNC, FUNC_DISPATCH, CC_STDCALL. Functions and variables are each
//   indexed in declaration order.
// - a coclass (TKIND_COCLASS): its implemented interfaces, in order, with
//   their IMPLTYPEFLAGS; GetRefTypeInfo gives the interface's ITypeInfo.
// - a user-defined type named in a member (VT_USERDEFINED, e.g. "OLE_COLOR")
//   is reached through GetRefTypeInfo as a TKIND_ALIAS type info (OLE_COLOR
//   is an alias of VT_UI4). Like the platform's stdole types, these are not
//   counted by ITypeLib::GetTypeInfoCount.
// - IDispatch* is VT_DISPATCH; "no return value" is VT_VOID.
#pragma once

#include <string>
#include <vector>

#include <kivcontrol/platform/com/interfaces.h>
#include <kivcontrol/platform/com/oleauto.h>
#include <kivcontrol/platform/com/types.h>

struct ITypeComp;
using HREFTYPE = DWORD;

constexpr HRESULT TYPE_E_WRONGTYPEKIND = KIV_HR(0x8002802A);

// ---- the standard enumerations and flags ---------------------------------------
enum TYPEKIND : std::int32_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
  TKIND_MAX = 8,
};

// SYS_LINUX is this platform's own kind; registration writes its path under
// the subkey "linux" (the platform's "win32").
enum SYSKIND : std::int32_t { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3, SYS_LINUX = 4 };

enum INVOKEKIND : std::int32_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};

enum FUNCKIND : std::int32_t {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL = 1,
  FUNC_NONVIRTUAL = 2,
  FUNC_STATIC = 3,
  FUNC_DISPATCH = 4,
};

enum CALLCONV : std::int32_t {
  CC_FASTCALL = 0,
  CC_CDECL = 1,
  CC_MSCPASCAL = 2,
  CC_PASCAL = 2,
  CC_MACPASCAL = 3,
  CC_STDCALL = 4,
};

enum VARKIND : std::int32_t { VAR_PERINSTANCE = 0, VAR_STATIC = 1, VAR_CONST = 2, VAR_DISPATCH = 3 };

// TYPEATTR::wTypeFlags
constexpr WORD TYPEFLAG_FAPPOBJECT = 0x1;
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FLICENSED = 0x4;
constexpr WORD TYPEFLAG_FPREDECLID = 0x8;
constexpr WORD TYPEFLAG_FHIDDEN = 0x10;
constexpr WORD TYPEFLAG_FCONTROL = 0x20;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FNONEXTENSIBLE = 0x80;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FRESTRICTED = 0x200;
constexpr WORD TYPEFLAG_FAGGREGATABLE = 0x400;
constexpr WORD TYPEFLAG_FREPLACEABLE = 0x800;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

// TLIBATTR::wLibFlags
constexpr WORD LIBFLAG_FRESTRICTED = 0x1;
constexpr WORD LIBFLAG_FCONTROL = 0x2;
constexpr WORD LIBFLAG_FHIDDEN = 0x4;
constexpr WORD LIBFLAG_FHASDISKIMAGE = 0x8;

// GetImplTypeFlags
constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;
constexpr INT IMPLTYPEFLAG_FRESTRICTED = 0x4;
constexpr INT IMPLTYPEFLAG_FDEFAULTVTABLE = 0x8;

// FUNCDESC::wFuncFlags
constexpr WORD FUNCFLAG_FRESTRICTED = 0x1;
constexpr WORD FUNCFLAG_FSOURCE = 0x2;
constexpr WORD FUNCFLAG_FBINDABLE = 0x4;
constexpr WORD FUNCFLAG_FREQUESTEDIT = 0x8;
constexpr WORD FUNCFLAG_FDISPLAYBIND = 0x10;
constexpr WORD FUNCFLAG_FDEFAULTBIND = 0x20;
constexpr WORD FUNCFLAG_FHIDDEN = 0x40;

// VARDESC::wVarFlags
constexpr WORD VARFLAG_FREADONLY = 0x1;
constexpr WORD VARFLAG_FSOURCE = 0x2;
constexpr WORD VARFLAG_FBINDABLE = 0x4;
constexpr WORD VARFLAG_FREQUESTEDIT = 0x8;
constexpr WORD VARFLAG_FDISPLAYBIND = 0x10;
constexpr WORD VARFLAG_FDEFAULTBIND = 0x20;
constexpr WORD VARFLAG_FHIDDEN = 0x40;

// PARAMDESC::wParamFlags
constexpr USHORT PARAMFLAG_NONE = 0;
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FLCID = 0x4;
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
constexpr USHORT PARAMFLAG_FOPT = 0x10;
constexpr USHORT PARAMFLAG_FHASDEFAULT = 0x20;

constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

// ---- the standard structures -------------------------------------------------------
struct ARRAYDESC;
struct PARAMDESCEX;

struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;   // VT_PTR, VT_SAFEARRAY
    ARRAYDESC* lpadesc;  // VT_CARRAY
    HREFTYPE hreftype;   // VT_USERDEFINED: for GetRefTypeInfo
  };
  VARTYPE vt;
};

struct IDLDESC {
  std::uintptr_t dwReserved;
  USHORT wIDLFlags;
};

struct PARAMDESC {
  PARAMDESCEX* pparamdescex;
  USHORT wParamFlags;
};

struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;  // TKIND_ALIAS: the aliased type
  IDLDESC idldescType;
};

struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;  // cParams entries
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;  // the return type
  WORD wFuncFlags;
};

struct VARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;
  union {
    ULONG oInst;
    VARIANT* lpvarValue;
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

// ---- the interfaces, in the standard method order --------------------------------------
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;  // E_NOTIMPL
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
  // The member's name, then its parameters' names.
  virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
  // Case-insensitive; the first name is a member, the rest its parameters.
  virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
  // For a dispinterface: forwards to ((IDispatch*)pvInstance)->Invoke.
  virtual HRESULT Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
  // memid MEMBERID_NIL: the type itself. Any out-pointer may be null.
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName,
                              BSTR* pBstrName, WORD* pwOrdinal) = 0;  // E_NOTIMPL
  virtual HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, void** ppv) = 0;  // E_NOTIMPL
  // For a coclass: CoCreateInstance of its CLSID.
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) = 0;
  virtual HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;  // E_NOTIMPL
  virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
  virtual void ReleaseVarDesc(VARDESC* pVarDesc) = 0;
};

struct ITypeLib : IUnknown {
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;  // E_NOTIMPL
  // index -1: the library itself.
  virtual HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
  // Case-insensitive search of type and member names; on a match the buffer
  // receives the stored spelling.
  virtual HRESULT IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
  virtual HRESULT FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo,
                           MEMBERID* rgMemId, USHORT* pcFound) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
};

// ---- the data model -------------------------------------------------------------------
// A type as a member or parameter uses it: a VT_* (VT_I2, VT_I4, VT_R8,
// VT_BOOL, VT_BSTR, VT_DISPATCH, VT_VARIANT, VT_VOID, ...), or VT_USERDEFINED
// with the user type's name (e.g. u"OLE_COLOR").
struct TypeRef {
  VARTYPE vt = VT_EMPTY;
  std::u16string user_type;  // only for VT_USERDEFINED

  static TypeRef Of(VARTYPE v) { return TypeRef{v, {}}; }
  static TypeRef User(std::u16string name) { return TypeRef{VT_USERDEFINED, std::move(name)}; }
  static TypeRef OleColor() { return User(u"OLE_COLOR"); }
  friend bool operator==(const TypeRef&, const TypeRef&) = default;
};

struct ParamInfo {
  std::u16string name;
  TypeRef type;
  friend bool operator==(const ParamInfo&, const ParamInfo&) = default;
};

enum class MemberKind : std::uint8_t { Property = 0, Method = 1 };

struct MemberInfo {
  MemberKind kind = MemberKind::Property;
  std::u16string name;
  DISPID dispid = 0;
  TypeRef type;                   // property type, or a method's return type (VT_VOID: none)
  std::vector<ParamInfo> params;  // methods only
  bool read_only = false;         // property without a putter
  bool write_only = false;        // property without a getter (putter only)
  std::u16string help_string;
  WORD flags = 0;  // FUNCFLAG_/VARFLAG_ bits (e.g. hidden 0x40, bindable 0x4)
  friend bool operator==(const MemberInfo&, const MemberInfo&) = default;
};

// One implemented interface of a coclass, by IID (it must be a type of the
// same library).
struct ImplTypeInfo {
  IID iid = GUID_NULL;
  INT flags = 0;  // IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FSOURCE, ...
  friend bool operator==(const ImplTypeInfo&, const ImplTypeInfo&) = default;
};

struct TypeInfoDesc {
  TYPEKIND kind = TKIND_DISPATCH;  // TKIND_DISPATCH or TKIND_COCLASS
  std::u16string name;
  GUID guid = GUID_NULL;  // IID or CLSID
  std::u16string help_string;
  DWORD help_context = 0;
  WORD flags = 0;                         // TYPEFLAG_* (hidden, control, canCreate, ...)
  std::vector<MemberInfo> members;        // dispinterface: properties and methods, in order
  std::vector<ImplTypeInfo> impl_types;   // coclass: implemented interfaces, in order
  friend bool operator==(const TypeInfoDesc&, const TypeInfoDesc&) = default;
};

struct TypeLibDesc {
  std::u16string name;  // e.g. u"KIVCONTROLLib"
  GUID libid = GUID_NULL;
  WORD major = 1;
  WORD minor = 0;
  LCID lcid = 0;
  WORD flags = 0;  // LIBFLAG_* (LIBFLAG_FCONTROL)
  std::u16string help_string;
  std::u16string help_file;
  DWORD help_context = 0;
  std::vector<TypeInfoDesc> types;  // declaration order
  friend bool operator==(const TypeLibDesc&, const TypeLibDesc&) = default;
};

// ---- the binary form ----------------------------------------------------------------
// Little-endian: signature "KIVTLB\x01\x00", the byte length of the rest,
// then the library fields, the types and their members; strings as a
// 32-bit UTF-16 unit count and the units. Every count and length is
// bounds-checked by the parser.

// Checks what the binary form and ITypeLib rely on: unique type names and
// GUIDs, unique DISPIDs and names per interface, coclass interfaces that
// exist in the library, known VT_* types, no member both read- and
// write-only, counts below 65536. S_OK or E_INVALIDARG with *why.
KIV_PLATFORM_API HRESULT ValidateTypeLibDesc(const TypeLibDesc& desc, std::string* why = nullptr);
// The binary form; empty when desc does not validate.
KIV_PLATFORM_API std::string SerializeTypeLib(const TypeLibDesc& desc);
// S_OK, or TYPE_E_CANTLOADLIBRARY for anything that is not a complete,
// valid binary form (foreign, truncated, oversized, trailing bytes, a
// description that does not validate). Never reads outside [data, data+size).
KIV_PLATFORM_API HRESULT ParseTypeLib(const void* data, std::size_t size, TypeLibDesc* out);

// ---- ITypeLib objects --------------------------------------------------------------------
// *pptlib gets one reference. E_INVALIDARG when desc does not validate.
KIV_PLATFORM_API HRESULT CreateTypeLibFromDesc(const TypeLibDesc& desc, ITypeLib** pptlib);
KIV_PLATFORM_API HRESULT LoadTypeLibFromBytes(const void* data, std::size_t size, ITypeLib** pptlib);
// Reads resource "TYPELIB" 1 of the module's file; the library remembers the
// path (RegisterTypeLib uses it when given no path). TYPE_E_CANTLOADLIBRARY
// when the file or resource is missing or damaged.
KIV_PLATFORM_API HRESULT LoadTypeLibFromModule(const std::string& modulePath, ITypeLib** pptlib);
KIV_PLATFORM_API HRESULT LoadTypeLibFromModule(HINSTANCE module, ITypeLib** pptlib);
// szFile: a module (an ELF file with the resource) or a file holding the
// binary form itself.
KIV_PLATFORM_API HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
// The description behind one of our ITypeLib objects (any made above);
// E_NOINTERFACE for a foreign one.
KIV_PLATFORM_API HRESULT GetTypeLibDesc(ITypeLib* ptlib, TypeLibDesc* out);

// ---- registration --------------------------------------------------------------------------
// Writes, in one registry batch:
//   HKCR\TypeLib\{LIBID}\<maj>.<min>         @ = help string (name when empty)
//   HKCR\TypeLib\{LIBID}\<maj>.<min>\FLAGS   @ = wLibFlags, decimal
//   HKCR\TypeLib\{LIBID}\<maj>.<min>\HELPDIR @ = helpDir, else the module's directory
//   HKCR\TypeLib\{LIBID}\<maj>.<min>\0\linux @ = szFullPath (null: the path the
//                                            library was loaded from)
//   HKCR\Interface\{IID}                     @ = interface name   (each dispinterface)
//     \ProxyStubClsid, \ProxyStubClsid32     @ = {00020420-0000-0000-C000-000000000046}
//     \TypeLib                               @ = {LIBID}, "Version" = "<maj>.<min>"
// Versions are written in hex as the platform does ("1.0"); libraries
// register language-neutral (LCID key "0"), as control modules do.
// E_INVALIDARG without a path, TYPE_E_REGISTRYACCESS when the registry
// cannot be written (RegistryLastError() says why).
KIV_PLATFORM_API HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes <lcid hex>\linux; when no other locale remains, the version key,
// and when no other version remains, the LIBID key; and every
// HKCR\Interface\{IID} whose TypeLib names this LIBID. TYPE_E_LIBNOTREGISTERED
// when that version/locale is not registered, TYPE_E_REGISTRYACCESS when the
// registry cannot be read or written. syskind must be SYS_LINUX (or
// SYS_WIN32, taken as the same).
KIV_PLATFORM_API HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                           SYSKIND syskind);
// Finds the registered version with this major and the highest minor >=
// wVerMinor, then locale lcid, its primary language, or 0, and loads the
// file. TYPE_E_LIBNOTREGISTERED when not registered, TYPE_E_REGISTRYACCESS
// when the registry is damaged, TYPE_E_CANTLOADLIBRARY when the file fails.
KIV_PLATFORM_API HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                        ITypeLib** pptlib);
// The registered path (HKCR\TypeLib\...\linux) as LoadRegTypeLib finds it.
KIV_PLATFORM_API HRESULT QueryPathOfRegTypeLib(REFGUID guid, WORD wMaj, WORD wMin, LCID lcid,
                                               BSTR* lpbstrPathName);

// ---- the IDL-like text ---------------------------------------------------------------------
// The library's attributes, then every type in declaration order: a
// dispinterface with its members in declaration order (a "properties:" or
// "methods:" heading wherever the kind changes), each "[id(N)...]" with its
// attributes and help string; a coclass with its interfaces and their
// [default] / [default, source] marks. UTF-8, "\n" line ends. Works on any
// ITypeLib; for ours the exact declaration order is kept.
KIV_PLATFORM_API std::string FormatTypeLibAsIdl(ITypeLib* ptlib);
// "BSTR", "short", "long", "double", "VARIANT_BOOL", "IDispatch*", "OLE_COLOR", ...
KIV_PLATFORM_API std::string TypeRefToIdl(const TypeRef& type);
