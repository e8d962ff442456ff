// The property frame: the platform's window that shows a set of property
// pages for a set of objects. The host decides what a frame is (it prints
// it, or runs the pages), so the platform hands the request to the handler
// the host installs.
#pragma once

#include <functional>

#include "platform/com/interfaces.h"
#include "platform/ui/ui.h"

using PropertyFrameHandler =
    std::function<HRESULT(HWND owner, LPCOLESTR caption, ULONG cObjects, IUnknown** objects,
                          ULONG cPages, const CLSID* pages)>;

// Installs the handler (an empty one removes it); without one,
// OleCreatePropertyFrame answers E_NOTIMPL.
KIV_PLATFORM_API void SetPropertyFrameHandler(PropertyFrameHandler handler);

KIV_PLATFORM_API HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y,
                                                LPCOLESTR lpszCaption, ULONG cObjects,
                                                IUnknown** ppUnk, ULONG cPages,
                                                const CLSID* pPageClsID, LCID lcid,
                                                DWORD dwReserved, void* pvReserved);
