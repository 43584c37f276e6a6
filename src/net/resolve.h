#pragma once
// Host names to addresses.
#include <netinet/in.h>

namespace bv {

// Resolves host to one IPv4 address: 0, or an error number (common/error_text.h).
int resolve_ipv4(const char* host, in_addr& address);

// A getaddrinfo result code as an error number; EAI_SYSTEM gives errno itself.
int lookup_error_number(int getaddrinfo_code, int system_errno);

}  // namespace bv
