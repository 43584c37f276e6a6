// As root only: a TCP feed is lost and, while the program connects to it
// again, its name server stops answering and then its host drops connection
// requests without a word. The program reads the feed at 200 sentences a
// second and forwards each over UDP; nothing it forwards is delayed or lost,
// and while the feed is away the loop keeps its one-second statistics beside
// forwarding destinations that are no better off (a silent name, a host that
// drops requests).
//
// The test re-runs itself under "unshare -m -n": in its own network
// namespace a name server of the test's answers on 127.0.0.1:53, and in its
// own mount namespace a file of the test's stands at /etc/resolv.conf.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/loopback_sockets.h"
#include "support/ais_encoder.h"
#include "support/black_hole_listener.h"
#include "support/daemon_process.h"
#include "support/fake_name_server.h"
#include "support/loopback_feed_server.h"
#include "support/private_namespace.h"

namespace bv::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kInsideVariable[] = "BV_FEED_RECONNECTION_NAMESPACE_RUN";
constexpr char kSettings[] = "/etc/resolv.conf";
// Sentences a second, sent in batches every 50 ms.
constexpr int kRate = 200;
constexpr int kBatchMs = 50;
// Longer than any wait of the loop's own (one tick), far shorter than a
// connection attempt that waits (3 s) or a look-up that does (10 s).
constexpr int kLongestDelayMs = 900;

struct Streamed {
  int sent = 0;
  int received = 0;
  int out_of_order = 0;
  long worst_delay_ms = 0;
};

// Sends count sentences at kRate over the feed, each a position report of its
// own vessel, while taking in what the program forwards to udp; waits up to a
// second past the last for the stragglers.
Streamed stream(LoopbackFeedServer& feed, LoopbackSocket& udp, int first_mmsi, int count) {
  Streamed result;
  std::map<std::string, Clock::time_point> sent_at;
  std::vector<std::string> order;
  const auto take = [&](int timeout_ms) {
    const std::string datagram = udp.receive_datagram(timeout_ms);
    if (datagram.empty()) return false;
    const auto found = sent_at.find(datagram);
    if (found == sent_at.end()) return true;  // nothing of this run
    const long delay = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - found->second).count());
    result.worst_delay_ms = std::max(result.worst_delay_ms, delay);
    if (order[static_cast<std::size_t>(result.received)] != datagram) ++result.out_of_order;
    ++result.received;
    return true;
  };
  const int per_batch = kRate * kBatchMs / 1000;
  auto next_batch = Clock::now();
  for (int i = 0; i < count; i += per_batch) {
    std::string batch;
    for (int k = i; k < i + per_batch && k < count; ++k) {
      const std::string line =
          encode_message(encode_position_report({.mmsi = first_mmsi + k, .sog = 10}));
      sent_at[line] = Clock::now();
      order.push_back(line);
      batch += line;
    }
    if (!feed.send(batch)) return result;
    result.sent += static_cast<int>(order.size()) - result.sent;
    next_batch += std::chrono::milliseconds(kBatchMs);
    while (Clock::now() < next_batch) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_batch - Clock::now());
      take(static_cast<int>(std::max<long>(1, left.count())));
    }
  }
  const auto until = Clock::now() + std::chrono::milliseconds(1000);
  while (result.received < result.sent && Clock::now() < until) take(50);
  return result;
}

// "Statistics:" lines the program prints in the next ms milliseconds.
int statistics_lines_within(DaemonProcess& station, int ms) {
  station.collect_waiting();
  const int before = count_of(station.out(), "Statistics:");
  station.collect_for(ms);
  return count_of(station.out(), "Statistics:") - before;
}

