// A selection of objects in the property frame.
#include "platform/ui/selection.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>

#include "platform/com/com.h"
#include "platform/ui/propframe.h"

namespace {

// Every failure, from a null object to a failed GetPages, gives an empty list, which
// GetCommonPropertyPages takes as an object that shares nothing.
std::vector<CLSID> PageListOf(IUnknown* object) {
  std::vector<CLSID> list;
  ComPtr<ISpecifyPropertyPages> spp;
  if (!object || FAILED(object->QueryInterface(IID_ISpecifyPropertyPages, spp.put_void())) || !spp)
    return list;
  CAUUID pages{0, nullptr};
  if (SUCCEEDED(spp->GetPages(&pages)) && pages.pElems) list.assign(pages.pElems, pages.pElems + pages.cElems);
  CoTaskMemFree(pages.pElems);
  return list;
}

// The full user type name of the object; none when it has no IOleObject.
std::optional<std::u16string> UserTypeOf(IUnknown* object) {
  ComPtr<IOleObject> ole;
  if (!object || FAILED(object->QueryInterface(IID_IOleObject, ole.put_void())) || !ole) return std::nullopt;
  LPOLESTR name = nullptr;
  if (FAILED(ole->GetUserType(1 /* USERCLASSTYPE_FULL */, &name)) || !name) return std::nullopt;
  std::u16string text(name);
  CoTaskMemFree(name);
  return text;
}

}  // namespace

HRESULT GetCommonPropertyPages(ULONG cObjects, IUnknown** ppUnk, std::vector<CLSID>* pages) {
  if (!pages || (cObjects && !ppUnk)) return E_POINTER;
  // Emptied before any work, and the result is built apart in common, so running out of memory
  // leaves the caller an empty vector, not a partial one.
  pages->clear();
  try {
    if (cObjects == 0) return S_OK;
    std::vector<CLSID> common;
    // The first object's list sets the order, and repeats are dropped here: A, B, A becomes A, B.
    // If the second object lists C, B, the loop below leaves only B.
    for (const CLSID& c : PageListOf(ppUnk[0]))
      if (std::find(common.begin(), common.end(), c) == common.end()) common.push_back(c);
    // Later objects can only remove pages, so once common is empty the rest are not queried.
    for (ULONG i = 1; i < cObjects && !common.empty(); ++i) {
      const std::vector<CLSID> list = PageListOf(ppUnk[i]);
      std::erase_if(common, [&](const CLSID& c) { return std::find(list.begin(), list.end(), c) == list.end(); });
    }
    *pages = std::move(common);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT OleCreatePropertyFrameOnSelection(HWND hwndOwner, LPCOLESTR lpszCaption, ULONG cObjects,
                                          IUnknown** ppUnk) {
  if (cObjects && !ppUnk) return E_POINTER;
  std::vector<CLSID> pages;
  KIV_RETURN_IF_FAILED(GetCommonPropertyPages(cObjects, ppUnk, &pages));
  std::u16string caption;
  try {
    if (lpszCaption) {
      // A caption that is given, even an empty one, is used as it stands; only null leads to the
      // type names.
      caption = lpszCaption;
    } else if (cObjects > 0) {
      std::optional<std::u16string> shared = UserTypeOf(ppUnk[0]);
      // A later object without a type name yields nullopt, which differs from shared and so resets
      // it; the caption then stays empty.
      for (ULONG i = 1; i < cObjects && shared; ++i)
        if (UserTypeOf(ppUnk[i]) != shared) shared.reset();
      if (shared) caption = *shared;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Having no common pages is not an error: the frame is still requested, with a count of 0 and a
  // null array.
  return OleCreatePropertyFrame(hwndOwner, 0, 0, caption.c_str(), cObjects, ppUnk, ULONG(pages.size()),
                                pages.empty() ? nullptr : pages.data(), 0, 0, nullptr);
}
