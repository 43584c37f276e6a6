// As root only: the real program while DHCP changes the name servers under it.
// The test re-runs itself under "unshare -m -n": in its own network namespace
// a name server of the test's answers on 127.0.0.1:53 and something on
// 127.0.0.2:53 never answers, and in its own mount namespace a file of the
// test's stands at /etc/resolv.conf.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "e2e/e2e_support.h"
#include "support/loopback_sockets.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/fake_name_server.h"
#include "support/loopback_http_server.h"
#include "support/private_namespace.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

constexpr char kInsideVariable[] = "BV_NAME_SERVERS_NAMESPACE_RUN";
constexpr char kSettings[] = "/etc/resolv.conf";

// Rewrites the file in place, as a DHCP client does: same file, new words.
void write_settings(const std::string& path, const char* text) { std::ofstream(path) << text; }

void run_inside() {
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  ASSERT_TRUE(bring_loopback_up());
  struct stat settings_file {};
  if (stat(kSettings, &settings_file) != 0 || !S_ISREG(settings_file.st_mode)) {
    GTEST_SKIP() << "no /etc/resolv.conf to stand in for";
  }
  LoopbackSocket silent(SOCK_DGRAM, 0, 53, INADDR_LOOPBACK + 1);
  ASSERT_TRUE(silent.bound());
  FakeNameServer names(53);
  ASSERT_TRUE(names.ok());
  names.set("collector.example.test", "127.0.0.1");
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  char path[] = "/tmp/bv-resolv-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The resolver's usual patience: it asks the silent server for 75 s.
  write_settings(path, "nameserver 127.0.0.2\n");
  ASSERT_EQ(mount(path, kSettings, nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);

  PseudoTerminal receiver;
  ASSERT_TRUE(receiver.ok());
  DaemonProcess station(BV_BINARY,
                        {"--device=" + receiver.slave_path(), "-v", "--upload-timeout=5",
                         "--server=collector.example.test:" + std::to_string(server.port())});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(wait_for_raw_terminal(receiver.slave_path(), kStartPatienceMs));
  const auto heard = [&](int mmsi) {
    return receiver.send(encode_message(encode_position_report(
        {.mmsi = mmsi, .longitude = raw_position(4.3), .latitude = raw_position(51.9)})));
  };
  // Heard late enough to be fresh at the first cycle, 60 s after start-up.
  station.collect_for(10000);
  ASSERT_TRUE(heard(244000901));
  ASSERT_TRUE(station.wait_for_err("cannot resolve server", kFirstCyclePatienceMs))
      << station.out() << station.err();
  EXPECT_EQ(server.requests().size(), 0u);

  // The name servers change; the next cycle, 60 s on (before the resolver
  // would have given up on the question it was sent), asks the new one.
  write_settings(path, "nameserver 127.0.0.1\n");
  station.collect_for(10000);
  ASSERT_TRUE(heard(244000902));
  EXPECT_TRUE(station.wait_for_out("Share uploading - 1 - complete\n", kFirstCyclePatienceMs))
      << station.out() << station.err();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_GT(names.questions(), 0);
  EXPECT_EQ(count_of(station.err(), "cannot resolve server"), 1) << station.err();
  station.stop();
  umount(kSettings);
  unlink(path);
}

TEST(NameServers, ChangedResolvConfIsFollowedWhileTheOldServerIsSilent) {
  run_inside_namespace({"-m", "-n"}, kInsideVariable, 3 * kFirstCyclePatienceMs, run_inside);
}

}  // namespace
}  // namespace bv::test
