// As root only: a TCP feed server that vanishes without closing its connection
// (a power cut, a dead link) sends nothing, not even a reset. The program must
// notice by itself and connect again. The test re-runs itself under
// "unshare -n", in a private network namespace of its own, where taking the
// loopback interface down makes the peer vanish; nothing outside sees it.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/loopback_feed_server.h"
#include "support/private_namespace.h"

namespace bv::test {
namespace {

constexpr char kInsideVariable[] = "BV_SILENT_FEED_NAMESPACE_RUN";

bool set_loopback(bool up) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
  bool done = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (done) {
    if (up) {
      request.ifr_flags |= IFF_UP;
    } else {
      request.ifr_flags &= ~IFF_UP;
    }
    done = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (fd >= 0) close(fd);
  return done;
}

void run_inside_namespace() {
  ASSERT_TRUE(set_loopback(true));
  LoopbackFeedServer server;
  ASSERT_TRUE(server.ok());
  const std::string name = "tcp://127.0.0.1:" + std::to_string(server.port());
  // Probed after 2 s of silence, then four probes 1 s apart: gone after ~6 s.
  DaemonProcess station(BV_BINARY, {"--input=" + name, "--feed-keepalive=2", "-v"});
  ASSERT_TRUE(server.accept_client(kStartPatienceMs));
  const PositionReportFields ship{.mmsi = 244000123, .longitude = 5460000, .latitude = 23220000};
  ASSERT_TRUE(server.send(encode_message(encode_position_report(ship))));
  ASSERT_TRUE(station.wait_for_out("244000123;", kStartPatienceMs)) << station.out();

  ASSERT_TRUE(set_loopback(false));  // the peer is gone without a word
  ASSERT_TRUE(station.wait_for_err(name + ": Connection timed out\n", 30000)) << station.err();
  ASSERT_TRUE(set_loopback(true));
  ASSERT_TRUE(server.accept_client(40000)) << "no reconnection";
  ASSERT_TRUE(station.wait_for_out("Input reconnected: " + name + "\n", kStartPatienceMs))
      << station.out();
  ASSERT_TRUE(server.send(encode_message(encode_position_report(ship))));
  ASSERT_TRUE(station.wait_for_out("244000123;", kStartPatienceMs, 2)) << station.out();
}

TEST(SilentFeed, APeerThatVanishesWithoutClosingIsNoticedAndReconnected) {
  if (std::getenv(kInsideVariable) != nullptr) {
    run_inside_namespace();
    return;
  }
  std::string why_not;
  const auto inside = rerun_current_test_in_namespace({"-n"}, kInsideVariable, why_not);
  if (!inside) GTEST_SKIP() << why_not;
  ASSERT_TRUE(inside->started());
  EXPECT_EQ(0, inside->wait_for_exit(120000)) << inside->out() << inside->err();
  EXPECT_NE(std::string::npos, inside->out().find("[  PASSED  ] 1 test")) << inside->out();
}

}  // namespace
}  // namespace bv::test
