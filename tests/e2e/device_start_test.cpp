// The real program started before its receiver is there (a USB receiver not
// yet named at boot), or on a device its user may not read.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "e2e/e2e_support.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

TEST(DeviceStart, AMissingDeviceIsWaitedForAndReadOnceItAppears) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  DeviceLink device(pty.slave_path());
  ASSERT_TRUE(device.unplug());  // not there yet
  const std::string& link = device.path();

  DaemonProcess station(BV_BINARY, {"--device=" + link, "--wait-for-device", "-v"});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(station.wait_for_err("\n", kStartPatienceMs));
  EXPECT_EQ(link + ": " + std::strerror(ENOENT) + "\n", station.err());
  station.collect_for(2500);  // a few attempts, all quiet
  EXPECT_TRUE(station.running());
  EXPECT_EQ(link + ": " + std::strerror(ENOENT) + "\n", station.err());

  ASSERT_TRUE(device.point_to(pty.slave_path()));
  ASSERT_TRUE(station.wait_for_out("Serial port reopened: " + link + "\n", 40000))
      << station.out();
  ASSERT_TRUE(wait_for_raw_terminal(pty.slave_path(), kStartPatienceMs));
  ASSERT_TRUE(pty.send(encode_message(encode_position_report(
      {.mmsi = 244000123, .longitude = raw_position(4.3), .latitude = raw_position(51.9)}))));
  EXPECT_TRUE(station.wait_for_out("244000123;", kStartPatienceMs)) << station.out();
}

TEST(DeviceStart, AMissingDeviceWithoutWaitingStillEndsWith255) {
  DeviceLink device("/nonexistent");
  DaemonProcess station(BV_BINARY, {"--device=" + device.path()});
  EXPECT_EQ(255, station.wait_for_exit(kStartPatienceMs));
  EXPECT_EQ(device.path() + ": " + std::strerror(ENOENT) + "\n", station.err());
}

// As root only: the program run as "nobody" on a terminal whose group is not
// nobody's and whose mode lets only its owner and group read it.
TEST(DeviceStart, PermissionDeniedNamesTheUserTheGroupAndTheFix) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const char* runuser = "/usr/sbin/runuser";
  if (access(runuser, X_OK) != 0) GTEST_SKIP() << "needs runuser (util-linux)";
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(0, chmod(pty.slave_path().c_str(), 0660));
  struct stat slave;
  ASSERT_EQ(0, stat(pty.slave_path().c_str(), &slave));
  const group* owner = getgrgid(slave.st_gid);
  ASSERT_NE(nullptr, owner);
  const std::string group_name = owner->gr_name;
  const std::string denied = pty.slave_path() + ": " + std::strerror(EACCES) + "\n";
  const std::string hint = pty.slave_path() +
                           ": user nobody may not read it; add user nobody to group " +
                           group_name + ", which owns the device\n";
  const struct {
    bool wait;
    int status;
  } cases[] = {{false, 255}, {true, 77}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    std::vector<std::string> args = {"-u", "nobody", "--", BV_BINARY,
                                     "--device=" + pty.slave_path()};
    if (c.wait) args.push_back("--wait-for-device");
    DaemonProcess station(runuser, args);
    EXPECT_EQ(c.status, station.wait_for_exit(kStartPatienceMs));
    EXPECT_EQ(denied + hint, station.err());
  }
}

}  // namespace
}  // namespace bv::test
