#include "net/http_reply.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace bv {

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

namespace {

constexpr char kContentLength[] = "content-length:";
constexpr std::size_t kContentLengthSize = sizeof kContentLength - 1;

bool steers_terminal(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

void ReplyReader::end_line() {
  switch (phase_) {
    case Phase::status_line: {
      int code = 0;
      const char* reason = "";
      // "100 Continue" and the like come before the reply that counts.
      if (parse_status_line(status_line_, code, reason) && code >= 100 && code <= 199) {
        phase_ = Phase::interim_headers;
        status_kept_ = 0;
        status_line_[0] = '\0';
      } else {
        phase_ = Phase::headers;
      }
      break;
    }
    case Phase::interim_headers:
      if (header_length_ == 0) phase_ = Phase::status_line;
      break;
    case Phase::headers:
      if (header_length_ == 0) {
        phase_ = Phase::body;
      } else if (header_length_ == header_kept_ && header_kept_ > kContentLengthSize &&
                 ::strncasecmp(header_, kContentLength, kContentLengthSize) == 0) {
        const char* p = header_ + kContentLengthSize;
        while (*p == ' ' || *p == '\t') ++p;
        long long value = 0;
        bool digits = false;
        for (; *p >= '0' && *p <= '9' && value < (1LL << 40); ++p) {
          value = value * 10 + (*p - '0');
          digits = true;
        }
        while (*p == ' ' || *p == '\t') ++p;
        if (digits && *p == '\0') content_length_ = value;
      }
      break;
    case Phase::body:
      break;
  }
  header_kept_ = 0;
  header_length_ = 0;
  header_[0] = '\0';
}

void ReplyReader::take(const char* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const char c = data[i];
    if (phase_ == Phase::body) {
      body_read_ += static_cast<long long>(length - i);
      return;
    }
    if (c == '\n') {
      end_line();
      continue;
    }
    if (phase_ == Phase::status_line) {
      // What follows a carriage return on the line is not kept.
      if (c == '\r') {
        status_kept_ = kStatusLineCapacity - 1;
        continue;
      }
      if (status_kept_ + 1 < kStatusLineCapacity) {
        status_line_[status_kept_++] = steers_terminal(static_cast<unsigned char>(c)) ? '?' : c;
        status_line_[status_kept_] = '\0';
      }
      continue;
    }
    if (c == '\r') continue;
    ++header_length_;
    if (header_kept_ + 1 < sizeof header_) {
      header_[header_kept_++] = c;
      header_[header_kept_] = '\0';
    }
  }
}

int ReplyReader::status_code() const {
  int code = 0;
  const char* reason = "";
  return parse_status_line(status_line_, code, reason) ? code : 0;
}

bool ReplyReader::read_available(int fd) {
  char reply[2048];
  for (;;) {
    const ssize_t n = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != EAGAIN && errno != EWOULDBLOCK;
    }
    take(reply, static_cast<std::size_t>(n));
    if (body_complete()) return true;
  }
}

}  // namespace bv
