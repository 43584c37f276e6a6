/*
 * Tests the serial port code at three levels: the termios record built for a baud rate and flow
 * control, the text of device and lock paths, and a port that is opened, read, lost and reopened.
 * The first two need no device. The port tests run against a pseudo-terminal, or a device name
 * that does not exist, and check the returned status together with the text the Console wrote to
 * two captured outputs. The lock file test writes under /var/lock, so it needs the rights to do
 * so.
 */
#include "input/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/captured_output.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

TEST(PortSettings, RawReceiveOnlyLineFromAZeroedRecord) {
  const struct {
    int baud;
    speed_t speed;
  } rates[] = {{2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400}};
  for (const auto& rate : rates) {
    SCOPED_TRACE(rate.baud);
    ASSERT_EQ(rate.speed, speed_for_baud(rate.baud));
    const termios t = make_port_settings(rate.speed);
    EXPECT_EQ(static_cast<tcflag_t>(IGNPAR), t.c_iflag);
    EXPECT_EQ(0u, t.c_oflag);
    // On Linux the speed constant is part of c_cflag, so it is OR-ed in with the other flags. For
    // 38400 that is 0x80000000 (CRTSCTS) + 0x800 (CLOCAL) + 0x80 (CREAD) + 0x30 (CS8) + 0xF
    // (B38400) = 0x800008BF.
    EXPECT_EQ(rate.speed | CRTSCTS | CS8 | CLOCAL | CREAD, t.c_cflag);
    EXPECT_EQ(0u, t.c_lflag);
    EXPECT_EQ(0, t.c_line);
    for (int i = 0; i < NCCS; ++i) {
      SCOPED_TRACE(i);
      // VTIME counts tenths of a second, so 10 is one second. With VMIN at 0, a read returns as
      // soon as a byte is there, or empty-handed after that second.
      const int expected = i == VTIME ? 10 : 0;  // VMIN stays 0 too
      EXPECT_EQ(expected, t.c_cc[i]);
    }
    // The speed rides in the control flags, for input and output alike.
    EXPECT_EQ(rate.speed, cfgetispeed(&t));
    EXPECT_EQ(rate.speed, cfgetospeed(&t));
  }
  // On Linux the documented constant values hold.
  EXPECT_EQ(0x800008BFu, make_port_settings(B38400).c_cflag);
  EXPECT_EQ(04u, make_port_settings(B2400).c_iflag);
}

TEST(PortSettings, OnlyTheFiveRatesHaveASpeed) {
  // 57600 and 115200 are real termios speeds but belong to wide_speed_for_baud alone, and 38401
  // shows that a near miss is not rounded to a known rate.
  for (int baud : {0, 1200, 57600, 115200, -9600, 38401}) {
    SCOPED_TRACE(baud);
    EXPECT_FALSE(speed_for_baud(baud).has_value());
  }
}

TEST(PortSettings, WiderRatesAndFlowControl) {
  const struct {
    int baud;
    std::optional<speed_t> speed;
  } rates[] = {{57600, B57600}, {115200, B115200}, {230400, B230400}, {2400, B2400},
               {38400, B38400}, {1200, std::nullopt}, {460800, std::nullopt}, {0, std::nullopt}};
  for (const auto& rate : rates) {
    SCOPED_TRACE(rate.baud);
    EXPECT_EQ(rate.speed, wide_speed_for_baud(rate.baud));
  }
  // One speed from each range: on Linux B115200 uses a bit above the low four that hold B4800, so
  // a mask that is too narrow would show here.
  for (const speed_t speed : {B4800, B115200}) {
    SCOPED_TRACE(speed);
    const termios usual = make_port_settings(speed);
    const termios rts_cts = make_port_settings(speed, FlowControl::rts_cts);
    const termios none = make_port_settings(speed, FlowControl::none);
    // Comparing raw memory takes in padding as well as fields, so it relies on the builder leaving
    // no byte of the record unset.
    EXPECT_EQ(0, std::memcmp(&usual, &rts_cts, sizeof usual));
    // Leaving out flow control clears that one bit and nothing else: at 4800 baud 0x800008BC
    // becomes 0x8BC.
    EXPECT_EQ(usual.c_cflag & ~static_cast<tcflag_t>(CRTSCTS), none.c_cflag);
    EXPECT_EQ(0u, none.c_cflag & CRTSCTS);
    EXPECT_EQ(speed, cfgetispeed(&none));
    EXPECT_EQ(usual.c_iflag, none.c_iflag);
    EXPECT_EQ(0, std::memcmp(usual.c_cc, none.c_cc, sizeof usual.c_cc));
  }
}

