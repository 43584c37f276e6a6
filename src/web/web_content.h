#pragma once
// What the station's page serves besides its own files. The status and
// history documents are built by whoever keeps the data at most once a
// period and answered from that copy, with what a browser revalidates it by:
// an unchanged copy costs a client a "304 Not Modified" and nothing more.
#include <ctime>
#include <string>
#include <string_view>

namespace bv {

// A document as served: its bytes (empty while there is none: 404), its
// entity tag (a hash of the bytes, quoted) and when it was built.
struct ServedDocument {
  std::string body;
  std::string etag;
  std::time_t modified = 0;
  std::string last_modified;  // modified as an HTTP date

  // Takes body as the copy served from now on, built at wall-clock now.
  void replace(std::string built, std::time_t now);
};

// Whether a client's If-None-Match value (a list of entity tags, or "*")
// names etag; weak tags compare by their opaque part, as that header does.
bool etag_listed(std::string_view tags, std::string_view etag);
// when as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date(std::time_t when);
// An HTTP date in that form read back; false when it is not one.
bool read_http_date(const char* text, std::time_t& when);

class WebContent {
 public:
  virtual ~WebContent() = default;
  // The status file's document, as last built (within its period).
  virtual const ServedDocument& status_document() = 0;
  // The reception history, as last built; empty while none is kept.
  virtual const ServedDocument& history_document() = 0;
  // Every station heard; empty while no roster is kept (404), as by default.
  virtual std::string roster_json() { return {}; }
  // The Prometheus text of the metrics file; empty while none (404).
  virtual std::string metrics_text() = 0;
};

}  // namespace bv
