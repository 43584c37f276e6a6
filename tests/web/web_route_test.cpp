// The page's route decision and the test of a whole request head, as pure
// functions: each fixed route, the query passed over, percent-decoding, and
// control bytes refused wherever they are.
#include <gtest/gtest.h>

#include <string>

#include "web/web_clients.h"
#include "web/web_route.h"

namespace bv {
namespace {

// Each row gives a raw target with the route kind and page file it must yield. Two kinds of bad
// escape are kept apart: "%zz" or a cut-off "%2" is just a path that matches nothing, so
// not_found, while "%00" decodes to a control byte and is bad_request. In "/status.json?at=%00"
// the same escape sits in the query, which does not affect the route.
TEST(WebRoute, EachTargetGoesToItsRoute) {
  const struct {
    // A std::string rather than a C string, so that a row can hold a real NUL: "/app.js" is 7
    // bytes, and the length 8 keeps the NUL after it.
    std::string target;
    WebRouteKind kind;
    const char* file;  // the page file's url, for page_file
  } cases[] = {
      {"/", WebRouteKind::page_file, "/"},
      {"/index.html", WebRouteKind::page_file, "/index.html"},
      {"/%69ndex.html", WebRouteKind::page_file, "/index.html"},
      {"/leaflet%2Fleaflet.js", WebRouteKind::page_file, "/leaflet/leaflet.js"},
      {"/chart.js/chart.min.js?v=4", WebRouteKind::page_file, "/chart.js/chart.min.js"},
      {"/status.json", WebRouteKind::status, nullptr},
      {"/status.json?at=%00", WebRouteKind::status, nullptr},
      {"/history.json", WebRouteKind::history, nullptr},
      {"/metrics", WebRouteKind::metrics, nullptr},
      {"/page.json", WebRouteKind::page_settings, nullptr},
      {"", WebRouteKind::not_found, nullptr},
      {"index.html", WebRouteKind::not_found, nullptr},
      {"http://station/index.html", WebRouteKind::not_found, nullptr},
      {"/index.html/", WebRouteKind::not_found, nullptr},
      {"/../../etc/passwd", WebRouteKind::not_found, nullptr},
      {"/index.html%", WebRouteKind::not_found, nullptr},
      {"/index.html%2", WebRouteKind::not_found, nullptr},
      {"/index.html%zz", WebRouteKind::not_found, nullptr},
      {"/" + std::string(100, 'a'), WebRouteKind::not_found, nullptr},
      {"/leaflet/leaflet.js%00.png", WebRouteKind::bad_request, nullptr},
      {"/leaflet/leaflet.js%00", WebRouteKind::bad_request, nullptr},
      {"/%0d%0aSet-Cookie:x", WebRouteKind::bad_request, nullptr},
      {"/app.js%1F", WebRouteKind::bad_request, nullptr},
      {"/app.js%7f", WebRouteKind::bad_request, nullptr},
      {"/app.js\t", WebRouteKind::bad_request, nullptr},
      {std::string("/app.js\0", 8), WebRouteKind::bad_request, nullptr},
      // Past the longest route, a control byte is still seen.
      {"/" + std::string(100, 'a') + "%00", WebRouteKind::bad_request, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const WebRoute* route = route_target(c.target);
    // Even a refused target must yield a route object, never null. ASSERT ends the whole test
    // here, before the pointer is read below.
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->kind, c.kind);
    if (c.file != nullptr) {
      ASSERT_NE(route->file, nullptr);
      EXPECT_STREQ(route->file->url, c.file);
    } else {
      // Only page_file routes carry a file; the other kinds must leave it null.
      EXPECT_EQ(route->file, nullptr);
    }
  }
}

// Walks the page file list itself, so an entry added there is covered without a new row here.
TEST(WebRoute, EveryPageFileIsReachedByItsOwnUrl) {
  for (std::size_t i = 0; i < page_file_count(); ++i) {
    const PageFile& file = page_file(i);
    SCOPED_TRACE(file.url);
    const WebRoute* route = route_target(file.url);
    EXPECT_EQ(route->kind, WebRouteKind::page_file);
    // Compares addresses, not contents: the route must point at the list's own entry. Two entries
    // sharing a url could not both pass.
    EXPECT_EQ(route->file, &file);
  }
}

TEST(WebHead, WholeWithinTheLimitOrNot) {
  const std::string line = "GET / HTTP/1.1\r\n";
  const struct {
    std::string bytes;
    // Set per row so the edge can be exact: line is 16 bytes, so with its closing "\r\n" it fills
    // a limit of 18 and is complete, while 21 bytes against a limit of 20 are too_large. An
    // unfinished head that just fills its limit is still incomplete.
    std::size_t limit;
    HeadScan scan;
  } cases[] = {
      {"", 64, HeadScan::incomplete},
      {"GET / HTTP/1.1\r\nHost: s\r\n", 64, HeadScan::incomplete},
      {"GET / HTTP/1.1\r\nHost: s\r\n\r\n", 64, HeadScan::complete},
      {"GET / HTTP/1.1\nHost: s\n\n", 64, HeadScan::complete},
      {"GET / HTTP/1.1\r\n\r\nbody", 64, HeadScan::complete},
      // Empty lines before the request line are no head.
      {"\r\n\r\n\r\n", 64, HeadScan::incomplete},
      {"\r\n\r\nGET / HTTP/1.1\r\n", 64, HeadScan::incomplete},
      {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", 64, HeadScan::complete},
      // Exactly the limit, and one byte more.
      {line + "\r\n", line.size() + 2, HeadScan::complete},
      {line + "X\r\n\r\n", line.size() + 4, HeadScan::too_large},
      {line + "X\r\n", line.size() + 3, HeadScan::incomplete},
      {std::string(65, 'a'), 64, HeadScan::too_large},
      {std::string(64, 'a'), 64, HeadScan::incomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(scan_head(c.bytes, c.limit), c.scan);
  }
}

}  // namespace
}  // namespace bv
