// ITypeLib and ITypeInfo over a TypeLibDesc, and loading libraries from
// bytes, modules and files.
#include "platform/com/typelib.h"

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/com/com.h"
#include "platform/com/resources.h"
#include "platform/com/typelib_p.h"

using kiv::typelib_detail::IKivTypeLibData;
using kiv::typelib_detail::IID_IKivTypeLibData;

namespace {

// Serves a type library description through two reference-counted COM-style classes. The loaders
// turn bytes, a module's resource or a file into a shared, constant description, which the library
// object keeps for its whole life. The library object makes a new type object on each request, and
// that object holds a reference back to the library, so it may outlive the caller's own library
// pointer. The names of user-defined types are gathered once, when the library object is built; a
// position in that list plus an offset forms the handle that leads to an alias object.
constexpr HREFTYPE kUserTypeRef = 0x10000;  // hreftypes from here on name user-defined types

// Compares a zero-terminated name with a counted one, folding ASCII letters and leaving other
// characters exact. Both must end together: "Abc" against "ab" stops at k = 2 with 'c' left over
// and is unequal. A null a would be dereferenced, so callers must rule it out first.
bool EqualNoCase(const OLECHAR* a, const std::u16string& b) {
  std::size_t k = 0;
  for (; a[k] && k < b.size(); ++k) {
    char16_t x = a[k], y = b[k];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return !a[k] && k == b.size();
}

BSTR Bstr(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// Sets *out (when asked for) to a BSTR of s; false when out of memory.
bool PutBstr(BSTR* out, const std::u16string& s) {
  if (!out) return true;
  *out = Bstr(s);
  return *out != nullptr;
}

// GetDocumentation's three texts: all of them, or (out of memory) none,
// so a failure hands back nothing the caller would have to free.
bool PutDocumentation(BSTR* name, const std::u16string& n, BSTR* doc, const std::u16string& d, BSTR* file,
                      const std::u16string& f) {
  // Relies on the callers having set the requested outputs to null beforehand. When an early
  // allocation fails, the later outputs are still untouched, and the loop below frees whatever
  // they hold.
  if (PutBstr(name, n) && PutBstr(doc, d) && PutBstr(file, f)) return true;
  for (BSTR* out : {name, doc, file}) {
    if (out) {
      SysFreeString(*out);
      *out = nullptr;
    }
  }
  return false;
}

class TypeLib;
ITypeInfo* NewTypeInfo(TypeLib* lib, int index, std::u16string alias);

// One type of the library: a dispinterface, a coclass, or the alias behind
// a user-defined type (then index is -1 and alias names it).
class TypeInfo final : public ITypeInfo {
 public:
  // Takes a reference on lib for the object's lifetime. An index of 0 or more must be a position
  // in the library's type list, as desc() does not check it.
  TypeInfo(TypeLib* lib, int index, std::u16string alias);
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
      *ppv = static_cast<ITypeInfo*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }

  HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override;
  // The unsupported methods still clear their outputs, so a caller that ignores the result finds
  // null instead of leftover memory.
  HRESULT GetTypeComp(ITypeComp** pp) override {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
  HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) override;
  HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override;
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
  HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override;
  HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override;
  HRESULT Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
  HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                           BSTR* pBstrHelpFile) override;
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR* a, BSTR* b, WORD* c) override {
    if (a) *a = nullptr;
    if (b) *b = nullptr;
    if (c) *c = 0;
    return E_NOTIMPL;
  }
  HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override;
  HRESULT GetMops(MEMBERID, BSTR* p) override {
    if (p) *p = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
  void ReleaseTypeAttr(TYPEATTR* p) override { delete p; }
  // Undoes GetFuncDesc: the parameter array is a separate allocation and goes first, because its
  // pointer lives in the description. It is null for a function without parameters, which delete[]
  // accepts.
  void ReleaseFuncDesc(FUNCDESC* p) override {
    if (!p) return;
    delete[] p->lprgelemdescParam;
    delete p;
  }
  void ReleaseVarDesc(VARDESC* p) override { delete p; }

 private:
  ~TypeInfo();
  // Null for an alias object; callers test for that or rely on an index list that is empty in that
  // case.
  const TypeInfoDesc* desc() const;
  // Member indices of the FUNCDESCs and VARDESCs, in declaration order.
  void Index();
  const MemberInfo* FindMember(MEMBERID memid) const;
  TYPEDESC Describe(const TypeRef& t) const;

  std::atomic<ULONG> refs_{1};
  // Counted: the constructor takes a reference and the destructor returns it, which keeps the
  // description that desc() points into alive.
  TypeLib* lib_;
  int index_;
  std::u16string alias_;
  std::vector<std::size_t> funcs_, vars_;
};

class TypeLib final : public ITypeLib, public IKivTypeLibData {
 public:
  TypeLib(std::shared_ptr<const TypeLibDesc> desc, std::string path) : desc_(std::move(desc)), path_(std::move(path)) {
    // The user-defined types the members name, in first-use order.
    for (const auto& t : desc_->types)
      for (const auto& m : t.members) {
        note_user(m.type);
        for (const auto& p : m.params) note_user(p.type);
      }
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The class has two IUnknown bases, so each answer is cast to a particular one. IUnknown is
    // given out through ITypeLib each time, which keeps the object's identity pointer the same.
    if (riid == IID_IUnknown || riid == IID_ITypeLib) {
      *ppv = static_cast<ITypeLib*>(this);
    } else if (riid == IID_IKivTypeLibData) {
      *ppv = static_cast<IKivTypeLibData*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }

  UINT GetTypeInfoCount() override { return static_cast<UINT>(desc_->types.size()); }
  // Each call makes a separate object whose first reference, counted from construction, belongs to
  // the caller. Two calls with the same index give different pointers to the same data.
  HRESULT GetTypeInfo(UINT index, ITypeInfo** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    if (index >= desc_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pp = NewTypeInfo(this, static_cast<int>(index), {});
    return *pp ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
    if (!pTKind) return E_INVALIDARG;
    if (index >= desc_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pTKind = desc_->types[index].kind;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    for (std::size_t k = 0; k < desc_->types.size(); ++k)
      if (desc_->types[k].guid == guid) return GetTypeInfo(static_cast<UINT>(k), pp);
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = new (std::nothrow) TLIBATTR{desc_->libid, desc_->lcid, SYS_LINUX, desc_->major, desc_->minor, desc_->flags};
    return *pp ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetTypeComp(ITypeComp** pp) override {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }
  // An index of -1 stands for the library itself and 0 upward for its types. The help file comes
  // from the library in both cases.
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* ctx, BSTR* file) override {
    if (name) *name = nullptr;
    if (doc) *doc = nullptr;
    if (file) *file = nullptr;
    if (index < -1 || (index >= 0 && static_cast<std::size_t>(index) >= desc_->types.size()))
      return TYPE_E_ELEMENTNOTFOUND;
    const std::u16string& n = index < 0 ? desc_->name : desc_->types[index].name;
    const std::u16string& h = index < 0 ? desc_->help_string : desc_->types[index].help_string;
    if (ctx) *ctx = index < 0 ? desc_->help_context : desc_->types[index].help_context;
    if (!PutDocumentation(name, n, doc, h, file, desc_->help_file)) return E_OUTOFMEMORY;
    return S_OK;
  }
  HRESULT IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) override {
    if (!szNameBuf || !pfName) return E_INVALIDARG;
    *pfName = FALSE;
    // After the first hit the remaining calls return at once. Because EqualNoCase requires equal
    // length, the copy fits the caller's buffer and its terminator stays in place.
    auto hit = [&](const std::u16string& stored) {
      if (*pfName || !EqualNoCase(szNameBuf, stored)) return;
      std::copy(stored.begin(), stored.end(), szNameBuf);  // same length: the stored spelling
      *pfName = TRUE;
    };
    for (const auto& t : desc_->types) {
      hit(t.name);
      for (const auto& m : t.members) {
        hit(m.name);
        for (const auto& p : m.params) hit(p.name);
      }
    }
    return S_OK;
  }
  HRESULT FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo, MEMBERID* rgMemId, USHORT* pcFound) override {
    if (!szNameBuf || !ppTInfo || !rgMemId || !pcFound) return E_INVALIDARG;
    // *pcFound carries the room in both output arrays on entry and the number filled on return.
    // With room for 2 and three matching types, the first two are reported.
    const USHORT room = *pcFound;
    USHORT found = 0;
    for (std::size_t k = 0; k < desc_->types.size() && found < room; ++k) {
      const auto& t = desc_->types[k];
      // The id stays MEMBERID_NIL when the type's own name matched; otherwise it is the dispid of
      // the first matching member. A type contributes one result at most, and parameter names are
      // not looked at.
      MEMBERID id = MEMBERID_NIL;
      bool match = EqualNoCase(szNameBuf, t.name);
      for (const auto& m : t.members)
        if (!match && EqualNoCase(szNameBuf, m.name)) match = true, id = m.dispid;
      if (!match) continue;
      if (FAILED(GetTypeInfo(static_cast<UINT>(k), &ppTInfo[found]))) break;
      rgMemId[found++] = id;
    }
    *pcFound = found;
    return S_OK;
  }
  void ReleaseTLibAttr(TLIBATTR* p) override { delete p; }

  // IKivTypeLibData
  const TypeLibDesc& Desc() const override { return *desc_; }
  const std::string& SourcePath() const override { return path_; }

  const std::vector<std::u16string>& user_types() const { return user_types_; }

 private:
  ~TypeLib() = default;
  // Keeps each name once, at the position of its first use. Describe turns that position into a
  // handle and GetRefTypeInfo turns it back, so the order must not change after construction.
  // Members using A, B and A again give A at 0 and B at 1, and so the handles 0x10000 and 0x10001.
  void note_user(const TypeRef& t) {
    if (t.vt != VT_USERDEFINED) return;
    for (const auto& u : user_types_)
      if (u == t.user_type) return;
    user_types_.push_back(t.user_type);
  }
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<const TypeLibDesc> desc_;
  std::string path_;
  std::vector<std::u16string> user_types_;
};

// IKivTypeLibData and ITypeLib share one object: this adapter keeps the
// two IUnknowns' reference counts together.
// (Multiple inheritance of IUnknown: both bases' AddRef/Release resolve to
// the same overriders above.)

TypeInfo::TypeInfo(TypeLib* lib, int index, std::u16string alias) : lib_(lib), index_(index), alias_(std::move(alias)) {
  // lib_ and index_ are already set by the initialisers, which Index needs through desc(). A
  // constructor that throws does not run its destructor, so nothing would give back a reference
  // taken before this point.
  Index();  // first: when it runs out of memory, no reference has been taken
  static_cast<ITypeLib*>(lib_)->AddRef();
}

// A new type information object, or null when memory ran out.
ITypeInfo* NewTypeInfo(TypeLib* lib, int index, std::u16string alias) {
  try {
    return new TypeInfo(lib, index, std::move(alias));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

TypeInfo::~TypeInfo() { static_cast<ITypeLib*>(lib_)->Release(); }

const TypeInfoDesc* TypeInfo::desc() const { return index_ < 0 ? nullptr : &lib_->Desc().types[index_]; }

void TypeInfo::Index() {
  const TypeInfoDesc* d = desc();
  if (!d) return;
  for (std::size_t k = 0; k < d->members.size(); ++k) {
    const MemberInfo& m = d->members[k];
    // A readable property becomes a variable; a method or a write-only property becomes a
    // function. With members property A, method B and write-only property C, vars_ is {0} and
    // funcs_ is {1, 2}, so function index 1 means C.
    if (m.kind == MemberKind::Property && !m.write_only)
      vars_.push_back(k);
    else
      funcs_.push_back(k);
  }
}

const MemberInfo* TypeInfo::FindMember(MEMBERID memid) const {
  const TypeInfoDesc* d = desc();
  if (!d) return nullptr;
  for (const auto& m : d->members)
    if (m.dispid == memid) return &m;
  return nullptr;
}

TYPEDESC TypeInfo::Describe(const TypeRef& t) const {
  TYPEDESC td{};
  td.vt = t.vt;
  if (t.vt == VT_USERDEFINED) {
    // The library collected the types its members use, so a type taken from one of those members
    // is found here. The handle is the position plus kUserTypeRef, which keeps it apart from the
    // plain type indices that GetRefTypeOfImplType gives.
    const auto& users = lib_->user_types();
    for (std::size_t k = 0; k < users.size(); ++k)
      if (users[k] == t.user_type) td.hreftype = kUserTypeRef + static_cast<HREFTYPE>(k);
  }
  return td;
}

HRESULT TypeInfo::GetTypeAttr(TYPEATTR** pp) {
  if (!pp) return E_INVALIDARG;
  auto* a = new (std::nothrow) TYPEATTR{};
  if (!a) return E_OUTOFMEMORY;
  a->lcid = lib_->Desc().lcid;
  a->memidConstructor = MEMBERID_NIL;
  a->memidDestructor = MEMBERID_NIL;
  a->cbSizeInstance = sizeof(void*);
  a->cbAlignment = alignof(void*);
  // The counts come from the two index lists, so they match the ranges GetFuncDesc and GetVarDesc
  // accept.
  if (const TypeInfoDesc* d = desc()) {
    a->guid = d->guid;
    a->typekind = d->kind;
    a->cFuncs = static_cast<WORD>(funcs_.size());
    a->cVars = static_cast<WORD>(vars_.size());
    a->cImplTypes = static_cast<WORD>(d->impl_types.size());
    a->wTypeFlags = d->flags;
    if (d->kind == TKIND_DISPATCH) {
      a->wTypeFlags |= TYPEFLAG_FDISPATCHABLE;
      // IDispatch has 7 methods counting the 3 of IUnknown, which makes 56 bytes with 8-byte
      // pointers.
      a->cbSizeVft = 7 * sizeof(void*);  // IDispatch's table
    }
  } else {
    a->guid = GUID_NULL;
    a->typekind = TKIND_ALIAS;
    // An alias object has no description, so its type is worked out from the name alone. The
    // 4-byte size and alignment below replace the pointer-sized defaults set above.
    a->tdescAlias.vt = kiv::typelib_detail::UserTypeAlias(alias_);
    a->cbSizeInstance = 4;
    a->cbAlignment = 4;
  }
  *pp = a;
  return S_OK;
}

HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (index >= funcs_.size()) return TYPE_E_ELEMENTNOTFOUND;
  // desc() is not null here: an alias object has an empty funcs_, so the range check has already
  // turned it away.
  const MemberInfo& m = desc()->members[funcs_[index]];
  // The parameters first: nothing is made yet when they run out of memory.
  std::vector<TypeRef> params;
  try {
    if (m.kind == MemberKind::Property)  // write-only: a putter with the value as its one parameter
      params.push_back(m.type);
    else
      for (const auto& p : m.params) params.push_back(p.type);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  auto* f = new (std::nothrow) FUNCDESC{};
  if (!f) return E_OUTOFMEMORY;
  f->memid = m.dispid;
  f->funckind = FUNC_DISPATCH;
  f->callconv = CC_STDCALL;
  f->wFuncFlags = m.flags;
  if (m.kind == MemberKind::Property) {
    // Assigning a property yields nothing, so the return type is void and the property's own type
    // sits in the parameter list.
    f->invkind = INVOKE_PROPERTYPUT;
    f->elemdescFunc.tdesc.vt = VT_VOID;
  } else {
    f->invkind = INVOKE_FUNC;
    f->elemdescFunc.tdesc = Describe(m.type);
  }
  f->cParams = static_cast<SHORT>(params.size());
  if (!params.empty()) {
    f->lprgelemdescParam = new (std::nothrow) ELEMDESC[params.size()]{};
    if (!f->lprgelemdescParam) {
      delete f;
      return E_OUTOFMEMORY;
    }
    for (std::size_t k = 0; k < params.size(); ++k) {
      f->lprgelemdescParam[k].tdesc = Describe(params[k]);
      f->lprgelemdescParam[k].paramdesc.wParamFlags = PARAMFLAG_FIN;
    }
  }
  *pp = f;
  return S_OK;
}

HRESULT TypeInfo::GetVarDesc(UINT index, VARDESC** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (index >= vars_.size()) return TYPE_E_ELEMENTNOTFOUND;
  const MemberInfo& m = desc()->members[vars_[index]];
  auto* v = new (std::nothrow) VARDESC{};
  if (!v) return E_OUTOFMEMORY;
  v->memid = m.dispid;
  v->elemdescVar.tdesc = Describe(m.type);
  v->wVarFlags = static_cast<WORD>(m.flags | (m.read_only ? VARFLAG_FREADONLY : 0));
  v->varkind = VAR_DISPATCH;
  *pp = v;
  return S_OK;
}

HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* names, UINT cMax, UINT* pcNames) {
  if (!names || !pcNames) return E_INVALIDARG;
  *pcNames = 0;
  const MemberInfo* m = FindMember(memid);
  if (!m) return TYPE_E_ELEMENTNOTFOUND;
  // Element 0 is the member's name and the parameters follow. A method with two parameters and
  // cMax 2 gives its name and the first parameter, and *pcNames is 2.
  std::vector<const std::u16string*> list{&m->name};
  for (const auto& p : m->params) list.push_back(&p.name);
  UINT n = 0;
  for (; n < list.size() && n < cMax; ++n) {
    names[n] = Bstr(*list[n]);
    if (!names[n]) {
      for (UINT k = 0; k < n; ++k) SysFreeString(names[k]);
      return E_OUTOFMEMORY;
    }
  }
  *pcNames = n;
  return S_OK;
}

HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) {
  if (!pRefType) return E_INVALIDARG;
  const TypeInfoDesc* d = desc();
  if (!d || index >= d->impl_types.size()) return TYPE_E_ELEMENTNOTFOUND;
  // The handle is the position, in this library, of the type whose guid equals the implemented
  // interface's iid; GetRefTypeInfo passes such a value straight to GetTypeInfo. An interface that
  // this library does not describe has no position and gives TYPE_E_ELEMENTNOTFOUND.
  const auto& types = lib_->Desc().types;
  for (std::size_t k = 0; k < types.size(); ++k)
    if (types[k].guid == d->impl_types[index].iid) {
      *pRefType = static_cast<HREFTYPE>(k);
      return S_OK;
    }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfo::GetImplTypeFlags(UINT index, INT* pFlags) {
  if (!pFlags) return E_INVALIDARG;
  const TypeInfoDesc* d = desc();
  if (!d || index >= d->impl_types.size()) return TYPE_E_ELEMENTNOTFOUND;
  *pFlags = d->impl_types[index].flags;
  return S_OK;
}

// The first name selects a member; the others are looked up among that member's parameters, and
// their ids are parameter positions. For a method Add(a, b), the names Add and b give its dispid
// and 1.
HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) {
  if (!rgszNames || !pMemId) return E_INVALIDARG;
  if (cNames == 0) return S_OK;
  for (UINT k = 0; k < cNames; ++k) pMemId[k] = MEMBERID_NIL;
  const TypeInfoDesc* d = desc();
  const MemberInfo* found = nullptr;
  if (d && rgszNames[0])
    for (const auto& m : d->members)
      if (EqualNoCase(rgszNames[0], m.name)) {
        found = &m;
        break;
      }
  if (!found) return DISP_E_UNKNOWNNAME;
  pMemId[0] = found->dispid;
  HRESULT hr = S_OK;
  for (UINT k = 1; k < cNames; ++k) {
    bool ok = false;
    for (std::size_t p = 0; p < found->params.size() && rgszNames[k]; ++p)
      if (EqualNoCase(rgszNames[k], found->params[p].name)) {
        pMemId[k] = static_cast<MEMBERID>(p);
        ok = true;
        break;
      }
    // The loop goes on after a miss, so the remaining names still get their ids.
    if (!ok) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT TypeInfo::Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                         EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  const TypeInfoDesc* d = desc();
  if (!d || d->kind != TKIND_DISPATCH) return TYPE_E_WRONGTYPEKIND;
  if (!pvInstance) return E_INVALIDARG;
  if (!FindMember(memid)) return DISP_E_MEMBERNOTFOUND;
  // pvInstance must have been an IDispatch pointer when it became a void pointer, as the cast back
  // does not adjust or check it. The object does the work; the description is not used to convert
  // arguments.
  return static_cast<IDispatch*>(pvInstance)->Invoke(memid, GUID_NULL, LOCALE_USER_DEFAULT, wFlags, pDispParams,
                                                     pVarResult, pExcepInfo, puArgErr);
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* ctx, BSTR* file) {
  if (name) *name = nullptr;
  if (doc) *doc = nullptr;
  if (file) *file = nullptr;
  if (ctx) *ctx = 0;
  const std::u16string& help_file = lib_->Desc().help_file;
  // MEMBERID_NIL asks about the type itself; an alias object answers with its alias name and an
  // empty help text. For a member, the help context stays at the 0 set above.
  if (memid == MEMBERID_NIL) {
    const TypeInfoDesc* d = desc();
    if (ctx && d) *ctx = d->help_context;
    if (!PutDocumentation(name, d ? d->name : alias_, doc, d ? d->help_string : std::u16string(), file, help_file))
      return E_OUTOFMEMORY;
    return S_OK;
  }
  const MemberInfo* m = FindMember(memid);
  if (!m) return TYPE_E_ELEMENTNOTFOUND;
  if (!PutDocumentation(name, m->name, doc, m->help_string, file, help_file)) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE h, ITypeInfo** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  const auto& users = lib_->user_types();
  // Splits the two handle ranges: 0x10001 leads to the second user-defined name and a new alias
  // object, while a smaller value such as 2 is the index of a type in the library. The range test
  // also keeps the subtraction from wrapping.
  if (h >= kUserTypeRef) {
    if (h - kUserTypeRef >= users.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pp = NewTypeInfo(lib_, -1, users[h - kUserTypeRef]);
    return *pp ? S_OK : E_OUTOFMEMORY;
  }
  return lib_->GetTypeInfo(h, pp);
}

HRESULT TypeInfo::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) {
  if (!ppvObj) return E_INVALIDARG;
  *ppvObj = nullptr;
  const TypeInfoDesc* d = desc();
  if (!d || d->kind != TKIND_COCLASS) return TYPE_E_WRONGTYPEKIND;
  return CoCreateInstance(d->guid, pUnkOuter, CLSCTX_INPROC_SERVER, riid, ppvObj);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
  // An alias has no position in the library, and UINT_MAX marks that.
  if (pIndex) *pIndex = index_ < 0 ? UINT_MAX : static_cast<UINT>(index_);
  if (ppTLib) {
    *ppTLib = lib_;
    lib_->AddRef();
  }
  return S_OK;
}

// Returns the whole file, with *ok telling an unreadable or oversized file apart from an empty
// one. The limit is 64 << 20, or 67,108,864 bytes, checked before the buffer is allocated.
std::string ReadFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = false;
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || size > (64 << 20)) return {};
  in.seekg(0);
  std::string s(static_cast<std::size_t>(size), '\0');
  in.read(s.data(), size);
  *ok = static_cast<bool>(in);
  return s;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf)) return buf;
  return path;
}

}  // namespace

