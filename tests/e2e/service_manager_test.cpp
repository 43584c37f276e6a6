// The real program under a service manager's eyes: readiness and watchdog
// datagrams on a notify socket of the test's own, and the status file kept
// current as the receiver comes and goes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/json_probe.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/eventually.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

// Plays the service manager towards the station: a datagram socket, its path handed over in
// NOTIFY_SOCKET, collects the station's messages, and a pseudo-terminal takes the receiver's
// place. The socket must be bound before the station starts, or the first message has nowhere to
// go. One test follows the status file from an open input to a lost one; the other sends SIGTERM
// and checks the stop message, the exit status and the saved history.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no terminator; the zeroed address and the byte held back supply it.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    unlink(path.c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  bool ok() const { return bound_; }
  // The next datagram, or "" after timeout_ms.
  std::string next(int timeout_ms) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) != 1) return "";
    char buffer[512];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// Waits until the status file parses and its input state is `state`.
JsonProbe wait_for_state(const std::string& path, const std::string& state, int timeout_ms) {
  JsonProbe probe;
  // Only the sleeps are counted, not the time spent probing: 5000 ms means 10 tries, and the real
  // wait is somewhat longer.
  for (int waited = 0; waited < timeout_ms; waited += 500) {
    probe = probe_json_file(path);
    if (probe.parsed && probe["input.state"] == json_text(state)) return probe;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Out of time, the last probe goes back as it is, so a parsed result does not prove that the
  // state was reached.
  return probe;
}

TEST(ServiceManager, ReadinessWatchdogAndAStatusFileThatFollowsTheReceiver) {
  if (!python_available()) GTEST_SKIP() << "python3 not installed";
  const std::string directory = "/tmp/bv_service_" + std::to_string(getpid());
  ASSERT_EQ(0, std::system(("mkdir -p " + directory).c_str()));
  NotifySocket notify(directory + "/notify");
  ASSERT_TRUE(notify.ok());
  auto pty = std::make_unique<PseudoTerminal>();
  ASSERT_TRUE(pty->ok());
  DeviceLink device(pty->slave_path());
  const std::string status = directory + "/status.json";

  setenv("NOTIFY_SOCKET", (directory + "/notify").c_str(), 1);
  setenv("WATCHDOG_USEC", "2000000", 1);  // fed every second
  DaemonProcess station(BV_BINARY, {"--device=" + device.path(), "--status-file=" + status,
                                    "--log=progress"});
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
  ASSERT_TRUE(station.started());

  EXPECT_EQ("READY=1", notify.next(kStartPatienceMs));
  EXPECT_EQ("WATCHDOG=1", notify.next(3000));
  EXPECT_EQ("WATCHDOG=1", notify.next(3000));

  JsonProbe probe = wait_for_state(status, "open", 5000);
  ASSERT_TRUE(probe.parsed) << probe.errors;
  EXPECT_EQ(json_text(device.path()), probe["input.source"]);
  EXPECT_EQ("null", probe["input.last_valid_sentence"]);
  EXPECT_EQ("[0]", probe["stations"]);

  ASSERT_TRUE(wait_for_raw_terminal(pty->slave_path(), kStartPatienceMs));
  const long long read_before = station.bytes_read();
  ASSERT_GE(read_before, 0);
  const std::string sentence = encode_message(encode_position_report(
      {.mmsi = 244000123, .longitude = raw_position(4.3), .latitude = raw_position(51.9)}));
  ASSERT_TRUE(pty->send(sentence));
  // Read by the station before the line hangs up.
  ASSERT_TRUE(eventually([&] {
    return station.bytes_read() - read_before >= static_cast<long long>(sentence.size());
  }));
  ASSERT_TRUE(device.unplug());
  pty->close_master();

  // Within the 10 s the file is rewritten, it shows the loss and the station.
  probe = wait_for_state(status, "lost", 15000);
  ASSERT_TRUE(probe.parsed) << probe.errors;
  EXPECT_EQ(json_text("lost"), probe["input.state"]) << station.err();
  EXPECT_NE("null", probe["input.lost_since"]);
  EXPECT_NE("null", probe["input.last_valid_sentence"]);
  EXPECT_EQ("244000123", probe["stations[0].mmsi"]);
  EXPECT_TRUE(station.running());
  station.collect_for(200);
  EXPECT_NE(std::string::npos, station.out().find("Serial port opened OK.")) << station.out();
  EXPECT_EQ(std::string::npos, station.out().find("244000123;")) << "no line per message";
  station.stop();
  std::system(("rm -rf " + directory).c_str());
}

// Stopped while it keeps a history, the station tells the service manager
// the stop has begun before it saves the history and ends as SIGTERM would.
TEST(ServiceManager, AStopIsAnnouncedBeforeTheHistoryIsSaved) {
  const std::string directory = "/tmp/bv_service_stop_" + std::to_string(getpid());
  ASSERT_EQ(0, std::system(("mkdir -p " + directory).c_str()));
  NotifySocket notify(directory + "/notify");
  ASSERT_TRUE(notify.ok());
  auto pty = std::make_unique<PseudoTerminal>();
  ASSERT_TRUE(pty->ok());
  const std::string state = directory + "/state";

  setenv("NOTIFY_SOCKET", (directory + "/notify").c_str(), 1);
  DaemonProcess station(BV_BINARY, {"--device=" + pty->slave_path(), "--state-file=" + state});
  unsetenv("NOTIFY_SOCKET");
  ASSERT_TRUE(station.started());
  EXPECT_EQ("READY=1", notify.next(kStartPatienceMs));
  ASSERT_TRUE(wait_for_raw_terminal(pty->slave_path(), kStartPatienceMs));

  ASSERT_EQ(0, kill(station.pid(), SIGTERM));
  std::string message;
  // Other messages may come first, so up to 10 are read; if every wait runs out, the loop ends
  // after 30 s.
  for (int i = 0; i < 10 && message != "STOPPING=1"; ++i) message = notify.next(3000);
  EXPECT_EQ("STOPPING=1", message);
  // SIGTERM is 15, so the expected status is 143, the shell's way of reporting death by that
  // signal.
  EXPECT_EQ(128 + SIGTERM, station.wait_for_exit(5000)) << station.err();
  // Checked only after the exit, when the save can no longer be under way.
  EXPECT_EQ(0, access(state.c_str(), R_OK)) << "the history was saved";
  std::system(("rm -rf " + directory).c_str());
}

}  // namespace
}  // namespace bv::test
