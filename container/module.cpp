// Loading the module into the process's own registry.
#include "container/module.h"

#include <sys/stat.h>

#include "platform/com/com.h"
#include "platform/com/registry.h"

namespace kivcontainer {
namespace {

// stat follows symbolic links, so a link to a regular file passes, while a directory, a dangling
// link or a path that cannot be examined does not.
bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

HRESULT Fail(HRESULT hr, std::string why, std::string* error) {
  if (error) *error = std::move(why);
  return hr;
}

}  // namespace

// The address of this very function identifies the library that contains it, so the search starts
// from that file's directory and not from the working directory. The kivcontrol subdirectory is
// tried first and wins when both candidates exist.
std::string DefaultModulePath() {
  const std::string self = GetModuleFilePath(ModuleFromAddress(reinterpret_cast<const void*>(&DefaultModulePath)));
  const std::size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string dir = self.substr(0, slash);
  for (const char* candidate : {"/kivcontrol/KivControl.so", "/KivControl.so"})
    if (IsFile(dir + candidate)) return dir + candidate;
  return {};
}

HRESULT LoadModule(std::string* error) {
  const std::string path = DefaultModulePath();
  if (path.empty()) return Fail(CO_E_DLLNOTFOUND, "no KivControl.so beside libkivcontainer", error);
  return LoadModule(path, error);
}

HRESULT LoadModule(const std::string& path, std::string* error) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (!IsFile(path)) return Fail(CO_E_DLLNOTFOUND, "module " + path + " not found", error);
  // Must come before DllRegisterServer runs, so that the module's entries land in the process's
  // own registry. Coming after the file check, it leaves the registry mode as it was when the path
  // is wrong.
  UseProcessRegistry();
  // Kept loaded for the program's life: its classes are registered by path.
  HINSTANCE module = LoadLibraryPath(path);
  if (!module) return Fail(CO_E_ERRORINDLL, CoGetLastErrorMessage(), error);
  auto reg = reinterpret_cast<PFN_DllRegisterServer>(GetProcAddressOf(module, "DllRegisterServer"));
  if (!reg) return Fail(CO_E_ERRORINDLL, path + " does not export DllRegisterServer", error);
  const HRESULT hr = reg();
  if (FAILED(hr))
    return Fail(hr, "registering " + path + " in the process failed: " + DescribeHresult(hr) +
                        (RegistryLastError().empty() ? "" : "; " + RegistryLastError()), error);
  return S_OK;
}

}  // namespace kivcontainer
