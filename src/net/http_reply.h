#pragma once
// The head of an HTTP reply, read as it arrives: interim (1xx) replies are
// passed over, the final status line kept, and a Content-Length body counted,
// so the reader knows when a reply that is not followed by a close has ended.
#include <cstddef>

namespace bv {

// The code of an HTTP status line ("HTTP/1.1 500 Internal Server Error"), and
// where its reason text starts; false when the line is not one.
bool parse_status_line(const char* line, int& code, const char*& reason);

class ReplyReader {
 public:
  static constexpr std::size_t kStatusLineCapacity = 128;

  // Takes in the next bytes of the reply.
  void take(const char* data, std::size_t length);
  // Reads what fd holds now; true once the reply has ended: the peer closed,
  // a read failed (which ends a reply too), or the body its Content-Length
  // announced has arrived.
  bool read_available(int fd);

  // The first line of the final reply (the first line of whatever came when it
  // is not a status line), without its line end, cut to fit; a byte that
  // could steer a terminal is kept as '?'.
  const char* status_line() const { return status_line_; }
  // Its code, or 0 when it is not a status line.
  int status_code() const;
  // Whether that line has been read whole.
  bool status_line_ended() const { return phase_ != Phase::status_line; }
  // Whether the final reply's headers and its Content-Length body have all arrived.
  bool body_complete() const {
    return phase_ == Phase::body && content_length_ >= 0 && body_read_ >= content_length_;
  }

 private:
  enum class Phase { status_line, interim_headers, headers, body };
  void end_line();

  Phase phase_ = Phase::status_line;
  char status_line_[kStatusLineCapacity] = "";
  std::size_t status_kept_ = 0;
  // The header line being read, enough of it to recognise Content-Length.
  char header_[48] = "";
  std::size_t header_kept_ = 0;
  std::size_t header_length_ = 0;
  long long content_length_ = -1;
  long long body_read_ = 0;
};

}  // namespace bv
