#include "net/resolve.h"

#include "common/error_text.h"

namespace bv {

int lookup_error_number(int getaddrinfo_code) {
  if (getaddrinfo_code == 0) return 0;
  // The codes are negative; error_text turns this back into the resolver's text.
  return kLookupErrorBase - getaddrinfo_code;
}

bool is_lookup_error(int error_number) { return error_number >= kLookupErrorBase; }

}  // namespace bv
