// Arbitrary bytes as the request-target of a request to the station's page,
// through the route decision; the same bytes as the start of what a client
// sent, through the test of a whole request head.
//
// The route must agree with the target decoded here on its own: a control
// byte anywhere in the path, sent or percent-encoded, is a bad request; a
// route found names exactly the decoded path; "not found" only when no route
// has that name. A head found whole must end in a blank line within the
// limit; one too large must be longer than it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/web_clients.h"
#include "web/web_route.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "web_route_fuzz: %s\n", what);
  std::abort();
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path before any '?', its "%XY" decoded; whether a control byte is in it.
std::string decoded_path(std::string_view target, bool& control) {
  const std::string_view path = target.substr(0, target.find('?'));
  std::string out;
  control = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    int byte = static_cast<unsigned char>(path[i]);
    if (byte == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      byte = hex(path[i + 1]) * 16 + hex(path[i + 2]);
      i += 2;
    }
    if (byte < 0x20 || byte == 0x7f) control = true;
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

const char* document_name(bv::WebRouteKind kind) {
  switch (kind) {
    case bv::WebRouteKind::status: return "/status.json";
    case bv::WebRouteKind::history: return "/history.json";
    case bv::WebRouteKind::roster: return "/roster.json";
    case bv::WebRouteKind::metrics: return "/metrics";
    case bv::WebRouteKind::page_settings: return "/page.json";
    default: return nullptr;
  }
}

bool names_a_route(const std::string& path) {
  for (auto kind : {bv::WebRouteKind::status, bv::WebRouteKind::history, bv::WebRouteKind::roster,
                    bv::WebRouteKind::metrics, bv::WebRouteKind::page_settings}) {
    if (path == document_name(kind)) return true;
  }
  for (std::size_t i = 0; i < bv::page_file_count(); ++i) {
    if (path == bv::page_file(i).url) return true;
  }
  return false;
}

void check_route(std::string_view target) {
  const bv::WebRoute* route = bv::route_target(target);
  if (route == nullptr) fail("no route");
  bool control = false;
  const std::string path = decoded_path(target, control);
  if (control != (route->kind == bv::WebRouteKind::bad_request)) {
    fail(control ? "a control byte in the path not refused" : "refused without a control byte");
  }
  if (control) return;
  if (route->kind == bv::WebRouteKind::page_file) {
    if (route->file == nullptr || path != route->file->url) fail("a file not named by the path");
    return;
  }
  if (route->file != nullptr) fail("a file with a route that serves none");
  if (route->kind == bv::WebRouteKind::not_found) {
    if (names_a_route(path)) fail("a route's own name not found");
    return;
  }
  const char* name = document_name(route->kind);
  if (name == nullptr || path != name) fail("a document not named by the path");
}

void check_head(std::string_view bytes) {
  constexpr std::size_t kLimit = 256;
  const bv::HeadScan scan = bv::scan_head(bytes, kLimit);
  const std::string_view within = bytes.substr(0, kLimit);
  const std::size_t start = within.find_first_not_of("\r\n");
  const bool blank_line = start != std::string_view::npos &&
                          (within.find("\n\n", start) != std::string_view::npos ||
                           within.find("\n\r\n", start) != std::string_view::npos);
  if ((scan == bv::HeadScan::complete) != blank_line) fail("head end misjudged");
  if (scan == bv::HeadScan::too_large && bytes.size() <= kLimit) fail("too large within the limit");
  if (scan == bv::HeadScan::incomplete && bytes.size() > kLimit) fail("too large but waited for");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_route(bytes);
  check_head(bytes);
  return 0;
}
