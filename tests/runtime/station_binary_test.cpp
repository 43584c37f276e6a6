// The real program, run as a child process: exit statuses, start-up messages,
// and its behaviour on a pseudo-terminal standing in for the receiver.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/station_identity.h"
#include "support/daemon_process.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

// Guards against a hung child; never a measure of speed.
constexpr int kPatienceMs = 20000;

const std::string kBanner = "Brinevane uploader vsn 2.3 for Linux\n";

// The start-up report the child prints: its identity computed here from the
// same inputs.
std::string startup_report(const std::string& device, int com, int baud, char extra) {
  unsigned char machine[kMachineTextCapacity];
  const std::size_t n = read_machine_bytes("/proc/cpuinfo", machine);
  const StationIdentity id =
      derive_station_identity(std::span<const unsigned char>(machine, n), kChildUsername, kChildLogname);
  char text[256];
  std::snprintf(text, sizeof text,
                "Completed initialization: %s; com %d; baud %d; serial BU%d;id %c%c.\n",
                device.c_str(), com, baud, id.StationSerial, id.StationLetter, extra);
  return text;
}

bool exists(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

TEST(StationBinary, RefusedParametersEndWithStatusTwo) {
  const std::string comms = "Comms port parameter(s) invalid in the command line.\n";
  const std::string baud = "Baud rate invalid in the command line.\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-c0"}, comms},
      {{"-b0"}, comms},
      {{"-c0", "-b1200"}, comms},
      {{"-b1200"}, baud},
      {{"-b57600", "-c3"}, baud + "57600 needs --baud=57600.\n"},
      {{"-v", "-b1200"}, kBanner + baud},
      {{"-vvvv", "-c0"}, kBanner + comms},
      {{"-p10.0.0.7", "-c0"}, "\nIP 10.0.0.7\n\nIP = 10 - 0 - 0 - 7\n" + comms},
      {{"-v", "--upload-timeout=0"},
       "Upload time-out invalid in the command line; write --upload-timeout=SECONDS, 1 to "
       "3600.\n"},
      {{"-v", "--sever=collector.example.org"}, "Unknown option --sever (see --help).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    DaemonProcess child(BV_BINARY, c.args);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(2, child.wait_for_exit(kPatienceMs));
    EXPECT_EQ(c.out, child.out());
    EXPECT_EQ("", child.err());
  }
}

TEST(StationBinary, LockedPortEndsWithStatusOne) {
  // A port number nothing else uses.
  const std::string lock = "/var/lock/LCK..ttyS56";
  ASSERT_EQ(0, std::system("mkdir -p /var/lock"));
  const int fd = open(lock.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string in_use = "The file " + lock + " exists so the chosen comms port is in use.\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-c57"}, in_use},
      {{"-c57", "-v", "-iZ", "-b9600"},
       kBanner + startup_report("/dev/ttyS56", 57, 9600, 'Z') + in_use},
      // The lock file is named after the device given instead; the long
      // option makes the report say what is read and where uploads go.
      {{"--device=/dev/ttyS56", "-v"},
       kBanner + startup_report("/dev/ttyS56", 1, 38400, '0') +
           "Reads /dev/ttyS56 at 38400 baud. Uploads to 127.0.0.1:80 every 60 s.\n" + in_use},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    DaemonProcess child(BV_BINARY, c.args);
    ASSERT_TRUE(child.started());
    const int status = child.wait_for_exit(kPatienceMs);
    EXPECT_EQ(1, status);
    EXPECT_EQ(c.out, child.out());
    EXPECT_EQ("", child.err());
  }
  unlink(lock.c_str());
}

TEST(StationBinary, MissingDeviceEndsWithStatus255) {
  const std::string missing = std::string(": ") + std::strerror(ENOENT) + "\n";
  ASSERT_FALSE(exists("/dev/ttyS57"));
  ASSERT_FALSE(exists("/var/lock/LCK..ttyS57"));
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"-c58"}, "", "/dev/ttyS57" + missing},
      {{"-c58", "-v"}, kBanner + startup_report("/dev/ttyS57", 58, 38400, '0'),
       "/dev/ttyS57" + missing},
      {{"-c-1"}, "", "/dev/ttyS-2" + missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    DaemonProcess child(BV_BINARY, c.args);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(255, child.wait_for_exit(kPatienceMs));
    EXPECT_EQ(c.out, child.out());
    EXPECT_EQ(c.err, child.err());
  }
}

