#pragma once
// Which of the page's fixed routes a request-target names, decided from the
// target as the client sent it (before the HTTP library decodes it, which
// would cut it at a "%00" and hide what follows). No state, no allocation.
#include <cstddef>
#include <string_view>

namespace bv {

enum class WebFolder { page, javascript };

// One of the files the page is made of.
struct PageFile {
  const char* url;
  WebFolder folder;
  const char* path;
  const char* type;
  // Tried when path is missing: the name an older Debian release gives the
  // same library (Debian 11's libjs-chart.js ships only Chart.min.js).
  const char* older_path = nullptr;
};

enum class WebRouteKind {
  page_file,      // file says which
  status,         // "/status.json"
  history,        // "/history.json"
  roster,         // "/roster.json"
  metrics,        // "/metrics"
  page_settings,  // "/page.json"
  not_found,      // a well-formed path that names nothing served
  bad_request,    // a path with a control byte, sent as it is or percent-encoded
};

struct WebRoute {
  WebRouteKind kind;
  const PageFile* file;  // page_file only; otherwise nullptr
};

// The route of a request-target ("/app.js?v=2"): its path, percent-decoded,
// compared whole with each route; the query is not looked at. Returns one of
// a fixed set of routes, so the pointer stays valid for the program's life.
const WebRoute* route_target(std::string_view target);

// The page's files, for tests.
std::size_t page_file_count();
const PageFile& page_file(std::size_t index);

}  // namespace bv
