#pragma once
// The HTTP server library (GNU libmicrohttpd). A program linked statically
// (the packages) carries it; one built with shared libraries (development
// and sanitizer builds) loads it only when the page is asked for, so that a
// station without the page never maps it. Only the few functions the page
// uses are taken, listed once below.
#include <microhttpd.h>

namespace bv {

// The versioned name the loader looks for, as Debian's runtime package
// (libmicrohttpd12) installs it.
inline constexpr char kHttpLibrarySoname[] = "libmicrohttpd.so.12";
inline constexpr char kHttpLibraryPackage[] = "libmicrohttpd12";

// Each function the page uses: the member's name, the library's.
#define BV_HTTP_LIBRARY_FUNCTIONS(X)                            \
  X(start_daemon, MHD_start_daemon)                             \
  X(stop_daemon, MHD_stop_daemon)                               \
  X(run, MHD_run)                                               \
  X(get_timeout, MHD_get_timeout)                               \
  X(get_daemon_info, MHD_get_daemon_info)                       \
  X(response_from_buffer, MHD_create_response_from_buffer)      \
  X(response_from_fd, MHD_create_response_from_fd64)            \
  X(add_header, MHD_add_response_header)                        \
  X(queue_response, MHD_queue_response)                         \
  X(destroy_response, MHD_destroy_response)                     \
  X(add_connection, MHD_add_connection)                         \
  X(lookup_value, MHD_lookup_connection_value)

struct HttpLibrary {
#define BV_HTTP_LIBRARY_MEMBER(member, function) decltype(&function) member = nullptr;
  BV_HTTP_LIBRARY_FUNCTIONS(BV_HTTP_LIBRARY_MEMBER)
#undef BV_HTTP_LIBRARY_MEMBER
};

// Fills library with every function, the shared library loaded at the first
// call and kept for the process's life. Returns nullptr on success,
// otherwise the loader's reason (the library is missing, or lacks a
// function); library is left empty then, and the next call tries again.
const char* load_http_library(HttpLibrary& library);

}  // namespace bv