TEST(PortNames, DevicePathAndLockPath) {
  const struct {
    int com_port;
    const char* device;
    const char* lock;
  } cases[] = {
      {1, "/dev/ttyS0", "/var/lock/LCK..ttyS0"},
      {4, "/dev/ttyS3", "/var/lock/LCK..ttyS3"},
      {-1, "/dev/ttyS-2", "/var/lock/LCK..ttyS-2"},
      {INT_MIN, "/dev/ttyS-2147483649", "/var/lock/LCK..ttyS-2147483649"},
      {INT_MAX, "/dev/ttyS2147483646", "/var/lock/LCK..ttyS2147483646"},
  };
  // COM ports count from 1 and ttyS devices from 0, so port 4 is ttyS3. INT_MIN gives -2147483649,
  // which does not fit a 32-bit int, so the subtraction has to be done in a wider type. That case
  // also has the longest number the two buffers must hold.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    char device[kDevicePathCapacity];
    format_device_path(c.com_port, device);
    EXPECT_STREQ(c.device, device);
    char lock[kLockPathCapacity];
    format_lock_path(device, lock);
    EXPECT_STREQ(c.lock, lock);
  }
  char lock[kLockPathCapacity];
  format_lock_path("/dev/ttyUSB0", lock);
  EXPECT_STREQ("/var/lock/LCK..ttyUSB0", lock);
  // A name without a directory in front is used whole.
  format_lock_path("ttyACM1", lock);
  EXPECT_STREQ("/var/lock/LCK..ttyACM1", lock);
}

// Members are initialised in the order declared, so both outputs must stay above the console,
// which takes their files.
struct PortRun {
  CapturedOutput out;
  CapturedOutput err;
  Console console{out.file(), err.file(), {}};
  SerialPort port;
};

TEST(SerialPort, OpensAndConfiguresATerminal) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  for (int verbose : {0, 1}) {
    SCOPED_TRACE(verbose);
    PortRun run;
    run.console.flags.verbose = verbose;
    ASSERT_EQ(PortStatus::opened,
              run.port.open_serial_port(pty.slave_path().c_str(), 9600, run.console));
    EXPECT_EQ(verbose ? "Serial port opened OK.\n----\n" : "", run.out.text());
    EXPECT_EQ("", run.err.text());

    termios applied{};
    // Asks the terminal itself, so this shows the settings were applied and not merely built.
    ASSERT_EQ(0, tcgetattr(run.port.fd(), &applied));
    EXPECT_EQ(10, applied.c_cc[VTIME]);
    EXPECT_EQ(0, applied.c_cc[VMIN]);
    EXPECT_EQ(0u, applied.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(static_cast<speed_t>(B9600), cfgetispeed(&applied));
    const int flags = fcntl(run.port.fd(), F_GETFL);
    EXPECT_EQ(O_RDONLY, flags & O_ACCMODE);
    EXPECT_EQ(0, flags & O_NONBLOCK) << "reads must block, bounded by VTIME";
  }
}

TEST(SerialPort, ReadsBytesThenReportsAHangUp) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  PortRun run;
  ASSERT_EQ(PortStatus::opened,
            run.port.open_serial_port(pty.slave_path().c_str(), 38400, run.console));

  // Carriage returns, line feeds and bytes above 0x7F all pass as they are.
  const std::string sentence = "!AIVDM,first\r\n\rsecond\n\x7F\xC3\xA9\x11\x13";
  // 0x11 and 0x13 are the XON and XOFF characters; they arrive as data only while software flow
  // control is off.
  ASSERT_TRUE(pty.send(sentence));
  std::string received;
  char buffer[255];
  // One read may return just part of what was sent, so the pieces are joined. The two assertions
  // end the test on a timeout or an empty read, where the loop would otherwise never finish.
  while (received.size() < sentence.size()) {
    const ReadResult r = run.port.read_bytes(buffer, sizeof buffer);
    ASSERT_EQ(ReadStatus::bytes, r.status);
    ASSERT_GT(r.count, 0);
    received.append(buffer, static_cast<std::size_t>(r.count));
  }
  EXPECT_EQ(sentence, received);

  pty.close_master();
  const ReadResult gone = run.port.read_bytes(buffer, sizeof buffer);
  // A read that times out brings no bytes either, so the status, not the count, has to tell a
  // hang-up from a quiet line.
  EXPECT_EQ(ReadStatus::hung_up, gone.status);
  EXPECT_EQ(0, gone.count);
}

