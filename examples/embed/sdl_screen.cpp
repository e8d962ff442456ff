// A real desktop window: a screen of controls in an SDL2 window. The
// controls draw into the platform's frame buffer; the program blits its
// pixels to the window whenever a paint happened, forwards the mouse and
// the keys to the control under the pointer (or with the focus), and takes
// live values that a worker thread posts to the apartment's thread, as a
// data source would. Tapping a control prints its OnClick.
// Usage: embed_sdl_screen [--ready FILE] [--exit-after MS]
//   --ready FILE: written once every posted value is applied and shown
//   --exit-after MS: ends by itself (otherwise: close the window or Escape)
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <kivcontrol/controls.h>
#include <kivcontrol/platform/ui/ui.h>

namespace {

using namespace kivcontrol;

constexpr int kWidth = 360, kHeight = 270, kSamples = 120;

// The value of sample i: a triangle wave between 30 and 70.
double Sample(int i) { return std::abs((i * 3) % 80 - 40) + 30; }

Uint32 g_wake_event = 0;
void Wake(void*) {
  SDL_Event e{};
  e.type = g_wake_event;
  SDL_PushEvent(&e);  // safe from any thread
}

// The platform's key code of an SDL key (letters and digits are their
// upper-case characters, as the platform's virtual keys are).
WPARAM VirtualKey(SDL_Keycode k) {
  switch (k) {
    case SDLK_RETURN: return 0x0D;
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    case SDLK_LEFT: return 0x25;
    case SDLK_UP: return 0x26;
    case SDLK_RIGHT: return 0x27;
    case SDLK_DOWN: return 0x28;
    case SDLK_DELETE: return 0x2E;
    default: return k >= 'a' && k <= 'z' ? WPARAM(k - 'a' + 'A') : WPARAM(k < 0x80 ? k : 0);
  }
}

// The control's window under a screen point, and the point in it.
HWND Under(HWND top, int x, int y, LPARAM* at) {
  HWND w = ChildWindowFromPointDeep(top, POINT{x, y});
  RECT r{};
  GetWindowRect(w, &r);
  *at = MAKELPARAM(x - r.left, y - r.top);
  return w;
}

}  // namespace

