#pragma once
// One upload cycle: the vessels heard in the last minute, as a form, posted to
// the collection server over a fresh connection.
#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <ctime>

#include "common/clock.h"
#include "common/console.h"
#include "common/identity.h"
#include "upload/upload_cycle.h"
#include "net/http_reply.h"
#include "net/name_lookup.h"
#include "net/tcp_connection.h"
#include "upload/upload_form.h"
#include "upload/upload_settings.h"
#include "vessels/vessels.h"

namespace bv {

// How the uploads have gone, for a statistics line.
struct UploadCounters {
  int succeeded = 0;               // request sent and a 2xx reply read to its end
  int rejected = 0;                // replies read to their end without a 2xx status
  // Cycles ended by a failure before a reply could be judged (nothing is
  // retried); a rejected upload is not counted here.
  int failed = 0;
  int last_http_status = 0;        // the code of the last reply; 0: none or no status line
  std::time_t last_success = 0;    // wall clock at the end of the last good upload; 0: none
  std::time_t last_cycle = 0;      // wall clock at the end of the last cycle; 0: none
  // "complete", "rejected", "failed", or "nothing to send"; null before the first cycle.
  const char* last_result = nullptr;
  // How the last cycle ended, in the words the console gave it ("cannot
  // connect : Connection refused", "rejected : HTTP 500 Internal Server
  // Error"), or the result itself when it printed none.
  char last_words[224] = "";
  int last_cycle_stations = 0;    // stations the last cycle had to send
  int last_success_stations = 0;  // stations the last good upload sent
};

// Room for the request line and headers around the largest form.
inline constexpr int kUploadRequestCapacity =
    kUploadFormCapacity + 256 + static_cast<int>(sizeof(UploadSettings{}.ServerHostName));

// Room for everything a cycle prints on standard output: its progress, the
// request under http_dump, and the verdict.
inline constexpr int kCycleOutputCapacity = kUploadRequestCapacity + 512;

// The cycle never waits itself: it is started by the main loop, advanced as
// the loop's poll finds its socket (or the name look-up) ready, and ended by
// the reply, a failure or the upload time-out. What it prints is held until
// it ends and then printed whole, so its line is never broken by the lines
// the decoders print meanwhile.
class ShareUploader final : public UploadCycle {
 public:
  ShareUploader(const UploadSettings& settings, const StationIdentity& identity, Vessels& vessels,
                Clock& clock, const Console& console, NameLookup& lookup);
  ~ShareUploader() override;
  ShareUploader(const ShareUploader&) = delete;
  ShareUploader& operator=(const ShareUploader&) = delete;

  // Counts the fresh vessels and, if there are any, builds the form and
  // starts posting it; the time-out runs from here, the look-up included.
  void start_upload_cycle() override;

  bool watching() const override { return phase_ != Phase::idle; }
  int add_poll_fds(struct pollfd* fds, int capacity) override;
  // Takes the cycle as far as its socket and the look-up allow, and ends it
  // once the time-out has passed.
  void after_poll(const struct pollfd* fds, int count, std::int64_t now_ms) override;
  int wait_limit_ms(int longest) const override;

  // The request of the latest cycle that had something to send.
  const char* UploadRequest() const { return request_; }
  int request_length() const { return request_length_; }
  // The MMSIs of the rows the latest cycle sent, in form order: none when it
  // had nothing to send.
  std::span<const std::int32_t> last_form_mmsis() const {
    return std::span<const std::int32_t>(form_mmsis_.data(), static_cast<std::size_t>(form_mmsi_count_));
  }

  UploadCounters counters{};

 private:
  // Connecting covers the look-up too.
  enum class Phase { idle, connecting, sending, reading };

  // Wraps form_ in the request.
  void build_upload_request();
  // Printed when the cycle ends.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Goes on after a step of the connection: 0 (up), EINPROGRESS, or the
  // error that ends the cycle with the message of the step that failed.
  void take_connection_outcome(int outcome);
  void connected();
  void send_request();
  // The reply has ended: its status line decides.
  void judge_reply();
  // Ends the cycle after a failure, with the report "text: reason".
  void fail(const char* text, int error_number);
  // Ends the cycle: closes what it holds, prints its lines, then the report.
  void end_cycle(const char* result);

  const UploadSettings& settings_;
  const StationIdentity& identity_;
  Vessels& vessels_;
  Clock& clock_;
  const Console& console_;
  UploadForm form_{};
  std::array<std::int32_t, kTableRows> form_mmsis_{};
  int form_mmsi_count_ = 0;
  char request_[kUploadRequestCapacity] = "";
  int request_length_ = 0;

  Phase phase_ = Phase::idle;
  std::int64_t deadline_ms_ = 0;
  TcpConnection connection_;
  std::size_t sent_ = 0;
  ReplyReader reply_{};
  // The lines of the cycle, and its report: at most one, since any failure ends it.
  char output_[kCycleOutputCapacity] = "";
  int output_length_ = 0;
  const char* report_text_ = nullptr;
  int report_error_ = 0;
  char report_reason_[192] = "";
};

}  // namespace bv
