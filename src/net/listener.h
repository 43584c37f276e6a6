#pragma once
// The listening TCP sockets the program serves on (the forwarder's listening
// port, the page), opened the one way.

namespace bv {

// A non-blocking listening socket on host:port, closed on exec, with
// SO_REUSEADDR so that a restarted station has its port back while the old
// connections linger. A name is looked up and waited for (start-up only).
// ipv6_only: an IPv6 address is listened on alone, without IPv4 beside it.
// 0 with fd set, or the error number of the step that failed (a failed
// look-up's is_lookup_error).
int open_listener(const char* host, int port, int backlog, int& fd, bool ipv6_only = false);

}  // namespace bv