int main(int argc, char** argv) try {
  std::string ready;
  long exit_after = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--ready")) ready = argv[i + 1];
    if (!std::strcmp(argv[i], "--exit-after")) exit_after = std::atol(argv[i + 1]);
  }
  std::string why;
  if (FAILED(kivcontainer::LoadModule(&why))) return std::fprintf(stderr, "%s\n", why.c_str()), 1;
  Screen screen(kWidth, kHeight);
  auto trend = Create<Trend>(screen, {0, 0, 240, 170});
  auto bar = Create<BarGraph>(screen, {240, 0, 360, 170});
  auto readout = Create<Readout>(screen, {0, 170, 180, 270});
  auto indicator = Create<Indicator>(screen, {180, 170, 360, 270});
  trend.SetDeviceName("Tank level");
  trend.SetPen1Name("Level");
  trend.SetPen1Units("%");
  trend.SetPen1Color(Color::Rgb(0, 255, 0));
  trend.SetGridHorizontalLines(4);
  bar.SetDeviceName("Flow");
  bar.SetUnits("l/s");
  bar.SetHighAlarm(65);
  bar.SetLowAlarm(35);
  readout.SetDeviceName("Pressure");
  readout.SetUnits("bar");
  readout.SetDecimalPlaces(1);
  indicator.SetDeviceName("Pump");
  indicator.SetIndicator1Label("RUN");
  indicator.SetIndicator1BackColor(Color::Rgb(0, 160, 0));
  for (Control* c : {static_cast<Control*>(&trend), static_cast<Control*>(&bar),
                     static_cast<Control*>(&readout), static_cast<Control*>(&indicator)})
    c->OnClick([](Control& source) { std::printf("OnClick %p\n", static_cast<void*>(&source)); });

  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::fprintf(stderr, "SDL: %s\n", SDL_GetError()), 1;
  SDL_Window* window = SDL_CreateWindow("KivControl", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                        kWidth, kHeight, 0);
  if (!window) return std::fprintf(stderr, "SDL: %s\n", SDL_GetError()), 1;
  g_wake_event = SDL_RegisterEvents(1);
  SetPostedCallWakeup(Wake, nullptr);

  // Blits the frame buffer to the window.
  const auto show = [&] {
    const PixelBuffer& pixels = screen.pixels();
    SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(pixels.pixels.data()),
                                                            pixels.width, pixels.height, 32, pixels.width * 4,
                                                            SDL_PIXELFORMAT_RGB888);
    SDL_BlitSurface(frame, nullptr, SDL_GetWindowSurface(window), nullptr);
    SDL_FreeSurface(frame);
    SDL_UpdateWindowSurface(window);
  };
  // The configured screen, before any live value.
  screen.Paint();
  show();

  // The data source: another thread, which may only post.
  int applied = 0;
  std::thread source([&] {
    for (int i = 1; i <= kSamples; ++i) {
      Post(trend, &Trend::SetPen1Value, Sample(i));
      Post(trend, &Trend::SetClock, double(i));
      Post(bar, &BarGraph::SetValue1, Sample(i));
      Post(readout, &Readout::SetValue1, Sample(i) / 10);
      Post(indicator, &Indicator::SetIndicator1Activated, i % 2 == 0);
      Post([&applied] { ++applied; });
    }
  });

  bool quit = false, announced = false;
  const Uint32 start = SDL_GetTicks();
  while (!quit) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 16)) {
      do {
        LPARAM at = 0;
        switch (e.type) {
          case SDL_QUIT: quit = true; break;
          case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED) show();
            break;
          case SDL_MOUSEBUTTONDOWN:
          case SDL_MOUSEBUTTONUP: {
            HWND w = Under(screen, e.button.x, e.button.y, &at);
            const bool left = e.button.button == SDL_BUTTON_LEFT, down = e.type == SDL_MOUSEBUTTONDOWN;
            if (down) SetFocus(w);
            SendMessage(w, left ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (down ? WM_RBUTTONDOWN : WM_RBUTTONUP),
                        down ? (left ? MK_LBUTTON : MK_RBUTTON) : 0, at);
            break;
          }
          case SDL_MOUSEMOTION:
            SendMessage(Under(screen, e.motion.x, e.motion.y, &at), WM_MOUSEMOVE, 0, at);
            break;
          case SDL_KEYDOWN:
            if (e.key.keysym.sym == SDLK_ESCAPE) quit = true;
            if (HWND focus = GetFocus()) SendMessage(focus, WM_KEYDOWN, VirtualKey(e.key.keysym.sym), 0);
            break;
          case SDL_KEYUP:
            if (HWND focus = GetFocus()) SendMessage(focus, WM_KEYUP, VirtualKey(e.key.keysym.sym), 0);
            break;
          case SDL_TEXTINPUT:
            for (const char* c = e.text.text; *c; ++c)
              if (HWND focus = GetFocus()) SendMessage(focus, WM_CHAR, WPARAM(static_cast<unsigned char>(*c)), 0);
            break;
          default: break;  // the wake event: the posted calls run below
        }
      } while (SDL_PollEvent(&e));
    }
    RunPosted();
    // Repaint on invalidation: blit only when a paint happened.
    if (screen.Paint() > 0) show();
    if (applied == kSamples && !announced) {
      announced = true;
      if (!ready.empty())
        if (FILE* f = std::fopen(ready.c_str(), "w")) std::fclose(f);
    }
    if (exit_after >= 0 && SDL_GetTicks() - start > Uint32(exit_after)) quit = true;
  }
  source.join();
  SetPostedCallWakeup(nullptr, nullptr);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
} catch (const kivcontrol::Error& e) {
  std::fprintf(stderr, "%s\n", e.what());
  return 1;
}
