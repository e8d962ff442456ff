// The typed classes at work: a trend and a bar graph configured, fed 1,000
// values, a tap handled, the configuration saved and reloaded, PNGs
// written. The module is loaded into this program alone: no registry.
// Usage: embed_six_tasks OUT_DIR
#include <cmath>
#include <cstdio>
#include <string>

#include <kivcontrol/controls.h>

int main(int argc, char** argv) try {
  if (argc != 2) return std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]), 2;
  const std::string out = argv[1];
  if (std::string why; FAILED(kivcontainer::LoadModule(&why))) return std::fprintf(stderr, "%s\n", why.c_str()), 1;
  kivcontrol::Screen screen(360, 170);
  auto trend = kivcontrol::Create<kivcontrol::Trend>(screen, {0, 0, 240, 170});
  auto bar = kivcontrol::Create<kivcontrol::BarGraph>(screen, {240, 0, 360, 170});

  // 1. Configure.
  trend.SetPen1Name("Flow");
  trend.SetPen1Units("l/s");
  trend.SetPen1MaxCalibration(100);
  trend.SetPen1Color(kivcontrol::Color::Rgb(0, 255, 0));
  bar.SetDeviceName("Flow");
  bar.SetUnits("l/s");
  bar.SetHighAlarm(80);
  bar.SetLowAlarm(10);

  // 2. A tap on the bar graph reports itself.
  int taps = 0;
  bar.OnClick([&](kivcontrol::Control& source) { taps += &source == &bar; });

  // 3. Feed 1,000 values: the trend samples on each new clock value.
  for (int i = 0; i < 1000; ++i) {
    const double flow = 50 + 40 * std::sin(i / 25.0);
    trend.SetPen1Value(flow);
    trend.SetClock(i);
    bar.SetValue1(flow);
  }
  screen.WritePng(out + "/fed.png");

  // 4. Tap.
  screen.Click(300, 80);

  // 5. Save, change, reload: the saved configuration comes back.
  bar.SaveFile(out + "/bar.bag");
  trend.SaveFile(out + "/trend.bag");
  bar.SetDeviceName("Pressure");
  bar.LoadFile(out + "/bar.bag");
  trend.LoadFile(out + "/trend.bag");

  // 6. The reloaded screen.
  screen.WritePng(out + "/reloaded.png");
  std::printf("taps %d, bar graph %s, modified %d\n", taps, bar.DeviceName().c_str(), bar.Modified());
  return taps == 1 && bar.DeviceName() == "Flow" ? 0 : 1;
} catch (const kivcontrol::Error& e) {
  std::fprintf(stderr, "%s\n", e.what());
  return 1;
}
