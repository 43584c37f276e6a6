#pragma once
// What the station's page serves besides its own files: each document made
// afresh when asked for, by whoever keeps the data.
#include <string>

namespace bv {

class WebContent {
 public:
  virtual ~WebContent() = default;
  // The status file's document, as it would be written now.
  virtual std::string status_json() = 0;
  // The reception history; empty while none is kept (the route answers 404).
  virtual std::string history_json() = 0;
  // Every station heard; empty while no roster is kept (404), as by default.
  virtual std::string roster_json() { return {}; }
  // The Prometheus text of the metrics file; empty while none (404).
  virtual std::string metrics_text() = 0;
};

}  // namespace bv
