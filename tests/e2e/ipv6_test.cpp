// The real program on IPv6 loopback: every address option takes an IPv6
// address in brackets. A sentence sent to "--input=udp://[::1]:PORT" is
// forwarded to "--forward=udp://[::1]:PORT" and served on
// "--listen=tcp://[::1]:PORT".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"

namespace bv::test {
namespace {

// Sends one position report over ::1 into the station and follows it to the forwarding socket, the
// TCP client and the decoded output. The forwarding socket stays bound throughout, while the input
// and listening ports are only chosen and released, because the station has to bind those itself.
// The station must report its input before the sentence goes out, as a datagram sent too early is
// simply lost.
sockaddr_in6 ipv6_loopback(int port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  return address;
}

// A socket of type bound to an ephemeral port of ::1; -1 without IPv6.
int bound_ipv6_socket(int type, int& port) {
  const int fd = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Port 0 lets the kernel choose a free port; getsockname then overwrites address with the one
  // chosen.
  sockaddr_in6 address = ipv6_loopback(0);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin6_port);
  return fd;
}

// A port of ::1 free a moment ago.
int unused_ipv6_port(int type) {
  int port = 0;
  const int fd = bound_ipv6_socket(type, port);
  if (fd >= 0) ::close(fd);
  // A failed socket gives 0, which no bound port can have, so the test's ASSERT_GT catches it.
  return fd >= 0 ? port : 0;
}

// What fd holds within timeout_ms, or "".
std::string receive_within(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // Timeout (0) and error (-1) both give an empty string, as does an end of stream below, so
  // callers need only one test.
  if (::poll(&p, 1, timeout_ms) <= 0) return "";
  char buffer[512];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

TEST(Ipv6, InputForwardingAndListeningPortTakeBracketedAddresses) {
  int forward_port = 0;
  const int forwarded = bound_ipv6_socket(SOCK_DGRAM, forward_port);
  if (forwarded < 0) GTEST_SKIP() << "no IPv6 loopback address";
  const int input_port = unused_ipv6_port(SOCK_DGRAM);
  const int listen_port = unused_ipv6_port(SOCK_STREAM);
  ASSERT_GT(input_port, 0);
  ASSERT_GT(listen_port, 0);

  const std::string input = "udp://[::1]:" + std::to_string(input_port);
  DaemonProcess station(BV_BINARY,
                        {"-v", "--input=" + input,
                         "--forward=udp://[::1]:" + std::to_string(forward_port),
                         "--listen=tcp://[::1]:" + std::to_string(listen_port)});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(station.wait_for_out("Reads " + input + ".", kStartPatienceMs)) << station.out();

  // The plotter connects once the listening port is open.
  int plotter = -1;
  const auto patience =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartPatienceMs);
  // Each attempt takes a new socket, since one whose connect failed cannot be relied on again.
  // Plotter is -1 after the loop if time ran out.
  while (std::chrono::steady_clock::now() < patience) {
    plotter = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in6 address = ipv6_loopback(listen_port);
    if (::connect(plotter, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    ::close(plotter);
    plotter = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(plotter, 0);

  const std::string sentence = encode_message(encode_position_report(
      {.mmsi = 248465900, .longitude = raw_position(-9.1), .latitude = raw_position(38.7)}));
  const int sender = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sender, 0);
  const sockaddr_in6 to = ipv6_loopback(input_port);
  std::string received;
  // The first datagram may come before the plotter is counted as a client.
  for (int attempt = 0; attempt < 50 && received.empty(); ++attempt) {
    // UDP reports no loss to the sender, so the sentence is sent again after each 200 ms without
    // an arrival: 50 tries, about 10 s at most.
    ASSERT_EQ(static_cast<ssize_t>(sentence.size()),
              ::sendto(sender, sentence.data(), sentence.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to));
    received = receive_within(forwarded, 200);
  }
  EXPECT_EQ(sentence, received);
  EXPECT_TRUE(station.wait_for_out("248465900;", kStartPatienceMs)) << station.out();
  std::string served;
  while (served.size() < sentence.size()) {
    const std::string more = receive_within(plotter, kStartPatienceMs);
    if (more.empty()) break;
    served += more;
  }
  // Only the tail is compared, since repeated sends may be served more than once: with a 50-byte
  // sentence and 100 bytes served, substr starts at 50. The min keeps the start at 0 when less
  // arrived, where substr would otherwise throw.
  EXPECT_EQ(sentence, served.substr(served.size() - std::min(served.size(), sentence.size())));
  EXPECT_EQ("", station.err());
  ::close(sender);
  ::close(plotter);
  ::close(forwarded);
}

}  // namespace
}  // namespace bv::test
