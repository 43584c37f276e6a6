// As root only: the program run exactly as an operator runs it, with the one-
// letter options alone ("-c8 -v -t -p127.0.0.1"), so it opens /dev/ttyS7,
// looks for /var/lock/LCK..ttyS7 and posts to 127.0.0.1 port 80. The test
// re-runs itself under "unshare -m -n", in a private mount and network
// namespace, where it puts a pseudo-terminal at /dev/ttyS7 (on a private
// /dev), an empty /var/lock, and a server on port 80; none of it is visible
// outside, and all of it goes when the namespace does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "runtime/options.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/loopback_http_server.h"
#include "support/private_namespace.h"
#include "support/pseudo_terminal.h"
#include "support/upload_form_reader.h"

namespace bv::test {
namespace {

constexpr char kInsideVariable[] = "BV_PRIVATE_NAMESPACE_RUN";
constexpr char kDevice[] = "/dev/ttyS7";
constexpr char kLockFile[] = "/var/lock/LCK..ttyS7";
constexpr char kReady[] = "namespace ready\n";
constexpr int kServicePort = 80;
constexpr int kWholeRunPatienceMs = 140000;

std::string read_text(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const char* path) {
  struct stat s;
  return lstat(path, &s) == 0;
}

// Whether something accepts connections on 127.0.0.1:port in this network namespace.
bool listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// ---------------------------------------------------------------------------
// Inside the namespace
// ---------------------------------------------------------------------------

::testing::AssertionResult failed(const char* what) {
  return ::testing::AssertionFailure() << what << ": " << std::strerror(errno);
}

// Puts `source` (an open descriptor) at `target`, a new empty file.
::testing::AssertionResult bind_descriptor(int source, const char* target) {
  const int fd = open(target, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return failed(target);
  close(fd);
  const std::string from = "/proc/self/fd/" + std::to_string(source);
  if (mount(from.c_str(), target, nullptr, MS_BIND, nullptr) != 0) return failed(target);
  return ::testing::AssertionSuccess();
}

// The namespace's own view: mounts that do not travel back to the host, the
// loopback interface up, an empty lock directory, and a /dev of its own with
// the receiver's terminal as /dev/ttyS7.
void prepare_namespace(PseudoTerminal& receiver) {
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << failed("/");
  ASSERT_TRUE(bring_loopback_up()) << failed("loopback up");
  if (exists("/var/lock")) {
    ASSERT_EQ(mount("tmpfs", "/var/lock", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777"), 0)
        << failed("/var/lock");
  }
  const int slave = open(receiver.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(slave, 0) << failed("the receiver's terminal");
  ASSERT_GE(null, 0) << failed("/dev/null");
  ASSERT_EQ(mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755"), 0) << failed("/dev");
  ASSERT_TRUE(bind_descriptor(slave, kDevice));
  ASSERT_TRUE(bind_descriptor(null, "/dev/null"));
  close(slave);
  close(null);
}

void run_inside_namespace() {
  PseudoTerminal receiver;
  ASSERT_TRUE(receiver.ok());
  ASSERT_NO_FATAL_FAILURE(prepare_namespace(receiver));
  LoopbackHttpServer::Options options;
  options.mode = HttpServerMode::kKeepAlive;
  options.port = kServicePort;
  LoopbackHttpServer server(options);
  ASSERT_TRUE(server.ok()) << failed("listening on port 80");
  std::fputs(kReady, stdout);
  std::fflush(stdout);

  const auto started = std::chrono::steady_clock::now();
  DaemonProcess station(BV_BINARY, {"-c8", "-v", "-t", "-p127.0.0.1"});
  ASSERT_TRUE(station.wait_for_out("----\n", kStartPatienceMs)) << station.out() << station.err();
  const StationIdentity id = child_identity();
  char report[160];
  std::snprintf(report, sizeof report,
                "Completed initialization: %s; com 8; baud 38400; serial BU%d;id %c0.\n", kDevice,
                id.StationSerial, id.StationLetter);
  EXPECT_EQ(station.out(), std::string("\nIP 127.0.0.1\n\nIP = 127 - 0 - 0 - 1\n") +
                               "Brinevane uploader vsn 2.3 for Linux\n" + report +
                               "Serial port opened OK.\n----\n");
  ASSERT_TRUE(wait_for_raw_terminal(kDevice, kStartPatienceMs));

  // One vessel heard besides the test vessel, late enough to be fresh at the first cycle.
  std::this_thread::sleep_until(started + std::chrono::seconds(8));
  const PositionReportFields ferry{.mmsi = 263971000,
                                   .sog = 103,
                                   .longitude = raw_position(-9.1446),
                                   .latitude = raw_position(38.7015),
                                   .cog = 1738,
                                   .heading = 176};
  ASSERT_TRUE(receiver.send(encode_message(encode_position_report(ferry))));
  ASSERT_TRUE(station.wait_for_out("263971000;under way ;", kStartPatienceMs)) << station.out();

  ASSERT_TRUE(server.wait_for_requests(1, kFirstCyclePatienceMs)) << station.out();
  ASSERT_TRUE(station.wait_for_out("Share uploading - 2 - complete\n", kStartPatienceMs))
      << station.out();
  EXPECT_EQ(station.err(), "");
  const std::string request = server.requests()[0];
  EXPECT_EQ(request.rfind("POST /shipinfolinux.php HTTP/1.1\r\n", 0), 0u) << request;
  ReadForm form;
  std::string error;
  ASSERT_TRUE(read_upload_form(LoopbackHttpServer::body_of(request), form, error)) << error;
  EXPECT_EQ(form.header.reg, id.StationSerial);
  ASSERT_EQ(form.lines.size(), 2u);
  // The test vessel holds row 0, placed there before anything was heard.
  const VesselRecord& test_vessel = form.lines[0].vessel;
  EXPECT_EQ(test_vessel.mmsi, kTestVesselMmsi);
  EXPECT_STREQ(test_vessel.name, "VENK ALGARVE        ");
  EXPECT_STREQ(test_vessel.call_sign, "NOCALL ");
  EXPECT_EQ(test_vessel.latitude, 3719500);
  EXPECT_EQ(test_vessel.longitude, -860000);
  EXPECT_EQ(form.lines[1].vessel.mmsi, ferry.mmsi);
  EXPECT_EQ(form.lines[1].vessel.latitude, ferry.latitude / 6);
}

// ---------------------------------------------------------------------------
// Outside
// ---------------------------------------------------------------------------

TEST(PrivateNamespace, StockCommandLineReadsTtyS7AndPostsToPort80) {
  if (std::getenv(kInsideVariable) != nullptr) {
    run_inside_namespace();
    return;
  }
  const std::string mounts_before = read_text("/proc/self/mountinfo");
  const bool port_taken_before = listening(kServicePort);
  const bool device_before = exists(kDevice);
  const bool lock_before = exists(kLockFile);

  std::string why_not;
  const auto inside_run = rerun_current_test_in_namespace({"-m", "-n"}, kInsideVariable, why_not);
  if (!inside_run) GTEST_SKIP() << why_not;
  DaemonProcess& inside = *inside_run;
  ASSERT_TRUE(inside.started());

  // While it runs, the host sees none of it.
  ASSERT_TRUE(inside.wait_for_out(kReady, kStartPatienceMs)) << inside.out() << inside.err();
  EXPECT_EQ(read_text("/proc/self/mountinfo"), mounts_before);
  EXPECT_EQ(listening(kServicePort), port_taken_before);
  EXPECT_EQ(exists(kDevice), device_before);

  const int status = inside.wait_for_exit(kWholeRunPatienceMs);
  EXPECT_EQ(status, 0) << inside.out() << inside.err();
  EXPECT_NE(inside.out().find("[  PASSED  ] 1 test"), std::string::npos)
      << inside.out() << inside.err();

  // And nothing is left behind.
  EXPECT_EQ(read_text("/proc/self/mountinfo"), mounts_before);
  EXPECT_EQ(listening(kServicePort), port_taken_before);
  EXPECT_EQ(exists(kDevice), device_before);
  EXPECT_EQ(exists(kLockFile), lock_before);
}

}  // namespace
}  // namespace bv::test
