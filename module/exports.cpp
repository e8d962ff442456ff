// The module's four entry points, the only symbols it exports.
#include "core/identities.h"
#include "platform/framework/framework.h"

#define KIV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

KIV_MODULE_EXPORT HRESULT DllGetClassObject(const CLSID& rclsid, const IID& riid, void** ppv) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxDllGetClassObject(rclsid, riid, ppv);
}

KIV_MODULE_EXPORT HRESULT DllCanUnloadNow() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxDllCanUnloadNow();
}

// The type library held in the module first, then every class; all classes
// are asked even after one failed.
KIV_MODULE_EXPORT HRESULT DllRegisterServer() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  if (!AfxOleRegisterTypeLib(AfxGetInstanceHandle(), kiv::LIBID_KIVCONTROLLib)) return SELFREG_E_TYPELIB;
  if (!COleObjectFactory::UpdateRegistryAll(TRUE)) return SELFREG_E_CLASS;
  return S_OK;
}

KIV_MODULE_EXPORT HRESULT DllUnregisterServer() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  if (!AfxOleUnregisterTypeLib(kiv::LIBID_KIVCONTROLLib, kiv::kTypeLibMajor, kiv::kTypeLibMinor, 0))
    return SELFREG_E_TYPELIB;
  if (!COleObjectFactory::UpdateRegistryAll(FALSE)) return SELFREG_E_CLASS;
  return S_OK;
}
