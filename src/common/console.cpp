#include "common/console.h"

#include <cerrno>

#include "common/error_text.h"

namespace bv {

void Console::report(const char* text) const { report_errno(text, errno); }

void Console::report_errno(const char* text, int error_number) const {
  report_reason(text, error_text(error_number));
}

void Console::report_reason(const char* text, const char* reason) const {
  // Standard output is fully buffered: lines printed before this one go first.
  if (out != nullptr) std::fflush(out);
  std::fprintf(err, "%s%s: %s\n", error_prefix, text, reason);
  std::fflush(err);
}

void Console::notice(const char* text, const char* reason) const {
  if (out != nullptr) std::fflush(out);
  std::fprintf(err, "%s: %s\n", text, reason);
  std::fflush(err);
}

void Console::warn(const char* text, const char* reason) const {
  if (out != nullptr) std::fflush(out);
  std::fprintf(err, "%s%s: %s\n", warning_prefix, text, reason);
  std::fflush(err);
}

}  // namespace bv
