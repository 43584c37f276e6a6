#pragma once
// Host names to addresses.
#include <netinet/in.h>

namespace bv {

// Resolves host to one IPv4 address: 0, or a getaddrinfo error code.
int resolve_ipv4(const char* host, in_addr& address);

}  // namespace bv
