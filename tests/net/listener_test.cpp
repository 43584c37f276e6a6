#include "net/listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "net/resolve.h"
#include "support/loopback_sockets.h"

namespace bv {
namespace {

using test::LoopbackSocket;

// Connects to [::ffff:127.0.0.1] or [::1] port; whether it was accepted.
bool connects(int family, int port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = false;
  if (family == AF_INET) {
    const sockaddr_in to = test::loopback_address(port);
    ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  } else {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(static_cast<std::uint16_t>(port));
    to.sin6_addr = in6addr_loopback;
    ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  ::close(fd);
  return ok;
}

bool ipv6_loopback_available() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_loopback;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

TEST(OpenListener, ListensNonBlockingAndClosedOnExecOrSaysWhichStepFailed) {
  int fd = -1;
  ASSERT_EQ(open_listener("127.0.0.1", 0, 4, fd), 0);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  const int port = test::bound_port(fd);
  EXPECT_TRUE(connects(AF_INET, port));

  // The port taken (by a socket without SO_REUSEADDR's leave to share it).
  int second = -1;
  EXPECT_EQ(open_listener("127.0.0.1", port, 4, second), EADDRINUSE);
  EXPECT_EQ(second, -1);
  ::close(fd);

  // An address that is not this machine's, and a name no resolver takes (answered
  // without asking a name server).
  EXPECT_EQ(open_listener("192.0.2.1", 0, 4, second), EADDRNOTAVAIL);
  const int unknown = open_listener("bad..name", 0, 4, second);
  EXPECT_TRUE(is_lookup_error(unknown)) << unknown;
  EXPECT_FALSE(is_lookup_error(EADDRNOTAVAIL));
  EXPECT_EQ(second, -1);
}

TEST(OpenListener, AnIpv6AddressIsListenedOnAloneOnlyWhenAsked) {
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback address here";
  const struct {
    bool ipv6_only;
    bool takes_ipv4;
  } cases[] = {{false, true}, {true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ipv6_only);
    int fd = -1;
    ASSERT_EQ(open_listener("::", 0, 4, fd, c.ipv6_only), 0);
    sockaddr_in6 local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    const int port = ntohs(local.sin6_port);
    EXPECT_TRUE(connects(AF_INET6, port));
    EXPECT_EQ(connects(AF_INET, port), c.takes_ipv4);
    ::close(fd);
  }
}

}  // namespace
}  // namespace bv
