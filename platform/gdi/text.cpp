// Text: DrawTextW (first version: records the call; glyphs follow).
#include "platform/gdi/gdi_p.h"

using namespace kiv::gdi;

int DrawTextW(HDC hdc, LPCWSTR text, int count, RECT* r, UINT format) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc || !text || !r) return 0;
  return 0;
}
