// Registry-free use: the module loaded into the process alone gives ProgIDs,
// events, Properties() and the declared colour types, with no file written;
// without its type information Advise fails and says why.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "container/holder.h"
#include "container/module.h"
#include "platform/com/com.h"
#include "platform/com/registry.h"
#include "platform/ui/ui.h"

using namespace kivcontainer;

namespace {

// The registry file this process would use, were it not for LoadModule:
// it must never appear.
std::string UnusedRegistry() {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("kivcontainer-unused-" + std::to_string(getpid()))).string();
  setenv("KIV_REGISTRY", path.c_str(), 1);
  return path;
}

TEST(LoadModule, ProgIdsEventsPropertiesAndColoursWithNoFileWritten) {
  const std::string registry = UnusedRegistry();
  std::string error;
  ASSERT_EQ(LoadModule(KIV_MODULE_FILE, &error), S_OK) << error;
  EXPECT_TRUE(UsesProcessRegistry());
  EXPECT_EQ(GetRegistryFilePath(), "");

  HWND top = CreateTopLevelWindow(120, 170);
  ControlHolder bar;
  CLSID clsid{};
  ASSERT_EQ(ControlHolder::ClassOf(u"Zevro.BarGraph.1", &clsid), S_OK);
  ASSERT_EQ(bar.Create(clsid, ClientSite::Create().get()), S_OK);
  ASSERT_EQ(bar.InitNew(), S_OK);
  ASSERT_EQ(bar.Activate(top, RECT{0, 0, 120, 170}), S_OK);
  int clicks = 0;
  ASSERT_EQ(bar.Advise([&](DISPID id, DISPPARAMS*) { clicks += id == 1; }, &error), S_OK) << error;
  SendMessage(bar.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  SendMessage(bar.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(clicks, 1);

  std::vector<PropertyInfo> properties;
  ASSERT_EQ(bar.Properties(&properties), S_OK);
  EXPECT_GT(properties.size(), 20u);
  VARIANT v{};
  bool is_color = false;
  ASSERT_EQ(bar.Get(u"ControlButton1ForeColor", &v, &is_color), S_OK);
  EXPECT_TRUE(is_color);
  VariantClear(&v);
  bar.Release();
  DestroyWindow(top);

  // The default module of the build tree is the same file.
  EXPECT_EQ(std::filesystem::canonical(DefaultModulePath()), std::filesystem::canonical(KIV_MODULE_FILE));
  struct stat st;
  EXPECT_NE(stat(registry.c_str(), &st), 0) << "a registry file was written";
}

TEST(LoadModule, MissingFileIsAnErrorWithItsPath) {
  std::string error;
  EXPECT_EQ(LoadModule("/nonexistent/KivControl.so", &error), CO_E_DLLNOTFOUND);
  EXPECT_NE(error.find("/nonexistent/KivControl.so"), std::string::npos) << error;
}

// A class object registered by hand, the type library nowhere: the control
// draws, but its events cannot be found, and Advise says so instead of
// succeeding with nothing subscribed. In a child process: the module's
// class object stays registered in it.
TEST(LoadModule, AdviseWithoutTypeInformationFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, no module loaded yet
  EXPECT_EXIT(
      {
        UnusedRegistry();
        HINSTANCE module = LoadLibraryPath(KIV_MODULE_FILE);
        auto get = reinterpret_cast<PFN_DllGetClassObject>(GetProcAddressOf(module, "DllGetClassObject"));
        CLSID clsid{};
        GuidFromString(u"{C03026A0-C4A5-4606-AE7D-11F461D91C88}", &clsid);
        ComPtr<IUnknown> factory;
        DWORD cookie = 0;
        if (!get || FAILED(get(clsid, IID_IUnknown, factory.put_void())) ||
            FAILED(CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
          _exit(3);
        ControlHolder bar;
        if (FAILED(bar.Create(clsid, ClientSite::Create().get())) || FAILED(bar.InitNew())) _exit(4);
        std::string error;
        const HRESULT hr = bar.Advise([](DISPID, DISPPARAMS*) {}, &error);
        fprintf(stderr, "%s | %s\n", DescribeHresult(hr).c_str(), error.c_str());
        bar.Release();
        CoRevokeClassObject(cookie);
        _exit(FAILED(hr) ? 0 : 5);
      },
      testing::ExitedWithCode(0), "TYPE_E_LIBNOTREGISTERED.*LoadModule");
}

}  // namespace