// A long option that chose the input or the server adds one line to the
// start-up report; the one-letter options alone print what they always did.
TEST(StationBinary, LongOptionsSayWhatIsReadAndWhereUploadsGo) {
  const std::string empty = "/tmp/bv_empty_input_" + std::to_string(getpid());
  std::FILE* file = std::fopen(empty.c_str(), "w");
  ASSERT_NE(nullptr, file);
  std::fclose(file);
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--input=" + empty, "--server=collector.test:8080", "-v"},
       "Reads " + empty + ". Uploads to collector.test:8080 every 60 s.\n"},
      {{"--input=" + empty, "-v"}, "Reads " + empty + ". Uploads to 127.0.0.1:80 every 60 s.\n"},
      {{"-p10.1.2.3", "--input=" + empty, "-v"},
       "Reads " + empty + ". Uploads to 10.1.2.3:80 every 60 s.\n"},
      {{"--input=" + empty}, ""},  // not verbose: nothing at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
    DaemonProcess child(BV_BINARY, c.args);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(0, child.wait_for_exit(kPatienceMs));
    EXPECT_EQ(c.line.empty() ? 0 : 1, count_of(child.out(), "Reads "));
    if (!c.line.empty()) {
      const std::string report = startup_report(empty, 1, 38400, '0');
      EXPECT_NE(std::string::npos, child.out().find(report + c.line + "Input opened OK.\n"))
          << child.out();
    }
  }
  unlink(empty.c_str());
}

// A /dev/serial/by-id/ link names the device only in its target: the lock
// another program took under the target's name still holds.
TEST(StationBinary, ALinkToALockedPortEndsWithStatusOne) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const std::string target_name = pty.slave_path().substr(pty.slave_path().rfind('/') + 1);
  const std::string lock = "/var/lock/LCK.." + target_name;
  ASSERT_FALSE(exists(lock)) << "another program holds " << pty.slave_path();
  ASSERT_EQ(0, std::system("mkdir -p /var/lock"));
  const int fd = open(lock.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string link = "/tmp/bv_by_id_" + std::to_string(getpid());
  ASSERT_EQ(0, symlink(pty.slave_path().c_str(), link.c_str()));

  DaemonProcess child(BV_BINARY, {"--device=" + link});
  ASSERT_TRUE(child.started());
  const int status = child.wait_for_exit(kPatienceMs);
  unlink(lock.c_str());
  unlink(link.c_str());
  EXPECT_EQ(1, status);
  EXPECT_EQ("The file " + lock + " exists so the chosen comms port is in use.\n", child.out());
  EXPECT_EQ("", child.err());
}

// Anything but a terminal would be read to its end and again every second, or
// never deliver: it is refused at start-up.
TEST(StationBinary, ADeviceThatIsNotATerminalEndsWithStatus255) {
  const std::string file = "/tmp/bv_not_a_port_" + std::to_string(getpid());
  std::FILE* recording = std::fopen(file.c_str(), "w");
  ASSERT_NE(nullptr, recording);
  std::fputs("!AIVDM,1,1,,A,13u?etPv2;0n:dDPwUM1U1Cb069D,0*24\r\n", recording);
  std::fclose(recording);
  for (const std::string& device : {std::string("/dev/null"), std::string("/tmp"), file}) {
    SCOPED_TRACE(device);
    DaemonProcess child(BV_BINARY, {"--device=" + device, "-v"});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(255, child.wait_for_exit(kPatienceMs));
    EXPECT_EQ(device + ": not a terminal, so not a serial port\n", child.err());
    EXPECT_EQ(std::string::npos, child.out().find("Serial port opened OK."));
  }
  unlink(file.c_str());
}

TEST(StationBinary, RunsOnATerminalAndRestsWhenItHangsUp) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  DeviceLink device(pty.slave_path());
  const std::string& slave = device.path();

  DaemonProcess child(BV_BINARY, {"--device=" + slave, "-v"});
  ASSERT_TRUE(child.started());
  // Standard output is a pipe here: these lines arrive only if it is flushed as
  // soon as they are printed, not when a buffer fills or the program ends.
  ASSERT_TRUE(child.wait_for_out("Serial port opened OK.\n----\n", kPatienceMs))
      << child.out() << child.err();
  EXPECT_EQ(kBanner + startup_report(slave, 1, 38400, '0') + "Reads " + slave +
                " at 38400 baud. Uploads to 127.0.0.1:80 every 60 s.\n" +
                "Serial port opened OK.\n----\n",
            child.out());
  const std::string junk = "not a sentence\r\n";
  ASSERT_TRUE(pty.send(junk));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(child.running());

  ASSERT_TRUE(device.unplug());
  pty.close_master();
  // The loss is reported once, in the perror form with the device's name.
  ASSERT_TRUE(child.wait_for_err("\n", kPatienceMs)) << child.err();
  // Measured from the moment the station has seen the hang-up.
  const long before = child.cpu_ticks();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long after = child.cpu_ticks();
  ASSERT_GE(before, 0);
  EXPECT_TRUE(child.running());
  // A loop spinning on a dead line would burn about 3 s (300 ticks) here.
  EXPECT_LT(after - before, sysconf(_SC_CLK_TCK) / 4) << "CPU ticks in 3 s after hang-up";
  EXPECT_TRUE(child.err() == slave + ": device hung up\n" ||
              child.err() == slave + ": " + std::strerror(EIO) + "\n")
      << child.err();
}

}  // namespace
}  // namespace bv::test
