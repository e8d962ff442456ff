// The property frame: the request goes to the handler the host installed.
#include "platform/ui/propframe.h"

namespace {
PropertyFrameHandler& Handler() {
  static PropertyFrameHandler handler;
  return handler;
}
}  // namespace

void SetPropertyFrameHandler(PropertyFrameHandler handler) { Handler() = std::move(handler); }

HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption,
                               ULONG cObjects, IUnknown** ppUnk, ULONG cPages,
                               const CLSID* pPageClsID, LCID lcid, DWORD dwReserved,
                               void* pvReserved) {
  if ((cObjects && !ppUnk) || (cPages && !pPageClsID)) return E_POINTER;
  // A copy, so that a handler may replace itself while it runs.
  PropertyFrameHandler handler = Handler();
  if (!handler) return E_NOTIMPL;
  return handler(hwndOwner, lpszCaption, cObjects, ppUnk, cPages, pPageClsID);
}
