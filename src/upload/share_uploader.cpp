#include "upload/share_uploader.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/error_text.h"
#include "net/resolve.h"

namespace bv {

namespace {

constexpr char kUploadPath[] = "/shipinfolinux.php";

}  // namespace

ShareUploader::ShareUploader(const UploadSettings& settings, const StationIdentity& identity,
                             Vessels& vessels, Clock& clock, const Console& console,
                             NameLookup& lookup)
    : settings_(settings),
      identity_(identity),
      vessels_(vessels),
      clock_(clock),
      console_(console),
      // The request goes out from a port of the system's choosing.
      connection_(lookup, {.bind_any_local_port = true}) {}

ShareUploader::~ShareUploader() = default;

// ---------------------------------------------------------------------------
// The cycle
// ---------------------------------------------------------------------------

void ShareUploader::start_upload_cycle() {
  if (phase_ != Phase::idle) return;
  output_length_ = 0;
  output_[0] = '\0';
  report_text_ = nullptr;
  const bool verbose = console_.flags.verbose == 1;
  if (verbose) print("Share uploading - ");
  const int cutoff = static_cast<int>(clock_.now()) - kFreshSeconds;
  const int count = count_fresh_vessels(vessels_.VesselTable, cutoff);
  if (verbose) print("%d - ", count);
  counters.last_cycle_stations = count;
  form_mmsi_count_ = 0;
  for (const VesselRecord& row : vessels_.VesselTable) {
    if (heard_after(row, cutoff)) form_mmsis_[static_cast<std::size_t>(form_mmsi_count_++)] = row.mmsi;
  }
  if (count == 0) {
    end_cycle("nothing to send");
    return;
  }
  counters.last_http_status = 0;
  build_upload_form(vessels_.VesselTable, count, cutoff, clock_.now(), identity_.StationSerial,
                    settings_.ExtraCode, form_);
  build_upload_request();

  // One time-out over the whole cycle, the name look-up included.
  deadline_ms_ = clock_.monotonic_ms() + settings_.upload_timeout_seconds * 1000LL;
  if (settings_.resolve_host_name) {
    // Looked up at every cycle, so a server that moves is followed. An IPv6
    // address is kept in brackets for the host header; the look-up takes it bare.
    char host[sizeof settings_.ServerHostName];
    const char* name = settings_.ServerHostName;
    const std::size_t length = std::strlen(name);
    if (length > 2 && name[0] == '[' && name[length - 1] == ']') {
      std::memcpy(host, name + 1, length - 2);
      host[length - 2] = '\0';
      name = host;
    }
    // A numeric name or one in /etc/hosts is answered at once.
    take_connection_outcome(connection_.open(name, settings_.server_port));
  } else {
    // First octet first, as in_addr holds it.
    take_connection_outcome(connection_.open(
        make_socket_address(AF_INET, settings_.ServerAddress.data(), settings_.server_port)));
  }
}

int ShareUploader::add_poll_fds(pollfd* fds, int capacity) {
  const int fd = connection_.fd();
  if (capacity < 1 || fd < 0) return 0;
  switch (phase_) {
    case Phase::connecting:
      fds[0] = {fd, connection_.connect_events(), 0};
      return 1;
    case Phase::sending:
      fds[0] = {fd, POLLOUT, 0};
      return 1;
    case Phase::reading:
      fds[0] = {fd, POLLIN, 0};
      return 1;
    default:
      return 0;
  }
}

int ShareUploader::wait_limit_ms(int longest) const {
  if (phase_ == Phase::idle) return longest;
  const std::int64_t left = deadline_ms_ - clock_.monotonic_ms();
  if (left <= 0) return 0;
  return left < longest ? static_cast<int>(left) : longest;
}

void ShareUploader::after_poll(const pollfd* fds, int count, std::int64_t /*now_ms*/) {
  const int fd = connection_.fd();
  const short revents = count > 0 && fd >= 0 && fds[0].fd == fd ? fds[0].revents : 0;
  const bool ready = revents != 0;
  switch (phase_) {
    case Phase::idle:
      return;
    case Phase::connecting:
      // The look-up's answer, or how the connection went.
      take_connection_outcome(connection_.advance(revents));
      break;
    case Phase::sending:
      if (ready) send_request();
      break;
    case Phase::reading:
      if (ready && reply_.read_available(fd)) {
        judge_reply();
        return;
      }
      break;
  }
  if (phase_ == Phase::idle || clock_.monotonic_ms() < deadline_ms_) return;
  // A 2xx status line says the form was taken, whether or not the server
  // ever closes the connection.
  if (phase_ == Phase::reading && reply_.status_line_ended() && reply_.status_code() / 100 == 2) {
    judge_reply();
    return;
  }
  // The time-out has passed: the step the cycle was waiting for failed.
  switch (phase_) {
    case Phase::connecting:
      if (connection_.state() == ConnectionState::resolving) {
        fail("cannot resolve server ", lookup_error_number(EAI_AGAIN));
      } else {
        fail("cannot connect ", ETIMEDOUT);
      }
      break;
    case Phase::sending:
      fail("cannot send data ", ETIMEDOUT);
      break;
    default:
      fail("reply timed out ", ETIMEDOUT);
      break;
  }
}

void ShareUploader::take_connection_outcome(int outcome) {
  if (outcome == EINPROGRESS) {
    phase_ = Phase::connecting;
    return;
  }
  if (outcome == 0) {
    connected();
    return;
  }
  switch (connection_.failed_step()) {
    case ConnectionStep::lookup:
      fail("cannot resolve server ", outcome);
      break;
    case ConnectionStep::socket:
      fail("cannot open socket ", outcome);
      break;
    case ConnectionStep::bind:
      // The message names the service's port, whatever port was being bound.
      print("Cannot bind port TCP %u\n", 80u);
      fail("error ", outcome);
      break;
    case ConnectionStep::connect:
      fail("cannot connect ", outcome);
      break;
  }
}

void ShareUploader::connected() {
  if (console_.flags.http_dump == 1) print("Send HTTP request:\n%.*s", request_length_, request_);
  phase_ = Phase::sending;
  sent_ = 0;
  send_request();
}

void ShareUploader::send_request() {
  const std::size_t length = static_cast<std::size_t>(request_length_);
  if (const int error = connection_.send_some(request_, length, sent_); error != 0) {
    fail("cannot send data ", error);
    return;
  }
  if (sent_ == length) {
    reply_ = ReplyReader{};
    phase_ = Phase::reading;
  }
}

void ShareUploader::judge_reply() {
  // Only a 2xx reply means the server took the form; anything else ends the
  // cycle's line as rejected, whatever the verbosity, since it is a failure.
  int code = 0;
  const char* reason = "";
  if (parse_status_line(reply_.status_line(), code, reason)) counters.last_http_status = code;
  if (code >= 200 && code <= 299) {
    end_cycle("complete");
    return;
  }
  ++counters.rejected;
  if (code != 0) {
    std::snprintf(report_reason_, sizeof report_reason_, "HTTP %d %s", code, reason);
  } else {
    std::snprintf(report_reason_, sizeof report_reason_, "no HTTP status line in the reply");
  }
  if (console_.flags.verbose == 1 && console_.out_error_prefix[0] == '\0') {
    // The cycle's line ends with the verdict.
    print("rejected : %s\n", report_reason_);
  } else {
    // Under the journal the verdict ends the cycle's line as an error line
    // (see end_cycle): the same words, with the error priority.
    report_text_ = console_.flags.verbose == 1 ? "rejected " : "upload rejected ";
    report_error_ = 0;
  }
  end_cycle("rejected");
}

void ShareUploader::fail(const char* text, int error_number) {
  report_text_ = text;
  report_error_ = error_number;
  end_cycle("failed");
}

void ShareUploader::end_cycle(const char* result) {
  connection_.close();
  phase_ = Phase::idle;

  counters.last_cycle = clock_.now();
  counters.last_result = result;
  const bool sent = std::strcmp(result, "complete") == 0;
  const bool nothing = std::strcmp(result, "nothing to send") == 0;
  if (sent) {
    ++counters.succeeded;
    counters.last_success = counters.last_cycle;
    counters.last_success_stations = counters.last_cycle_stations;
  } else if (std::strcmp(result, "failed") == 0) {
    ++counters.failed;
  }
  // The report's own words, as put_line joins them.
  if (std::strcmp(result, "rejected") == 0) {
    std::snprintf(counters.last_words, sizeof counters.last_words, "rejected : %s", report_reason_);
  } else if (std::strcmp(result, "failed") == 0 && report_text_ != nullptr) {
    std::snprintf(counters.last_words, sizeof counters.last_words, "%s: %s", report_text_,
                  error_text(report_error_));
  } else {
    std::snprintf(counters.last_words, sizeof counters.last_words, "%s", result);
  }
  // A failed cycle leaves its line open, without "complete".
  if ((sent || nothing) && console_.flags.verbose == 1) print("complete\n");

  // The cycle's lines leave together, then its report on the error stream.
  // The journal reads a priority only at the start of a line and records a
  // line only once it ends: there the open line and the report after it
  // become one error line ("<3>Share uploading - 31 - cannot connect : ...").
  int printed = output_length_;
  const char* report_text = report_text_;
  if (report_text_ != nullptr && console_.out_error_prefix[0] != '\0') {
    int line_start = output_length_;
    while (line_start > 0 && output_[line_start - 1] != '\n') --line_start;
    if (line_start < output_length_) {
      printed = line_start;
      print("%s", report_text_);
      report_text = output_ + line_start;
    }
  }
  if (printed > 0) {
    std::fwrite(output_, 1, static_cast<std::size_t>(printed), console_.out);
    std::fflush(console_.out);
  }
  if (report_text == nullptr) return;
  if (report_error_ != 0) {
    console_.report_errno(report_text, report_error_);
  } else {
    console_.report_reason(report_text, report_reason_);
  }
}

void ShareUploader::print(const char* format, ...) {
  const int room = kCycleOutputCapacity - output_length_;
  if (room <= 1) return;
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(output_ + output_length_, static_cast<std::size_t>(room), format, args);
  va_end(args);
  if (n > 0) output_length_ += n < room ? n : room - 1;
}

void ShareUploader::build_upload_request() {
  // "Connection: close" asks the server to end the reply by closing, which is
  // how the cycle knows the reply is over; a keep-alive server would otherwise
  // hold the cycle until its own time-out.
  // A named server on a port other than 80 is named with its port, as HTTP
  // wants; the default server and "-p" send the name alone.
  char port_text[16] = "";
  if (settings_.resolve_host_name && settings_.server_port != 80) {
    std::snprintf(port_text, sizeof port_text, ":%d", settings_.server_port);
  }
  const int length = std::snprintf(
      request_, sizeof request_,
      "POST %s HTTP/1.1\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "User-Agent: BvUploader\r\n"
      "HOST: %s%s\r\n"
      "Content-Length: %d\r\n"
      "Cache-Control: no-cache\r\n"
      "Connection: close\r\n"
      "\r\n"
      "%s",
      kUploadPath, settings_.ServerHostName, port_text, form_.length, form_.text);
  // The capacity holds the largest form with the longest host name.
  request_length_ = length < 0 ? 0 : length;
}

}  // namespace bv
