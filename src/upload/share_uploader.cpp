#include "upload/share_uploader.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>

#include "net/resolve.h"
#include "net/tcp_socket.h"

namespace bv {

namespace {

constexpr int kFreshSeconds = 60;
constexpr char kUploadPath[] = "/shipinfolinux.php";

}  // namespace

ShareUploader::ShareUploader(const UploadSettings& settings, const StationIdentity& identity,
                             Vessels& vessels, Clock& clock, const Console& console)
    : settings_(settings), identity_(identity), vessels_(vessels), clock_(clock), console_(console) {}

// ---------------------------------------------------------------------------
// The cycle
// ---------------------------------------------------------------------------

void ShareUploader::post_share_upload() {
  const bool verbose = console_.flags.verbose == 1;
  if (verbose) {
    std::fputs("Share uploading - ", console_.out);
    std::fflush(console_.out);  // the line stays open while the cycle runs
  }
  const int cutoff = static_cast<int>(clock_.now()) - kFreshSeconds;
  const int count = count_fresh_vessels(vessels_.VesselTable, cutoff);
  if (verbose) {
    std::fprintf(console_.out, "%d - ", count);
    std::fflush(console_.out);
  }
  if (count > 0) {
    counters.last_http_status = 0;
    build_upload_form(vessels_.VesselTable, count, cutoff, clock_.now(), identity_.StationSerial,
                      settings_.ExtraCode, form_);
    build_upload_request();
    const bool sent = send_upload_request();
    counters.last_cycle = clock_.now();
    if (!sent) {
      ++counters.failed;
      return;
    }
    ++counters.succeeded;
    counters.last_success = counters.last_cycle;
    counters.last_result = "complete";
  } else {
    counters.last_cycle = clock_.now();
    counters.last_result = "nothing to send";
  }
  if (verbose) {
    std::fputs("complete\n", console_.out);
    std::fflush(console_.out);
  }
}

void ShareUploader::build_upload_request() {
  // "Connection: close" asks the server to end the reply by closing, which is
  // how the cycle knows the reply is over; a keep-alive server would otherwise
  // hold the cycle (and the serial port) until its own time-out.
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

bool ShareUploader::send_upload_request() {
  const Deadline deadline{clock_,
                          clock_.monotonic_ms() + settings_.upload_timeout_seconds * 1000LL};
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(settings_.server_port));
  if (settings_.resolve_host_name) {
    // Resolved at every cycle, so a server that moves is followed.
    if (const int error = resolve_ipv4(settings_.ServerHostName, server.sin_addr); error != 0) {
      console_.report_errno("cannot resolve server ", error);
      counters.last_result = "failed";
      return false;
    }
  } else {
    std::memcpy(&server.sin_addr.s_addr, settings_.ServerAddress.data(), 4);  // first octet first
  }

  char status_line[128];
  int fd = -1;
  if (const int error = open_tcp_socket(fd); error != 0) {
    console_.report_errno("cannot open socket ", error);
    counters.last_result = "failed";
    return false;
  }
  int error = bind_any_local_port(fd);
  if (error != 0) {
    // The message names the service's port, whatever port was being bound.
    std::fprintf(console_.out, "Cannot bind port TCP %u\n", 80u);
    std::fflush(console_.out);
    console_.report_errno("error ", error);
  } else if ((error = connect_by(fd, server, deadline)) != 0) {
    console_.report_errno("cannot connect ", error);
  } else {
    if (console_.flags.http_dump == 1) {
      std::fputs("Send HTTP request:\n", console_.out);
      std::fwrite(request_, 1, static_cast<std::size_t>(request_length_), console_.out);
      std::fflush(console_.out);
    }
    if ((error = send_all_by(fd, request_, static_cast<std::size_t>(request_length_), deadline)) !=
        0) {
      console_.report_errno("cannot send data ", error);
    } else if ((error = read_reply_by(fd, deadline, status_line, sizeof status_line)) != 0) {
      console_.report_errno("reply timed out ", error);
    }
  }
  close_socket(fd);
  if (error != 0) {
    counters.last_result = "failed";
    return false;
  }
  // Only a 2xx reply means the server took the form; anything else ends the
  // cycle's line as rejected, whatever the verbosity, since it is a failure.
  int code = 0;
  const char* reason = "";
  if (parse_status_line(status_line, code, reason)) counters.last_http_status = code;
  if (code >= 200 && code <= 299) return true;
  ++counters.rejected;
  counters.last_result = "rejected";
  char why[192];
  if (code != 0) {
    std::snprintf(why, sizeof why, "HTTP %d %s", code, reason);
  } else {
    std::snprintf(why, sizeof why, "no HTTP status line in the reply");
  }
  if (console_.flags.verbose == 1) {
    // The cycle's line ends with the verdict.
    std::fprintf(console_.out, "rejected : %s\n", why);
    std::fflush(console_.out);
  } else {
    console_.report_reason("upload rejected ", why);
  }
  return false;
}

bool parse_status_line(const char* line, int& code, const char*& reason) {
  // "HTTP/" digit "." digit, a blank, three digits, then a blank or the end.
  if (std::strncmp(line, "HTTP/", 5) != 0) return false;
  const char* p = line + 5;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p == '.') ++p;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p != ' ') return false;
  ++p;
  int value = 0;
  for (int i = 0; i < 3; ++i, ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  if (*p != ' ' && *p != '\0') return false;
  code = value;
  reason = *p == ' ' ? p + 1 : p;
  return true;
}

}  // namespace bv
