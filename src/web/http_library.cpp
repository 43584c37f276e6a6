#include "web/http_library.h"

#include <dlfcn.h>

namespace bv {

#if BV_HTTP_LIBRARY_LINKED
// A statically linked program carries the library itself: a static C library
// cannot load a shared library built against the target's own C library.
const char* load_http_library(HttpLibrary& library) {
  library = HttpLibrary{};
  library.start_daemon = &MHD_start_daemon;
  library.stop_daemon = &MHD_stop_daemon;
  library.run = &MHD_run;
  library.get_timeout = &MHD_get_timeout;
  library.get_daemon_info = &MHD_get_daemon_info;
  library.response_from_buffer = &MHD_create_response_from_buffer;
  library.response_from_fd = &MHD_create_response_from_fd64;
  library.add_header = &MHD_add_response_header;
  library.queue_response = &MHD_queue_response;
  library.destroy_response = &MHD_destroy_response;
  library.add_connection = &MHD_add_connection;
  library.lookup_value = &MHD_lookup_connection_value;
  return nullptr;
}

void unload_http_library(HttpLibrary& library) { library = HttpLibrary{}; }

#else
namespace {

template <typename Function>
bool look_up(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
  return function != nullptr;
}

}  // namespace

const char* load_http_library(HttpLibrary& library) {
  library = HttpLibrary{};
  void* handle = ::dlopen(kHttpLibrarySoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return ::dlerror();
  HttpLibrary loaded;
  loaded.handle = handle;
  if (!look_up(handle, "MHD_start_daemon", loaded.start_daemon) ||
      !look_up(handle, "MHD_stop_daemon", loaded.stop_daemon) ||
      !look_up(handle, "MHD_run", loaded.run) ||
      !look_up(handle, "MHD_get_timeout", loaded.get_timeout) ||
      !look_up(handle, "MHD_get_daemon_info", loaded.get_daemon_info) ||
      !look_up(handle, "MHD_create_response_from_buffer", loaded.response_from_buffer) ||
      !look_up(handle, "MHD_create_response_from_fd64", loaded.response_from_fd) ||
      !look_up(handle, "MHD_add_response_header", loaded.add_header) ||
      !look_up(handle, "MHD_queue_response", loaded.queue_response) ||
      !look_up(handle, "MHD_destroy_response", loaded.destroy_response) ||
      !look_up(handle, "MHD_add_connection", loaded.add_connection) ||
      !look_up(handle, "MHD_lookup_connection_value", loaded.lookup_value)) {
    const char* reason = ::dlerror();
    ::dlclose(handle);
    return reason != nullptr ? reason : "a function is missing";
  }
  library = loaded;
  return nullptr;
}

void unload_http_library(HttpLibrary& library) {
  if (library.handle != nullptr) ::dlclose(library.handle);
  library = HttpLibrary{};
}
#endif

}  // namespace bv
