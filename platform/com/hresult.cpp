// The names and short meanings of the result codes the platform and the
// module return, for messages that say what went wrong.
#include "platform/com/com.h"

#include <cstdio>

#include "platform/com/typelib.h"

namespace {

// One row of the lookup table behind HresultName, HresultMeaning and DescribeHresult. The rows
// hold pointers to string literals, so what those functions hand out stays valid for the whole run
// and must not be freed.
struct Code {
  // The search key. It need not be unique, but a later row that repeats a value is never reached.
  HRESULT hr;
  // Printed as it stands. For the rows built from HRESULT_ERROR_* constants it is the shorter
  // ERROR_* name, so it is not always the spelling of the constant in the source.
  const char* name;
  // Written in lower case and without a full stop, because DescribeHresult sets it after "name: "
  // in the middle of a message.
  const char* meaning;
};

// Where two names share a value, the first is the one a host meets:
// registration's SELFREG_E_* come before the connection point's CONNECT_E_*.
constexpr Code kCodes[] = {
    {S_OK, "S_OK", "success"},
    {S_FALSE, "S_FALSE", "success, with nothing to do"},
    {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    {E_NOINTERFACE, "E_NOINTERFACE", "the object does not offer that interface"},
    {E_POINTER, "E_POINTER", "a required pointer is missing"},
    {E_ABORT, "E_ABORT", "the operation was aborted"},
    {E_FAIL, "E_FAIL", "unspecified failure"},
    {E_UNEXPECTED, "E_UNEXPECTED", "unexpected failure"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access denied"},
    {E_HANDLE, "E_HANDLE", "not a valid handle"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "an argument is not valid"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", "the class cannot be aggregated"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "the module does not make that class"},
    {SELFREG_E_TYPELIB, "SELFREG_E_TYPELIB", "the type library could not be registered"},
    {SELFREG_E_CLASS, "SELFREG_E_CLASS", "a class could not be registered"},
    {CONNECT_E_NOCONNECTION, "CONNECT_E_NOCONNECTION", "no such connection"},
    {CONNECT_E_ADVISELIMIT, "CONNECT_E_ADVISELIMIT", "no more connections can be made"},
    {CONNECT_E_CANNOTCONNECT, "CONNECT_E_CANNOTCONNECT", "the sink does not take these events"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "the class is not registered"},
    {REGDB_E_READREGDB, "REGDB_E_READREGDB", "the registry file cannot be read or is damaged"},
    {REGDB_E_WRITEREGDB, "REGDB_E_WRITEREGDB", "the registry file cannot be written"},
    {REGDB_E_IIDNOTREG, "REGDB_E_IIDNOTREG", "the interface is not registered"},
    {CO_E_CLASSSTRING, "CO_E_CLASSSTRING", "no class of that name"},
    {RPC_E_WRONG_THREAD, "RPC_E_WRONG_THREAD",
     "called from a thread that is not the apartment's; post the call to it"},
    {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND", "the registered module file is missing"},
    {CO_E_ERRORINDLL, "CO_E_ERRORINDLL", "the registered module file cannot be loaded"},
    {OLE_E_NOCONNECTION, "OLE_E_NOCONNECTION", "the control has no client site"},
    {OLE_E_ADVISENOTSUPPORTED, "OLE_E_ADVISENOTSUPPORTED", "the object sends no such notifications"},
    {OLEOBJ_E_INVALIDVERB, "OLEOBJ_E_INVALIDVERB", "the object does not know that verb"},
    {DV_E_DVASPECT, "DV_E_DVASPECT", "the object does not draw that aspect"},
    {DISP_E_UNKNOWNINTERFACE, "DISP_E_UNKNOWNINTERFACE", "unknown interface"},
    {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND", "the member cannot be used that way"},
    {DISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND", "a parameter is missing"},
    {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH", "the value is not of the property's type"},
    {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME", "no property of that name"},
    {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE", "a value type the member does not take"},
    {DISP_E_EXCEPTION, "DISP_E_EXCEPTION", "the control raised an exception"},
    {DISP_E_OVERFLOW, "DISP_E_OVERFLOW", "the value is out of the property's range"},
    {DISP_E_BADINDEX, "DISP_E_BADINDEX", "index out of range"},
    {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT", "wrong number of arguments"},
    {DISP_E_PARAMNOTOPTIONAL, "DISP_E_PARAMNOTOPTIONAL", "a required argument is missing"},
    {TYPE_E_ELEMENTNOTFOUND, "TYPE_E_ELEMENTNOTFOUND", "no such element in the type library"},
    {TYPE_E_LIBNOTREGISTERED, "TYPE_E_LIBNOTREGISTERED", "the type library is not registered"},
    {TYPE_E_CANTLOADLIBRARY, "TYPE_E_CANTLOADLIBRARY", "the type library cannot be loaded"},
    {TYPE_E_INVALIDSTATE, "TYPE_E_INVALIDSTATE", "the type library is in a state that does not allow this"},
    {TYPE_E_REGISTRYACCESS, "TYPE_E_REGISTRYACCESS", "the registry cannot be used for the type library"},
    {TYPE_E_WRONGTYPEKIND, "TYPE_E_WRONGTYPEKIND", "the type is of another kind"},
    {STG_E_READFAULT, "STG_E_READFAULT", "the saved configuration ends early"},
    {STG_E_WRITEFAULT, "STG_E_WRITEFAULT", "the configuration could not be written"},
    {STG_E_INVALIDHEADER, "STG_E_INVALIDHEADER", "not a saved configuration of this class"},
    {STG_E_FILENOTFOUND, "STG_E_FILENOTFOUND", "file not found"},
    {STG_E_MEDIUMFULL, "STG_E_MEDIUMFULL", "no room left to save"},
    {CTL_E_SETNOTSUPPORTED, "CTL_E_SETNOTSUPPORTED", "the property is read-only"},
    {CTL_E_GETNOTSUPPORTED, "CTL_E_GETNOTSUPPORTED", "the property is write-only"},
    {HRESULT_ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", "file not found"},
    {HRESULT_ERROR_BAD_FORMAT, "ERROR_BAD_FORMAT", "not a loadable module"},
    {HRESULT_ERROR_INVALID_DATA, "ERROR_INVALID_DATA", "the data is malformed"},
    {HRESULT_ERROR_LOCK_VIOLATION, "ERROR_LOCK_VIOLATION", "the file is locked by another process"},
};

// A linear search from the top, so the order of kCodes decides which row answers for a shared
// value. It returns null for an unlisted code, and each caller has to handle that.
const Code* Find(HRESULT hr) {
  for (const Code& c : kCodes)
    if (c.hr == hr) return &c;
  return nullptr;
}

}  // namespace

// The null for an unlisted code must be tested before the result is printed or put into a
// std::string. DescribeHresult does not have this case and suits messages better.
const char* HresultName(HRESULT hr) {
  const Code* c = Find(hr);
  return c ? c->name : nullptr;
}

// Uses the same search as HresultName, so for one code both answer from the same row, and both are
// null or neither is.
const char* HresultMeaning(HRESULT hr) {
  const Code* c = Find(hr);
  return c ? c->meaning : nullptr;
}

// Gives text for every code, listed or not. S_OK becomes "0x00000000 S_OK: success".
std::string DescribeHresult(HRESULT hr) {
  // Ten characters and a terminator are needed, since 32 bits never print as more than eight hex
  // digits.
  char code[16];
  // The cast makes a negative failure code print as its bit pattern, as %X expects an unsigned
  // value.
  std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
  const Code* c = Find(hr);
  if (c) return std::string(code) + " " + c->name + ": " + c->meaning;
  // An unlisted code is still sorted by its sign: 0x80001234 has the top bit set and reads as an
  // unknown failure code, while 0x00000002 reads as an unknown success code.
  return std::string(code) + (FAILED(hr) ? " (unknown failure code)" : " (unknown success code)");
}
