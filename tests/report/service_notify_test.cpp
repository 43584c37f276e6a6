#include "report/service_notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace bv::test {
namespace {

// A datagram socket standing in for the service manager's, bound to a path in
// a directory of its own or to an abstract name.
class ManagerSocket {
 public:
  explicit ManagerSocket(bool abstract) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socklen_t length;
    if (abstract) {
      name_ = "@bv-notify-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_);
      std::memcpy(address.sun_path + 1, name_.data() + 1, name_.size() - 1);
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    } else {
      char directory[] = "/tmp/bv_notify_XXXXXX";
      if (mkdtemp(directory) != nullptr) directory_ = directory;
      name_ = directory_ + "/notify";
      std::memcpy(address.sun_path, name_.c_str(), name_.size() + 1);
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size() + 1);
    }
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }
  ~ManagerSocket() {
    close(fd_);
    if (!directory_.empty()) {
      unlink(name_.c_str());
      rmdir(directory_.c_str());
    }
  }

  bool bound() const { return bound_; }
  // What NOTIFY_SOCKET would hold.
  const std::string& name() const { return name_; }

  // The next datagram, or nothing within a second.
  std::optional<std::string> receive() {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 1000) != 1) return std::nullopt;
    char buffer[1024];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }
  // Nothing waiting now.
  bool quiet() {
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, 0) == 0;
  }

 private:
  static inline int count_ = 0;
  int fd_;
  bool bound_ = false;
  std::string directory_;
  std::string name_;
};

TEST(ServiceNotifier, SendsEachMessageAsOneDatagram) {
  for (const bool abstract : {false, true}) {
    ManagerSocket manager(abstract);
    ASSERT_TRUE(manager.bound()) << manager.name();
    ServiceNotifier notifier({.notify_socket = manager.name().c_str()}, getpid());
    ASSERT_TRUE(notifier.enabled()) << manager.name();

    notifier.notify_ready();
    notifier.notify_status("Receiving from /dev/ttyUSB0; 12 stations");
    notifier.notify_status("line one\nline two\r\x01");
    notifier.notify_status("");
    notifier.notify_watchdog();
    notifier.notify_stopping();
    const char* expected[] = {
        "READY=1",
        "STATUS=Receiving from /dev/ttyUSB0; 12 stations",
        // One message is one assignment: control characters become blanks.
        "STATUS=line one line two  ",
        "STATUS=",
        "WATCHDOG=1",
        "STOPPING=1",
    };
    for (const char* datagram : expected) {
      EXPECT_EQ(std::optional<std::string>(datagram), manager.receive()) << manager.name();
    }
    EXPECT_TRUE(manager.quiet());
  }
}

TEST(ServiceNotifier, LongStatusIsCut) {
  ManagerSocket manager(false);
  ASSERT_TRUE(manager.bound());
  ServiceNotifier notifier({.notify_socket = manager.name().c_str()}, getpid());
  const std::string line(2 * kNotifyMessageCapacity, 'x');
  notifier.notify_status(line.c_str());
  const std::optional<std::string> datagram = manager.receive();
  ASSERT_TRUE(datagram.has_value());
  EXPECT_EQ(kNotifyMessageCapacity, datagram->size());
  EXPECT_EQ("STATUS=" + line.substr(0, kNotifyMessageCapacity - 7), *datagram);
}

// No socket to talk to: the notifier stays off, or sends into the void, and
// each call returns as if all were well.
TEST(ServiceNotifier, NoUsableSocket) {
  const std::string too_long = "/" + std::string(sizeof(sockaddr_un{}.sun_path), 'x');
  const struct {
    const char* what;
    const char* socket;
    bool enabled;
  } cases[] = {
      {"unset", nullptr, false},
      {"empty", "", false},
      {"relative path", "run/notify", false},
      {"abstract with no name", "@", false},
      {"path too long", too_long.c_str(), false},
      {"no such path", "/nonexistent-bv-dir/notify", true},
      {"no one bound to the name", "@bv-notify-test-nobody-listens", true},
  };
  for (const auto& c : cases) {
    ServiceNotifier notifier({.notify_socket = c.socket, .watchdog_usec = "30000000"}, getpid());
    EXPECT_EQ(c.enabled, notifier.enabled()) << c.what;
    if (!c.enabled) {
      EXPECT_EQ(0, notifier.watchdog_interval_ms()) << c.what;
    }
    notifier.notify_ready();
    notifier.notify_status("running");
    notifier.notify_watchdog();
    notifier.notify_stopping();
  }
}

// A manager that stops reading must not stall the station: once its queue is
// full further messages are dropped. Run in a child under an alarm, so a send
// that waited ends the child instead of hanging the test.
TEST(ServiceNotifier, FullQueueNeverBlocks) {
  ManagerSocket manager(false);
  ASSERT_TRUE(manager.bound());
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    alarm(10);
    ServiceNotifier notifier({.notify_socket = manager.name().c_str()}, getpid());
    for (int i = 0; i < 5000; ++i) notifier.notify_watchdog();
    _exit(notifier.enabled() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_FALSE(WIFSIGNALED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
  // Some got through before the queue filled, and not all of them did.
  int received = 0;
  while (manager.quiet() == false && manager.receive().has_value()) ++received;
  EXPECT_GT(received, 0);
  EXPECT_LT(received, 5000);
}

TEST(ServiceNotifier, WatchdogInterval) {
  const pid_t self = 4321;
  const struct {
    const char* usec;
    const char* pid;
    std::int64_t interval_ms;
  } cases[] = {
      {"60000000", nullptr, 60000},
      {"60000000", "4321", 60000},
      // Rounded down: a ping early does no harm, one late ends the service.
      {"60000999", nullptr, 60000},
      {"1500", nullptr, 1},
      {"1", nullptr, 1},
      {"60000000", "4322", 0},  // meant for another process
      {"60000000", "", 0},
      {"60000000", "abc", 0},
      {nullptr, nullptr, 0},
      {"", nullptr, 0},
      {"0", nullptr, 0},
      {"-5", nullptr, 0},
      {" 5000", nullptr, 0},
      {"5000us", nullptr, 0},
      {"99999999999999999999999", nullptr, 0},
  };
  ManagerSocket manager(false);
  ASSERT_TRUE(manager.bound());
  for (const auto& c : cases) {
    const ServiceNotifier notifier(
        {.notify_socket = manager.name().c_str(), .watchdog_usec = c.usec, .watchdog_pid = c.pid},
        self);
    EXPECT_EQ(c.interval_ms, notifier.watchdog_interval_ms())
        << (c.usec ? c.usec : "(unset)") << " pid " << (c.pid ? c.pid : "(unset)");
  }
}

TEST(ServiceNotifier, EnvironmentRead) {
  setenv("NOTIFY_SOCKET", "@bv-test", 1);
  setenv("WATCHDOG_USEC", "20000000", 1);
  unsetenv("WATCHDOG_PID");
  NotifyEnvironment environment = read_notify_environment();
  EXPECT_STREQ("@bv-test", environment.notify_socket);
  EXPECT_STREQ("20000000", environment.watchdog_usec);
  EXPECT_EQ(nullptr, environment.watchdog_pid);
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
  environment = read_notify_environment();
  EXPECT_EQ(nullptr, environment.notify_socket);
  EXPECT_EQ(nullptr, environment.watchdog_usec);
}

}  // namespace
}  // namespace bv::test