void run_inside() {
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  ASSERT_TRUE(bring_loopback_up());
  struct stat settings_file {};
  if (stat(kSettings, &settings_file) != 0 || !S_ISREG(settings_file.st_mode)) {
    GTEST_SKIP() << "no /etc/resolv.conf to stand in for";
  }
  FakeNameServer names(53);
  ASSERT_TRUE(names.ok());
  names.set("feed.example.test", "127.0.0.1");
  names.ignore("mirror.example.test");
  char path[] = "/tmp/bv-resolv-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "nameserver 127.0.0.1\n";
  ASSERT_EQ(mount(path, kSettings, nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);

  auto feed = std::make_unique<LoopbackFeedServer>();
  ASSERT_TRUE(feed->ok());
  const int feed_port = feed->port();
  LoopbackSocket udp(SOCK_DGRAM, 1 << 20);
  ASSERT_TRUE(udp.bound());
  BlackHoleListener dropping;
  ASSERT_TRUE(dropping.ok());
  const std::string name = "tcp://feed.example.test:" + std::to_string(feed_port);
  DaemonProcess station(BV_BINARY,
                        {"--input=" + name, "-v", "--stats=1",
                         "--forward=udp://127.0.0.1:" + std::to_string(udp.port()),
                         "--forward=tcp://mirror.example.test:10110",
                         "--forward=tcp://127.0.0.1:" + std::to_string(dropping.port())});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(feed->accept_client(kStartPatienceMs)) << station.out() << station.err();
  ASSERT_TRUE(station.wait_for_out("Input opened OK.\n", kStartPatienceMs)) << station.out();

  // Up: every sentence forwarded, in order, at once.
  Streamed first = stream(*feed, udp, 244000000, 3 * kRate);
  EXPECT_EQ(first.sent, 3 * kRate);
  EXPECT_EQ(first.received, first.sent);
  EXPECT_EQ(first.out_of_order, 0);
  EXPECT_LT(first.worst_delay_ms, kLongestDelayMs);

  // Lost; its name server now keeps silent about it.
  names.ignore("feed.example.test");
  feed->stop();
  ASSERT_TRUE(station.wait_for_err(name + ": connection closed by the server\n", kStartPatienceMs))
      << station.err();
  const int asked = names.questions();
  // Six seconds: looked up again after 1 s and never answered.
  EXPECT_GE(statistics_lines_within(station, 6000), 5) << station.out();
  EXPECT_GT(names.questions(), asked) << "the name is asked again";

  // The name now leads to a host that drops connection requests: attempts
  // every few seconds, each given up after 3 s, none holding the loop.
  BlackHoleListener moved(feed_port, INADDR_LOOPBACK + 1);
  ASSERT_TRUE(moved.ok());
  names.set("feed.example.test", "127.0.0.2");
  EXPECT_GE(statistics_lines_within(station, 10000), 8) << station.out();

  // Back: the next attempt connects, and forwarding goes on as before.
  names.set("feed.example.test", "127.0.0.1");
  feed = std::make_unique<LoopbackFeedServer>(feed_port);
  ASSERT_TRUE(feed->ok());
  ASSERT_TRUE(feed->accept_client(40000)) << "no reconnection" << station.out() << station.err();
  ASSERT_TRUE(station.wait_for_out("Input reconnected: " + name + "\n", kStartPatienceMs))
      << station.out();
  Streamed second = stream(*feed, udp, 245000000, 2 * kRate);
  EXPECT_EQ(second.received, 2 * kRate);
  EXPECT_EQ(second.out_of_order, 0);
  EXPECT_LT(second.worst_delay_ms, kLongestDelayMs);
  // The loss is reported once; the failed attempts after it stay quiet.
  EXPECT_EQ(count_of(station.err(), name + ":"), 1) << station.err();
  station.stop();
  umount(kSettings);
  unlink(path);
}

TEST(FeedReconnection, NothingForwardedWaitsWhileTheFeedIsLookedUpAndConnectedAgain) {
  run_inside_namespace({"-m", "-n"}, kInsideVariable, 120000, run_inside);
}

}  // namespace
}  // namespace bv::test
