// The clipboard: one text shared by every window of the process, with a
// sequence number that tells a host when it changed. Hosts may set it from
// another thread than the windows' one, so it is guarded.
#include <mutex>
#include <new>

#include "platform/ui/ui.h"

namespace {

struct Clipboard {
  std::mutex lock;
  std::u16string text;
  DWORD sequence = 0;
};

Clipboard& TheClipboard() {
  static auto* clipboard = new Clipboard;  // never destroyed: usable until the process ends
  return *clipboard;
}

}  // namespace

BOOL SetClipboardTextW(std::u16string_view text) {
  Clipboard& c = TheClipboard();
  try {
    std::u16string copy(text);
    const std::lock_guard<std::mutex> hold(c.lock);
    c.text.swap(copy);
    ++c.sequence;
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

std::u16string GetClipboardTextW() {
  Clipboard& c = TheClipboard();
  const std::lock_guard<std::mutex> hold(c.lock);
  try {
    return c.text;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

DWORD GetClipboardSequenceNumber() {
  Clipboard& c = TheClipboard();
  const std::lock_guard<std::mutex> hold(c.lock);
  return c.sequence;
}
