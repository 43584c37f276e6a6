#include "net/resolve.h"

#include <netdb.h>

#include "common/error_text.h"

namespace bv {

int lookup_error_number(int getaddrinfo_code, int system_errno) {
  if (getaddrinfo_code == 0) return 0;
  if (getaddrinfo_code == EAI_SYSTEM) return system_errno;
  // The codes are negative; error_text turns this back into the resolver's text.
  return kLookupErrorBase - getaddrinfo_code;
}

}  // namespace bv
