#include "common/console.h"

#include <cerrno>
#include <cstddef>

#include "common/error_text.h"

namespace bv {

namespace {

// Collects a line and writes it in as few writes as it takes (the error
// stream is unbuffered): one, unless the line is longer than the room.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* stream) : stream_(stream) {}
  ~LineWriter() { flush(); }
  // Texts in these lines may come from outside (a server's words, a name, a
  // path): a control byte is printed as '?', so none can steer the terminal.
  void put_clean(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      put(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
    }
  }
  // The program's own text, as it stands.
  void put_own(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) put(*p);
  }
  void put(char c) {
    if (used_ == sizeof line_) flush();
    line_[used_++] = c;
  }

 private:
  void flush() {
    if (used_ > 0) std::fwrite(line_, 1, used_, stream_);
    used_ = 0;
    std::fflush(stream_);
  }
  std::FILE* stream_;
  char line_[512];
  std::size_t used_ = 0;
};

void put_line(std::FILE* stream, const char* prefix, const char* text, const char* reason) {
  LineWriter line(stream);
  line.put_own(prefix);
  line.put_clean(text);
  line.put_own(": ");
  line.put_clean(reason);
  line.put('\n');
}

}  // namespace

void Console::report(const char* text) const { report_errno(text, errno); }

void Console::report_errno(const char* text, int error_number) const {
  report_reason(text, error_text(error_number));
}

void Console::report_reason(const char* text, const char* reason) const {
  // Standard output is fully buffered: lines printed before this one go first.
  if (out != nullptr) std::fflush(out);
  put_line(err, error_prefix, text, reason);
}

void Console::notice(const char* text, const char* reason) const {
  if (out != nullptr) std::fflush(out);
  put_line(err, "", text, reason);
}

void Console::warn(const char* text, const char* reason) const {
  if (out != nullptr) std::fflush(out);
  put_line(err, warning_prefix, text, reason);
}

}  // namespace bv