namespace kiv::typelib_detail {
HRESULT CreateTypeLib(std::shared_ptr<const TypeLibDesc> desc, std::string source_path, ITypeLib** pptlib) {
  if (!pptlib) return E_INVALIDARG;
  *pptlib = new (std::nothrow) TypeLib(std::move(desc), std::move(source_path));
  return *pptlib ? S_OK : E_OUTOFMEMORY;
}
}  // namespace kiv::typelib_detail

HRESULT CreateTypeLibFromDesc(const TypeLibDesc& desc, ITypeLib** pptlib) {
  if (!pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  if (FAILED(ValidateTypeLibDesc(desc))) return E_INVALIDARG;
  // Copies the description, so later changes to the caller's object do not reach the library.
  return kiv::typelib_detail::CreateTypeLib(std::make_shared<const TypeLibDesc>(desc), {}, pptlib);
}

namespace {
// Parses into a description that is still writable and then hands it over as const. The callers
// have already checked and cleared pptlib.
HRESULT FromBytes(const void* data, std::size_t size, std::string path, ITypeLib** pptlib) {
  auto desc = std::make_shared<TypeLibDesc>();
  KIV_RETURN_IF_FAILED(ParseTypeLib(data, size, desc.get()));
  return kiv::typelib_detail::CreateTypeLib(std::move(desc), std::move(path), pptlib);
}
}  // namespace

HRESULT LoadTypeLibFromBytes(const void* data, std::size_t size, ITypeLib** pptlib) {
  if (!pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  return FromBytes(data, size, {}, pptlib);
}

HRESULT LoadTypeLibFromModule(const std::string& modulePath, ITypeLib** pptlib) {
  if (!pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  std::string bytes;
  // The library is looked up as resource 1 of type TYPELIB; the cached lookup gives a copy of its
  // bytes, which the parsing below works on.
  if (modulePath.empty() || !FindResourceInFile(modulePath, "TYPELIB", 1, &bytes)) return TYPE_E_CANTLOADLIBRARY;
  return FromBytes(bytes.data(), bytes.size(), RealPath(modulePath), pptlib);
}

HRESULT LoadTypeLibFromModule(HINSTANCE module, ITypeLib** pptlib) {
  return LoadTypeLibFromModule(GetModuleFilePath(module), pptlib);
}

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
  if (!pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  if (!szFile || !*szFile) return E_INVALIDARG;
  const std::string path = Utf16ToUtf8(std::u16string(szFile));
  bool ok = false;
  // Only the first bytes decide; the module reader reads what it needs.
  std::ifstream in(path, std::ios::binary);
  char head[8] = {};
  if (!in || !in.read(head, sizeof head)) return TYPE_E_CANTLOADLIBRARY;
  in.close();
  // An ELF file goes to the resource lookup and anything else is taken as a bare type library. The
  // literal is split so that the E is not read as part of the hex escape.
  if (std::string_view(head, 4) == "\x7f" "ELF") return LoadTypeLibFromModule(path, pptlib);
  const std::string bytes = ReadFile(path, &ok);
  if (!ok) return TYPE_E_CANTLOADLIBRARY;
  return FromBytes(bytes.data(), bytes.size(), RealPath(path), pptlib);
}

HRESULT GetTypeLibDesc(ITypeLib* ptlib, TypeLibDesc* out) {
  if (!ptlib || !out) return E_INVALIDARG;
  IKivTypeLibData* data = nullptr;
  // The internal interface doubles as a test of origin: the library class above answers it, and an
  // ITypeLib that does not know it ends here with E_NOINTERFACE.
  if (FAILED(ptlib->QueryInterface(IID_IKivTypeLibData, reinterpret_cast<void**>(&data))) || !data)
    return E_NOINTERFACE;
  *out = data->Desc();
  // Released after the copy, since this reference keeps the source of the copy alive.
  data->Release();
  return S_OK;
}