// A receiver reached through a link, as udev names a USB receiver: unplugged,
// then back on another pseudo-terminal behind the same name.
TEST(SerialPort, ReopensTheSamePathAfterAHangUp) {
  // Held by pointer so that the first terminal can be destroyed halfway through the test.
  auto first = std::make_unique<PseudoTerminal>();
  ASSERT_TRUE(first->ok());
  DeviceLink device(first->slave_path());
  const std::string& link = device.path();
  PortRun run;
  ASSERT_EQ(PortStatus::opened,
            run.port.open_serial_port(link.c_str(), 115200, FlowControl::none, run.console));
  // The port keeps the link's name, not the terminal behind it; otherwise reopen() could not
  // follow the link to the second one.
  EXPECT_STREQ(link.c_str(), run.port.input_name());
  termios applied{};
  ASSERT_EQ(0, tcgetattr(run.port.fd(), &applied));
  EXPECT_EQ(static_cast<speed_t>(B115200), cfgetispeed(&applied));
  EXPECT_EQ(0u, applied.c_cflag & CRTSCTS);

  char buffer[255];
  ASSERT_TRUE(device.unplug());
  first->close_master();
  const ReadResult lost = run.port.read_bytes(buffer, sizeof buffer);
  EXPECT_TRUE(lost.status == ReadStatus::hung_up || lost.status == ReadStatus::failed);
  run.port.close_input();
  EXPECT_LT(run.port.fd(), 0);
  first.reset();
  EXPECT_NE(0, run.port.reopen()) << "the old terminal is gone";

  PseudoTerminal second;
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(device.point_to(second.slave_path()));
  EXPECT_EQ(0, run.port.reopen());
  // The second terminal has never been configured, so 115200 can only come from reopen() applying
  // the settings again.
  ASSERT_EQ(0, tcgetattr(run.port.fd(), &applied));
  EXPECT_EQ(static_cast<speed_t>(B115200), cfgetispeed(&applied)) << "same settings again";
  EXPECT_EQ(0u, applied.c_cflag & CRTSCTS);
  ASSERT_TRUE(second.send("!again\r\n"));
  std::string received;
  while (received.size() < 8) {
    const ReadResult r = run.port.read_bytes(buffer, sizeof buffer);
    ASSERT_EQ(ReadStatus::bytes, r.status);
    received.append(buffer, static_cast<std::size_t>(r.count));
  }
  EXPECT_EQ("!again\r\n", received);
  EXPECT_EQ("", run.err.text());
}

TEST(SerialPort, LockFileRefusesThePort) {
  // A device name nothing else uses; it does not exist, so an attempt to open
  // it would show as a different status.
  const std::string device = "/dev/bv_lock_test_" + std::to_string(getpid());
  char lock[kLockPathCapacity];
  format_lock_path(device.c_str(), lock);
  ASSERT_EQ(0, system("mkdir -p /var/lock"));
  const int fd = ::open(lock, O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);

  PortRun run;
  // The status is kept so that the lock file is removed before anything is checked.
  const PortStatus status = run.port.open_serial_port(device.c_str(), 38400, run.console);
  ::unlink(lock);
  EXPECT_EQ(PortStatus::in_use, status);
  EXPECT_EQ(std::string("The file ") + lock + " exists so the chosen comms port is in use.\n",
            run.out.text());
  EXPECT_EQ("", run.err.text());
  EXPECT_LT(run.port.fd(), 0);
}

TEST(SerialPort, MissingDeviceIsReportedInThePerrorForm) {
  const std::string device = "/dev/bv_missing_" + std::to_string(getpid());
  PortRun run;
  run.console.flags.verbose = 1;
  EXPECT_EQ(PortStatus::open_failed,
            run.port.open_serial_port(device.c_str(), 38400, run.console));
  // The error goes to the error output as path, colon and system text, and even with verbose set
  // nothing reaches the normal output.
  EXPECT_EQ(device + ": " + std::strerror(ENOENT) + "\n", run.err.text());
  EXPECT_EQ("", run.out.text());
}

}  // namespace
}  // namespace bv::test
