#pragma once
// The HTTP server library (GNU libmicrohttpd), loaded only when the page is
// asked for: linked in, it would be mapped into every run of the program and
// cost its resident memory whether the page is on or not. Only the few
// functions the page uses are looked up.
#include <microhttpd.h>

namespace bv {

// The versioned name the loader looks for, as Debian's runtime package
// (libmicrohttpd12) installs it.
inline constexpr char kHttpLibrarySoname[] = "libmicrohttpd.so.12";
inline constexpr char kHttpLibraryPackage[] = "libmicrohttpd12";

struct HttpLibrary {
  void* handle = nullptr;
  decltype(&MHD_start_daemon) start_daemon = nullptr;
  decltype(&MHD_stop_daemon) stop_daemon = nullptr;
  decltype(&MHD_run) run = nullptr;
  decltype(&MHD_get_timeout) get_timeout = nullptr;
  decltype(&MHD_get_daemon_info) get_daemon_info = nullptr;
  decltype(&MHD_create_response_from_buffer) response_from_buffer = nullptr;
  decltype(&MHD_create_response_from_fd64) response_from_fd = nullptr;
  decltype(&MHD_add_response_header) add_header = nullptr;
  decltype(&MHD_queue_response) queue_response = nullptr;
  decltype(&MHD_destroy_response) destroy_response = nullptr;
  decltype(&MHD_add_connection) add_connection = nullptr;
  decltype(&MHD_lookup_connection_value) lookup_value = nullptr;
};

// Loads the library and looks up every function. Returns nullptr on success,
// otherwise the loader's reason (the library is missing, or lacks a function);
// library is left empty then.
const char* load_http_library(HttpLibrary& library);
// Closes what load_http_library opened.
void unload_http_library(HttpLibrary& library);

}  // namespace bv
