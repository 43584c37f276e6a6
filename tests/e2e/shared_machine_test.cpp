// The real program on a machine shared with other users: what another user
// plants beside the files it publishes, or sends to its listening port, or a
// descriptor limit it runs into, never freezes it, spins it, or gets a file of
// someone else's written.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/loopback_sockets.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/json_probe.h"
#include "support/pseudo_terminal.h"
#include "support/files.h"

namespace bv::test {
namespace {

// A FIFO opened for writing would block the program for good, and a link
// would have it write wherever the link leads: whatever waits at the old
// temporary name is neither opened nor followed, and is left as it was.
TEST(SharedMachine, ThingsPlantedBesideTheStatusFileAreLeftAlone) {
  const struct {
    const char* what;
    bool fifo;
  } cases[] = {{"a FIFO", true}, {"a link to another user's file", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char directory_template[] = "/tmp/bv-shared-XXXXXX";
    ASSERT_NE(mkdtemp(directory_template), nullptr);
    const std::string directory = directory_template;
    const std::string status = directory + "/status.json";
    const std::string planted = status + ".tmp";
    const std::string victim = directory + "-victim";
    std::ofstream(victim) << "another user's words\n";
    if (c.fifo) {
      ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0);
    } else {
      ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    }

    PseudoTerminal receiver;
    ASSERT_TRUE(receiver.ok());
    DaemonProcess station(BV_BINARY,
                          {"--device=" + receiver.slave_path(), "-v", "--status-file=" + status});
    ASSERT_TRUE(station.started());
    ASSERT_TRUE(wait_for_raw_terminal(receiver.slave_path(), kStartPatienceMs));
    JsonProbe probe;
    for (int waited = 0; waited < kStartPatienceMs && !probe.parsed; waited += 100) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      probe = probe_json_file(status);
    }
    EXPECT_TRUE(probe.parsed) << probe.errors;
    // The loop goes on: a sentence sent now is decoded at once.
    ASSERT_TRUE(receiver.send(encode_message(encode_position_report(
        {.mmsi = 244000777, .longitude = raw_position(4.3), .latitude = raw_position(51.9)}))));
    EXPECT_TRUE(station.wait_for_out("244000777;", kStartPatienceMs)) << station.out();
    EXPECT_TRUE(station.running());
    station.stop();

    struct stat seen {};
    ASSERT_EQ(lstat(planted.c_str(), &seen), 0);
    EXPECT_TRUE(c.fifo ? S_ISFIFO(seen.st_mode) : S_ISLNK(seen.st_mode));
    EXPECT_EQ(read_text(victim), "another user's words\n");
    // Nothing else is left beside the status file.
    std::vector<std::string> entries = names_in(directory);
    EXPECT_EQ(entries, (std::vector<std::string>{"status.json", "status.json.tmp"}));
    std::system(("rm -rf " + directory + " " + victim).c_str());
  }
}

int connect_when_listening(int port) {
  int fd = -1;
  const auto patience =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartPatienceMs);
  while ((fd = connect_loopback(port)) < 0 && std::chrono::steady_clock::now() < patience) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fd;
}

// Whether the other end closed the connection (or reset it) within timeout_ms.
bool closed_by_peer(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, timeout_ms) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// Out of descriptors, a connection to the listening port cannot be accepted;
// left waiting it would keep the port ready and the loop spinning. It is shed,
// said once, and the program goes on.
TEST(SharedMachine, ListeningPortOutOfDescriptorsShedsConnectionsWithoutSpinning) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit (util-linux)";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks open a pipe now and then (to test memory), and
  // fail when the program is out of descriptors.
  GTEST_SKIP() << "not under the sanitizers, which need descriptors of their own";
#endif
  PseudoTerminal receiver;
  ASSERT_TRUE(receiver.ok());
  const int port = unused_port(SOCK_STREAM);
  const std::vector<std::string> args = {"--device=" + receiver.slave_path(), "-v", "--stats=1",
                                         "--listen=tcp://" + std::to_string(port)};
  // How many descriptors the program holds once it serves one client.
  int held = 0;
  {
    DaemonProcess probe(BV_BINARY, args);
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(wait_for_raw_terminal(receiver.slave_path(), kStartPatienceMs));
    const int fd = connect_when_listening(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(probe.wait_for_out("1 clients", kStartPatienceMs)) << probe.out();
    held = probe.open_descriptors();
    ::close(fd);
    probe.stop();
  }
  ASSERT_GT(held, 3);

  // Room for one client, no more.
  std::vector<std::string> limited = {"--nofile=" + std::to_string(held), "--", BV_BINARY};
  limited.insert(limited.end(), args.begin(), args.end());
  DaemonProcess station("/usr/bin/prlimit", limited);
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(wait_for_raw_terminal(receiver.slave_path(), kStartPatienceMs));
  const int plotter = connect_when_listening(port);
  ASSERT_GE(plotter, 0);
  // Clients are taken while descriptors last (the count above is only near:
  // the program may hold one more or less at a given moment).
  std::vector<int> kept;
  bool shedding = false;
  for (int i = 0; i < 8 && !shedding; ++i) {
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    shedding = closed_by_peer(fd, 500);
    if (shedding) {
      ::close(fd);
    } else {
      kept.push_back(fd);
    }
  }
  ASSERT_TRUE(shedding) << "a connection left waiting: " << station.err();
  // Every later one is shed too, and the program does not spin meanwhile (a
  // spinning loop takes about all of its time).
  const long ticks_before = station.cpu_ticks();
  for (int i = 0; i < 3; ++i) {
    const int fd = connect_loopback(port);
    EXPECT_TRUE(closed_by_peer(fd, 1000)) << "shed, not kept waiting: " << station.err();
    ::close(fd);
  }
  station.collect_for(1000);
  const long ticks = station.cpu_ticks() - ticks_before;
  EXPECT_LT(ticks, sysconf(_SC_CLK_TCK) / 2) << "busy while connections wait";
  for (int fd : kept) ::close(fd);
  EXPECT_EQ(count_of(station.err(), "Too many open files"), 1) << station.err();

  // The client it holds is served as ever.
  const std::string line = encode_message(encode_position_report({.mmsi = 244000778}));
  ASSERT_TRUE(receiver.send(line));
  EXPECT_EQ(LoopbackSocket::read_stream(plotter, line.size(), kStartPatienceMs), line);
  EXPECT_TRUE(station.running());
  ::close(plotter);
  station.stop();
}

}  // namespace
}  // namespace bv::test
