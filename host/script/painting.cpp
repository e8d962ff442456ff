// Painting: draw, paint and snapshot, and the drawing log.
#include "host/script/host.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>

#include "host/design/design.h"
#include "container/persist.h"
#include "container/text.h"
#include "host/script/words.h"
#include "container/values.h"
#include "platform/com/com.h"
#include "platform/com/fileio.h"
#include "platform/com/typelib.h"
#include "platform/ui/selection.h"
#include "platform/ui/dialog.h"
#include "platform/ui/propframe.h"
#include "platform/testing/testing.h"

namespace kivhost {
namespace {

// Records the drawing log into *lines while it lives (nothing when null):
// the log is switched off again also when painting throws, so it never
// outlives the lines it writes to.
class DrawingLogScope {
 public:
  explicit DrawingLogScope(std::vector<std::string>* lines) : on_(lines != nullptr) {
    if (on_) SetGlobalDrawingLog([lines](const std::string& line) { lines->push_back(line); });
  }
  ~DrawingLogScope() {
    if (on_) SetGlobalDrawingLog({});
  }
  DrawingLogScope(const DrawingLogScope&) = delete;
  DrawingLogScope& operator=(const DrawingLogScope&) = delete;

 private:
  bool on_;
};

}  // namespace

// ---- painting -------------------------------------------------------------------------------
void Host::PaintNow(Control& c) {
  // The host's own invalidation is not one of the control's redraw requests.
  c.carried_redraws += TakeInvalidateCount(c.holder.hwnd());
  InvalidateRect(c.holder.hwnd(), nullptr, TRUE);
  UpdateWindow(c.holder.hwnd());
  c.carried_redraws += std::max(0, TakeInvalidateCount(c.holder.hwnd()) - 1);
}

void Host::WriteLog(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) {
    text += l;
    text += '\n';
  }
  WriteFileOrFault(path, text);
}

void WritePngOrFault(const std::string& path, const PixelBuffer& fb, const RECT& r) {
  RECT whole{0, 0, fb.width, fb.height}, part{};
  if (!IntersectRect(&part, &r, &whole)) Fault("nothing of it lies inside the host window");
  std::string error;
  if (WritesSuppressed()) return;
  if (!WritePng(path, fb, &part, &error)) Fault(error);
}

void Host::CmdDraw(const Words& w, bool write) {
  Control& c = Find(w[1]);
  if (!write) {
    const std::int64_t count = w.size() == 3 ? Integer(w[2], 1, 1000000, "COUNT") : 1;
    for (std::int64_t i = 0; i < count; ++i) PaintNow(c);
    return;
  }
  std::vector<std::string> log;
  const bool logging = w.size() == 4;
  {
    const DrawingLogScope scope(logging ? &log : nullptr);
    PaintNow(c);
  }
  RECT r{};
  GetWindowRect(c.holder.hwnd(), &r);
  WritePngOrFault(ToUtf8(w[2]), *GetWindowSurface(top_), r);
  if (logging) WriteLog(ToUtf8(w[3]), log);
}

void Host::Snapshot(const std::string& png, const std::string* log_path) {
  EnsureWindow();
  std::vector<std::string> log;
  {
    const DrawingLogScope scope(log_path ? &log : nullptr);
    PaintPendingWindows(top_);
  }
  const PixelBuffer& fb = *GetWindowSurface(top_);
  WritePngOrFault(png, fb, RECT{0, 0, fb.width, fb.height});
  if (log_path) WriteLog(*log_path, log);
}

void Host::CmdSnapshot(const Words& w) {
  const std::string log = w.size() == 3 ? ToUtf8(w[2]) : std::string();
  Snapshot(ToUtf8(w[1]), w.size() == 3 ? &log : nullptr);
}

}  // namespace kivhost
