#include "common/error_text.h"

#include <netdb.h>

#include <cstring>

namespace bv {

const char* error_text(int error_number) {
  if (error_number >= kLookupErrorBase) return ::gai_strerror(kLookupErrorBase - error_number);
  return std::strerror(error_number);
}

}  // namespace bv
