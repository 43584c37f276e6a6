#include "web/http_library.h"

#include <dlfcn.h>

namespace bv {

#if BV_HTTP_LIBRARY_LINKED
// A statically linked program carries the library itself: a static C library
// cannot load a shared library built against the target's own C library.
const char* load_http_library(HttpLibrary& library) {
#define BV_HTTP_LIBRARY_LINK(member, function) library.member = &function;
  BV_HTTP_LIBRARY_FUNCTIONS(BV_HTTP_LIBRARY_LINK)
#undef BV_HTTP_LIBRARY_LINK
  return nullptr;
}

#else
const char* load_http_library(HttpLibrary& library) {
  // Opened once and never closed: its functions may be wanted again by a
  // page started later, and the process's end unmaps it.
  static void* handle = nullptr;
  library = HttpLibrary{};
  if (handle == nullptr) handle = ::dlopen(kHttpLibrarySoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return ::dlerror();
  HttpLibrary found;
#define BV_HTTP_LIBRARY_LOOK_UP(member, function)                                \
  found.member = reinterpret_cast<decltype(found.member)>(::dlsym(handle, #function)); \
  if (found.member == nullptr) return "the library lacks " #function;
  BV_HTTP_LIBRARY_FUNCTIONS(BV_HTTP_LIBRARY_LOOK_UP)
#undef BV_HTTP_LIBRARY_LOOK_UP
  library = found;
  return nullptr;
}
#endif

}  // namespace bv
