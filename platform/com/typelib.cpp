// Type libraries (stub; implementation follows).
#include "platform/com/typelib.h"

HRESULT ValidateTypeLibDesc(const TypeLibDesc&, std::string*) { return S_OK; }
std::string SerializeTypeLib(const TypeLibDesc&) { return {}; }
HRESULT ParseTypeLib(const void*, std::size_t, TypeLibDesc*) { return TYPE_E_CANTLOADLIBRARY; }
HRESULT CreateTypeLibFromDesc(const TypeLibDesc&, ITypeLib** p) { if (p) *p = nullptr; return E_NOTIMPL; }
HRESULT LoadTypeLibFromBytes(const void*, std::size_t, ITypeLib** p) { if (p) *p = nullptr; return TYPE_E_CANTLOADLIBRARY; }
HRESULT LoadTypeLibFromModule(const std::string&, ITypeLib** p) { if (p) *p = nullptr; return TYPE_E_CANTLOADLIBRARY; }
HRESULT LoadTypeLibFromModule(HINSTANCE, ITypeLib** p) { if (p) *p = nullptr; return TYPE_E_CANTLOADLIBRARY; }
HRESULT LoadTypeLib(LPCOLESTR, ITypeLib** p) { if (p) *p = nullptr; return TYPE_E_CANTLOADLIBRARY; }
HRESULT GetTypeLibDesc(ITypeLib*, TypeLibDesc*) { return E_NOINTERFACE; }
HRESULT RegisterTypeLib(ITypeLib*, LPCOLESTR, LPCOLESTR) { return TYPE_E_REGISTRYACCESS; }
HRESULT UnRegisterTypeLib(REFGUID, WORD, WORD, LCID, SYSKIND) { return TYPE_E_LIBNOTREGISTERED; }
HRESULT LoadRegTypeLib(REFGUID, WORD, WORD, LCID, ITypeLib** p) { if (p) *p = nullptr; return TYPE_E_LIBNOTREGISTERED; }
HRESULT QueryPathOfRegTypeLib(REFGUID, WORD, WORD, LCID, BSTR* p) { if (p) *p = nullptr; return TYPE_E_LIBNOTREGISTERED; }
std::string FormatTypeLibAsIdl(ITypeLib*) { return {}; }
std::string TypeRefToIdl(const TypeRef&) { return {}; }
