// An embedding host in a few dozen lines: a bar graph in a window, fed with
// live values, written as a PNG, through the generic holder (properties by
// name, values as text). The module is loaded into this program alone
// (kivcontainer::LoadModule): nothing is registered, no file is written.
// Usage: embed_bargraph OUT.png
#include <cstdio>
#include <string>

#include <kivcontrol/container/holder.h>
#include <kivcontrol/container/module.h>
#include <kivcontrol/platform/com/com.h>
#include <kivcontrol/platform/gdi/gdi.h>
#include <kivcontrol/platform/ui/ui.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  std::string error;
  if (FAILED(kivcontainer::LoadModule(&error))) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  HWND window = CreateTopLevelWindow(120, 170);
  ComPtr<kivcontainer::ClientSite> site = kivcontainer::ClientSite::Create();  // answers the ambient flag: true
  kivcontainer::ControlHolder bar;
  CLSID clsid{};
  HRESULT hr = kivcontainer::ControlHolder::ClassOf(u"Zevro.BarGraph.1", &clsid);
  if (SUCCEEDED(hr)) hr = bar.Create(clsid, site.get());
  if (SUCCEEDED(hr)) hr = bar.InitNew();
  if (SUCCEEDED(hr)) hr = bar.Activate(window, RECT{0, 0, 120, 170});
  if (FAILED(hr)) {
    std::fprintf(stderr, "the bar graph cannot be placed: %s\n", DescribeHresult(hr).c_str());
    return 1;
  }
  // Properties by name, values as text converted to each one's declared type.
  const char16_t* settings[][2] = {{u"DeviceName", u"Flow"}, {u"Units", u"l/s"},
                                   {u"MinCalibration", u"0"}, {u"MaxCalibration", u"100"},
                                   {u"HighAlarm", u"80"},     {u"LowAlarm", u"10"}};
  for (auto& [name, value] : settings)
    if (FAILED(hr = bar.Set(name, value))) std::fprintf(stderr, "%s\n", DescribeHresult(hr).c_str());
  // Live values, as a data source would write them; the last one shows.
  for (const char16_t* value : {u"12.5", u"30", u"55", u"72.5", u"42.5"}) bar.Set(u"Value1", value);
  PaintPendingWindows(window);
  if (!WritePng(argv[1], *GetWindowSurface(window), nullptr, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  bar.Release();
  DestroyWindow(window);
  return 0;
}
