#include "common/console.h"

#include <cerrno>
#include <cstring>

namespace bv {

void Console::report(const char* text) const { report_errno(text, errno); }

void Console::report_errno(const char* text, int error_number) const {
  // Standard output is fully buffered: lines printed before this one go first.
  if (out != nullptr) std::fflush(out);
  std::fprintf(err, "%s: %s\n", text, std::strerror(error_number));
  std::fflush(err);
}

}  // namespace bv
