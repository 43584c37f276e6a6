#pragma once
// One upload cycle: the vessels heard in the last minute, as a form, posted to
// the collection server over a fresh connection.
#include <ctime>

#include "common/clock.h"
#include "common/console.h"
#include "common/identity.h"
#include "common/stages.h"
#include "upload/upload_form.h"
#include "upload/upload_settings.h"
#include "vessels/vessels.h"

namespace bv {

// How the uploads have gone, for a statistics line.
struct UploadCounters {
  int succeeded = 0;               // request sent and a 2xx reply read to its end
  int failed = 0;                  // cycles ended by a failure (nothing is retried)
  int rejected = 0;                // of those, replies without a 2xx status
  int last_http_status = 0;        // the code of the last reply; 0: none or no status line
  std::time_t last_success = 0;    // wall clock at the end of the last good upload; 0: none
  std::time_t last_cycle = 0;      // wall clock at the end of the last cycle; 0: none
  // "complete", "rejected", "failed", or "nothing to send"; null before the first cycle.
  const char* last_result = nullptr;
};

// The code of an HTTP status line ("HTTP/1.1 500 Internal Server Error"), and
// where its reason text starts; false when the line is not one.
bool parse_status_line(const char* line, int& code, const char*& reason);

// Room for the request line and headers around the largest form.
inline constexpr int kUploadRequestCapacity =
    kUploadFormCapacity + 256 + static_cast<int>(sizeof(UploadSettings{}.ServerHostName));

class ShareUploader final : public UploadCycle {
 public:
  ShareUploader(const UploadSettings& settings, const StationIdentity& identity, Vessels& vessels,
                Clock& clock, const Console& console);
  ShareUploader(const ShareUploader&) = delete;
  ShareUploader& operator=(const ShareUploader&) = delete;

  // Counts the fresh vessels and, if there are any, builds the form and posts
  // it; progress under verbose, the request under http_dump, failures reported
  // on the error stream. Never longer than the upload time-out past the form.
  void post_share_upload() override;

  // The request of the latest cycle that had something to send.
  const char* UploadRequest() const { return request_; }
  int request_length() const { return request_length_; }

  UploadCounters counters{};

 private:
  // Wraps form_ in the request.
  void build_upload_request();
  // Connects, sends the request and reads the reply; false after a reported
  // failure or a rejection.
  bool send_upload_request();

  const UploadSettings& settings_;
  const StationIdentity& identity_;
  Vessels& vessels_;
  Clock& clock_;
  const Console& console_;
  UploadForm form_{};
  char request_[kUploadRequestCapacity] = "";
  int request_length_ = 0;
};

}  // namespace bv
