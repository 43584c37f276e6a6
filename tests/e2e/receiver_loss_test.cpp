// The real program losing its receiver: the line hangs up (a USB receiver
// pulled out), the program waits without using the processor, keeps its table
// and its statistics going, and reads again once the device is back under the
// same name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

std::string position_report(int mmsi) {
  return encode_message(encode_position_report(
      {.mmsi = mmsi, .sog = 87, .longitude = raw_position(-8.87), .latitude = raw_position(37.95)}));
}

TEST(ReceiverLoss, WaitsQuietlyKeepsItsTableAndReadsAgainWhenTheDeviceIsBack) {
  auto first = std::make_unique<PseudoTerminal>();
  ASSERT_TRUE(first->ok());
  DeviceLink device(first->slave_path());
  const std::string& link = device.path();

  DaemonProcess station(BV_BINARY, {"--device=" + link, "-v", "--stats=1"});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(station.wait_for_out("Serial port opened OK.\n----\n", kStartPatienceMs))
      << station.out() << station.err();
  ASSERT_TRUE(wait_for_raw_terminal(first->slave_path(), kStartPatienceMs));
  ASSERT_TRUE(first->send(position_report(244000001)));
  ASSERT_TRUE(station.wait_for_out("244000001;", kStartPatienceMs)) << station.out();
  ASSERT_TRUE(station.wait_for_out("; stations 1;", kStartPatienceMs)) << station.out();

  // Unplugged: reported once, with the device's name.
  ASSERT_TRUE(device.unplug());
  first->close_master();
  ASSERT_TRUE(station.wait_for_err(link + ": ", kStartPatienceMs)) << station.err();
  const std::size_t lines_before_gone = station.out().size();
  const long before = station.cpu_ticks();
  station.collect_for(4000);
  const long after = station.cpu_ticks();
  ASSERT_GE(before, 0);
  // A loop spinning on the dead line would burn the whole 4 s (400 ticks).
  EXPECT_LT(after - before, sysconf(_SC_CLK_TCK) / 4) << "CPU ticks in 4 s with the device gone";
  EXPECT_TRUE(station.running());
  // The statistics kept coming, and the table kept its station.
  const std::string while_gone = station.out().substr(lines_before_gone);
  EXPECT_GE(count_of(while_gone, "; stations 1;"), 2) << while_gone;
  first.reset();

  // Plugged back in, on another terminal behind the same name.
  PseudoTerminal second;
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(device.point_to(second.slave_path()));
  // Attempts come 1, 3, 7, 15 and 31 s after the loss.
  ASSERT_TRUE(station.wait_for_out("Serial port reopened: " + link + "\n", 40000))
      << station.out() << station.err();
  ASSERT_TRUE(wait_for_raw_terminal(second.slave_path(), kStartPatienceMs));
  ASSERT_TRUE(second.send(position_report(244000002)));
  ASSERT_TRUE(station.wait_for_out("244000002;", kStartPatienceMs)) << station.out();
  ASSERT_TRUE(station.wait_for_out("; stations 2;", kStartPatienceMs)) << station.out();

  EXPECT_EQ(1, count_of(station.err(), link + ": ")) << station.err();
  const std::vector<std::string> err_lines = lines_of(station.err());
  ASSERT_EQ(1u, err_lines.size());
  EXPECT_TRUE(err_lines[0] == link + ": device hung up" ||
              err_lines[0] == link + ": " + std::strerror(EIO))
      << err_lines[0];
  EXPECT_TRUE(station.running());
}

}  // namespace
}  // namespace bv::test
