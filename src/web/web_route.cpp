#include "web/web_route.h"

#include <array>

namespace bv {

namespace {

constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kScript[] = "text/javascript; charset=utf-8";
constexpr char kStyle[] = "text/css; charset=utf-8";
constexpr char kPng[] = "image/png";
constexpr char kJson[] = "application/json";

// Every file the page is made of: a fixed list, so no request names a path.
constexpr PageFile kPageFiles[] = {
    {"/", WebFolder::page, "index.html", kHtml},
    {"/index.html", WebFolder::page, "index.html", kHtml},
    {"/app.js", WebFolder::page, "app.js", kScript},
    {"/style.css", WebFolder::page, "style.css", kStyle},
    {"/mid.js", WebFolder::page, "mid.js", kScript},
    // Natural Earth's coastline, drawn when the tiles cannot be had.
    {"/land-50m.json", WebFolder::page, "land-50m.json", kJson},
    // Debian's libjs-leaflet and libjs-chart.js.
    {"/leaflet/leaflet.js", WebFolder::javascript, "leaflet/leaflet.js", kScript},
    {"/leaflet/leaflet.css", WebFolder::javascript, "leaflet/leaflet.css", kStyle},
    {"/leaflet/images/layers.png", WebFolder::javascript, "leaflet/images/layers.png", kPng},
    {"/leaflet/images/layers-2x.png", WebFolder::javascript, "leaflet/images/layers-2x.png", kPng},
    {"/leaflet/images/marker-icon.png", WebFolder::javascript, "leaflet/images/marker-icon.png",
     kPng},
    {"/leaflet/images/marker-icon-2x.png", WebFolder::javascript,
     "leaflet/images/marker-icon-2x.png", kPng},
    {"/leaflet/images/marker-shadow.png", WebFolder::javascript,
     "leaflet/images/marker-shadow.png", kPng},
    {"/chart.js/chart.min.js", WebFolder::javascript, "chart.js/chart.min.js", kScript,
     "chart.js/Chart.min.js"},
};
constexpr std::size_t kFileCount = sizeof kPageFiles / sizeof kPageFiles[0];

constexpr auto kFileRoutes = [] {
  std::array<WebRoute, kFileCount> routes{};
  for (std::size_t i = 0; i < kFileCount; ++i) routes[i] = {WebRouteKind::page_file, &kPageFiles[i]};
  return routes;
}();

constexpr WebRoute kStatus{WebRouteKind::status, nullptr};
constexpr WebRoute kHistory{WebRouteKind::history, nullptr};
constexpr WebRoute kRoster{WebRouteKind::roster, nullptr};
constexpr WebRoute kMetrics{WebRouteKind::metrics, nullptr};
constexpr WebRoute kPageSettings{WebRouteKind::page_settings, nullptr};
constexpr WebRoute kNotFound{WebRouteKind::not_found, nullptr};
constexpr WebRoute kBadRequest{WebRouteKind::bad_request, nullptr};

// The longest route: a decoded path longer than any cannot match one.
constexpr std::size_t kLongestRoute = 40;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

}  // namespace

const WebRoute* route_target(std::string_view target) {
  const std::size_t query = target.find('?');
  const std::string_view path = target.substr(0, query);
  // Decoded as the library would ("%2e" is '.', a '%' not followed by two
  // hex digits stays as it is), into a buffer one byte longer than any route.
  char decoded[kLongestRoute + 1];
  std::size_t length = 0;
  bool too_long = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(path[i]);
    if (byte == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      byte = static_cast<unsigned char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    }
    if (is_control(byte)) return &kBadRequest;
    if (length < sizeof decoded) {
      decoded[length++] = static_cast<char>(byte);
    } else {
      too_long = true;  // read on: a control byte further on is still refused
    }
  }
  if (too_long || length == 0 || decoded[0] != '/') return &kNotFound;
  const std::string_view name(decoded, length);
  if (name == "/status.json") return &kStatus;
  if (name == "/history.json") return &kHistory;
  if (name == "/roster.json") return &kRoster;
  if (name == "/metrics") return &kMetrics;
  if (name == "/page.json") return &kPageSettings;
  for (const WebRoute& route : kFileRoutes) {
    if (name == route.file->url) return &route;
  }
  return &kNotFound;
}

std::size_t page_file_count() { return kFileCount; }
const PageFile& page_file(std::size_t index) { return kPageFiles[index]; }

}  // namespace bv
