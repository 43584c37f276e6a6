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

// As root only: the program run as "nobody" on a terminal it may not read.
// The hint follows the device's group and mode: join a group that may read
// it; give the port to dialout when its group may not read it; move a login
// console (group tty) off the port.
TEST(DeviceStart, PermissionDeniedNamesTheUserTheGroupAndTheFix) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const char* runuser = "/usr/sbin/runuser";
  if (access(runuser, X_OK) != 0) GTEST_SKIP() << "needs runuser (util-linux)";
  // getgrnam answers in one static record: each gid is taken before the next call.
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "needs the group dialout";
  const gid_t dialout_gid = dialout->gr_gid;
  const group* tty = getgrnam("tty");
  if (tty == nullptr) GTEST_SKIP() << "needs the group tty";
  const gid_t tty_gid = tty->gr_gid;
  const struct {
    gid_t group;
    mode_t mode;
    const char* hint;
  } devices[] = {
      {dialout_gid, 0660, "user nobody may not read it; add user nobody to group dialout, which owns the device"},
      {dialout_gid, 0600,
       "user nobody may not read it, nor may its group dialout (mode 0600): a udev rule with "
       "GROUP=\"dialout\", MODE=\"0660\" gives it to the serial ports' group; for now, chgrp "
       "dialout and chmod 0660 the device"},
      {tty_gid, 0620,
       "user nobody may not read it; it belongs to group tty, so it is a login console: move the "
       "console off it first (remove it from the kernel command line, disable its serial-getty), "
       "after which it belongs to group dialout"},
  };
  for (const auto& device : devices) {
    SCOPED_TRACE(device.hint);
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(0, chown(pty.slave_path().c_str(), 0, device.group));
    ASSERT_EQ(0, chmod(pty.slave_path().c_str(), device.mode));
    const std::string denied = pty.slave_path() + ": " + std::strerror(EACCES) + "\n";
    const std::string hint = pty.slave_path() + ": " + device.hint + "\n";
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
}

}  // namespace
}  // namespace bv::test
