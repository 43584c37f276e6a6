#include "net/resolve.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/error_text.h"

namespace bv {

int lookup_error_number(int getaddrinfo_code, int system_errno) {
  if (getaddrinfo_code == 0) return 0;
  if (getaddrinfo_code == EAI_SYSTEM) return system_errno;
  // The codes are negative; error_text turns this back into the resolver's text.
  return kLookupErrorBase - getaddrinfo_code;
}

int resolve_ipv4(const char* host, in_addr& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0) return lookup_error_number(rc, errno);
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return 0;
}

}  // namespace bv
