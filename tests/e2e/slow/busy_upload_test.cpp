// An upload cycle that waits on the network never stops reception: with UDP
// input arriving at 200 datagrams a second, a collection server that never
// answers, or a name server that never answers, costs no datagram. Every one
// is decoded and forwarded while the cycle waits, and the cycle ends at its
// time-out with the usual lines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/loopback_sockets.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/fake_name_server.h"
#include "support/loopback_http_server.h"
#include "support/private_namespace.h"

namespace bv::test {
namespace {

constexpr char kInsideVariable[] = "BV_BUSY_UPLOAD_NAMESPACE_RUN";
constexpr int kDatagramsPerSecond = 200;
constexpr int kUploadTimeoutSeconds = 5;
// Datagrams keep coming this long after the cycle has ended.
constexpr int kAfterCycleMs = 2000;

struct LoadResult {
  int sent = 0;
  std::string forwarded;  // what the UDP listener received, in order
  std::string expected;   // what was sent, in order
};

// Sends position reports to the station's UDP input at the given rate until
// its standard error holds `cycle_end`, and kAfterCycleMs beyond; the
// forwarded datagrams are collected as they come.
LoadResult send_under_load(DaemonProcess& station, int input_port, LoopbackSocket& listener,
                           const std::string& cycle_end) {
  LoadResult result;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = loopback_address(input_port);
  const auto period = std::chrono::microseconds(1000000 / kDatagramsPerSecond);
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  auto stop_at = start + std::chrono::milliseconds(kFirstCyclePatienceMs + 30000);
  bool cycle_ended = false;
  while (std::chrono::steady_clock::now() < stop_at) {
    const std::string line = encode_message(
        encode_position_report({.mmsi = 263100000 + result.sent % 40, .sog = result.sent % 1000,
                                .longitude = raw_position(-9.14), .latitude = raw_position(38.69)}));
    sendto(fd, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    result.expected += line;
    ++result.sent;
    for (std::string d; !(d = listener.receive_datagram(0)).empty();) result.forwarded += d;
    station.collect_waiting();
    if (!cycle_ended && station.err().find(cycle_end) != std::string::npos) {
      cycle_ended = true;
      stop_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAfterCycleMs);
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
  close(fd);
  for (std::string d; !(d = listener.receive_datagram(1000)).empty();) result.forwarded += d;
  station.collect_for(1000);
  return result;
}

// The station under load, uploading to `server` (a name or an address with
// its port): the cycle that waits ends with `cycle_end` on standard error,
// and nothing sent meanwhile is lost.
void expect_nothing_lost_while_the_cycle_waits(const std::string& server,
                                               const std::string& cycle_end) {
  LoopbackSocket listener(SOCK_DGRAM, 4 << 20);
  const int input_port = unused_port(SOCK_DGRAM);
  DaemonProcess station(BV_BINARY,
                        {"--input=udp://127.0.0.1:" + std::to_string(input_port), "-v",
                         "--server=" + server,
                         "--upload-timeout=" + std::to_string(kUploadTimeoutSeconds),
                         "--forward=udp://127.0.0.1:" + std::to_string(listener.port())});
  ASSERT_TRUE(station.wait_for_out("Input opened OK.\n----\n", kStartPatienceMs))
      << station.out() << station.err();

  const LoadResult load = send_under_load(station, input_port, listener, cycle_end);
  ASSERT_NE(station.err().find(cycle_end), std::string::npos)
      << station.err() << "\n" << load.sent << " sent; output ends:\n"
      << station.out().substr(station.out().size() > 3000 ? station.out().size() - 3000 : 0);
  // The cycle ran while datagrams arrived: its line opened with the stations
  // heard, and it failed as it would have before, once.
  EXPECT_EQ(count_of(station.out(), "Share uploading - 40 - "), 1) << station.out().substr(0, 2000);
  EXPECT_EQ(count_of(station.err(), cycle_end), 1) << station.err();
  EXPECT_EQ(count_of(station.out(), "complete\n"), 0);

  EXPECT_GT(load.sent, (60 + kUploadTimeoutSeconds) * kDatagramsPerSecond * 9 / 10);
  // Every datagram was decoded (one line each) and forwarded, in order.
  EXPECT_EQ(count_of(station.out(), "26310"), load.sent);
  EXPECT_EQ(load.forwarded.size(), load.expected.size());
  EXPECT_TRUE(load.forwarded == load.expected);
}

TEST(BusyUpload, ServerThatNeverAnswersCostsNoDatagram) {
  LoopbackHttpServer server(HttpServerMode::kNeverAnswer);
  ASSERT_TRUE(server.ok());
  expect_nothing_lost_while_the_cycle_waits("127.0.0.1:" + std::to_string(server.port()),
                                            "reply timed out : Connection timed out\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

// Inside a private mount and network namespace: the resolver's settings name
// a name server on 127.0.0.1 that never answers.
void run_with_silent_name_server() {
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  ASSERT_TRUE(bring_loopback_up()) << std::strerror(errno);
  FakeNameServer names(53);
  ASSERT_TRUE(names.ok()) << std::strerror(errno);
  names.set_silent(true);
  char path[] = "/tmp/bv-resolv-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string settings = "nameserver 127.0.0.1\n";
  ASSERT_EQ(write(fd, settings.data(), settings.size()), static_cast<ssize_t>(settings.size()));
  close(fd);
  ASSERT_EQ(mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  unlink(path);

  LoopbackHttpServer server(HttpServerMode::kReplyAndClose);
  ASSERT_TRUE(server.ok());
  expect_nothing_lost_while_the_cycle_waits(
      "collector.unanswered.test:" + std::to_string(server.port()),
      "cannot resolve server : Temporary failure in name resolution\n");
  EXPECT_GT(names.questions(), 0);
  EXPECT_TRUE(server.requests().empty());
}

TEST(BusyUpload, NameServerThatNeverAnswersCostsNoDatagram) {
  if (std::getenv(kInsideVariable) != nullptr) {
    run_with_silent_name_server();
    return;
  }
  std::string why_not;
  const auto inside_run = rerun_current_test_in_namespace({"-m", "-n"}, kInsideVariable, why_not);
  if (!inside_run) GTEST_SKIP() << why_not;
  DaemonProcess& inside = *inside_run;
  ASSERT_TRUE(inside.started());
  const int status = inside.wait_for_exit(kFirstCyclePatienceMs + 60000);
  EXPECT_EQ(status, 0) << inside.out() << inside.err();
  EXPECT_NE(inside.out().find("[  PASSED  ] 1 test"), std::string::npos)
      << inside.out().substr(0, 20000) << inside.err();
}

}  // namespace
}  // namespace bv::test
