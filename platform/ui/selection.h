// A selection of objects in the property frame: the pages every selected
// object lists, and the frame opened on all of them with those pages, as a
// designer opens it for several selected controls.
#pragma once

#include <vector>

#include <kivcontrol/platform/com/interfaces.h>

// The pages common to every object's page list (ISpecifyPropertyPages), in
// the first object's order, each once. An object that lists no pages, or
// cannot, shares none. No objects: no pages.
KIV_PLATFORM_API HRESULT GetCommonPropertyPages(ULONG cObjects, IUnknown** ppUnk,
                                                std::vector<CLSID>* pages);

// OleCreatePropertyFrame on the objects with their common pages. A null
// caption gives the objects' user type name when they all share one.
KIV_PLATFORM_API HRESULT OleCreatePropertyFrameOnSelection(HWND hwndOwner, LPCOLESTR lpszCaption,
                                                           ULONG cObjects, IUnknown** ppUnk);
