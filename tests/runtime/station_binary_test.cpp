// The real program, run as a child process: exit statuses, start-up messages,
// and its behaviour on a pseudo-terminal standing in for the receiver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/station_identity.h"
#include "support/pseudo_terminal.h"

extern char** environ;

namespace bv::test {
namespace {

// Fixed login names for the child, so its serial can be computed here.
constexpr const char* kUsername = "harbour";
constexpr const char* kLogname = "watch";

// Guards against a hung child; never a measure of speed.
constexpr auto kPatience = std::chrono::seconds(20);

class Child {
 public:
  explicit Child(const std::vector<std::string>& options) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return;
    std::vector<std::string> args{BV_BINARY};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> env{std::string("USERNAME=") + kUsername,
                                 std::string("LOGNAME=") + kLogname};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "USERNAME=", 9) != 0 && std::strncmp(*e, "LOGNAME=", 8) != 0) {
        env.emplace_back(*e);
      }
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
      dup2(out_pipe[1], STDOUT_FILENO);
      dup2(err_pipe[1], STDERR_FILENO);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
  }

  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Collects output until stdout holds needle, both streams close, or patience runs out.
  bool read_until(const std::string& needle) { return read_until(out_, needle); }
  // The same for stderr.
  bool read_err_until(const std::string& needle) { return read_until(err_, needle); }

  // Collects everything and returns the exit status, or -1 if the child did not end.
  int wait_for_exit() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (pump(100)) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
    }
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

  bool still_running() {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }

  // User plus system CPU time in clock ticks, from /proc/PID/stat.
  long cpu_ticks() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close_paren = line.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::istringstream fields(line.substr(close_paren + 2));
    std::vector<std::string> f;
    for (std::string word; fields >> word;) f.push_back(word);
    // After the name: state is field 3 of the line, utime 14 and stime 15.
    return f.size() > 12 ? std::stol(f[11]) + std::stol(f[12]) : -1;
  }

 private:
  bool read_until(const std::string& text, const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (text.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !pump(100)) return false;
    }
    return true;
  }
  // Reads whatever is waiting; false once both streams have closed.
  bool pump(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return false;
    drain(fds[0], out_fd_, out_);
    drain(fds[1], err_fd_, err_);
    return out_fd_ >= 0 || err_fd_ >= 0;
  }
  static void drain(const pollfd& p, int& fd, std::string& text) {
    if (fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else {
      close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool exited_ = false;
  std::string out_;
  std::string err_;
};

const std::string kBanner = "Brinevane uploader vsn 2.3 for Linux\n";

// The start-up report the child prints: its identity computed here from the
// same inputs.
std::string startup_report(const std::string& device, int com, int baud, char extra) {
  unsigned char machine[kMachineTextCapacity];
  const std::size_t n = read_machine_bytes("/proc/cpuinfo", machine);
  const StationIdentity id =
      derive_station_identity(std::span<const unsigned char>(machine, n), kUsername, kLogname);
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
      {{"-b57600", "-c3"}, baud},
      {{"-v", "-b1200"}, kBanner + baud},
      {{"-vvvv", "-c0"}, kBanner + comms},
      {{"-p10.0.0.7", "-c0"}, "\nIP 10.0.0.7\n\nIP = 10 - 0 - 0 - 7\n" + comms},
      {{"-v", "--upload-timeout=0"}, "Upload time-out invalid in the command line.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Child child(c.args);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(2, child.wait_for_exit());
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
      // The lock file is named after the device given instead.
      {{"--device=/dev/ttyS56", "-v"}, kBanner + startup_report("/dev/ttyS56", 1, 38400, '0') +
                                           in_use},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Child child(c.args);
    ASSERT_TRUE(child.started());
    const int status = child.wait_for_exit();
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
    Child child(c.args);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(255, child.wait_for_exit());
    EXPECT_EQ(c.out, child.out());
    EXPECT_EQ(c.err, child.err());
  }
}

TEST(StationBinary, RunsOnATerminalAndRestsWhenItHangsUp) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  DeviceLink device(pty.slave_path());
  const std::string& slave = device.path();

  Child child({"--device=" + slave, "-v"});
  ASSERT_TRUE(child.started());
  // Standard output is a pipe here: these lines arrive only if it is line-buffered.
  ASSERT_TRUE(child.read_until("Serial port opened OK.\n----\n")) << child.out() << child.err();
  EXPECT_EQ(kBanner + startup_report(slave, 1, 38400, '0') + "Serial port opened OK.\n----\n",
            child.out());
  const std::string junk = "not a sentence\r\n";
  ASSERT_TRUE(pty.send(junk));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(child.still_running());

  ASSERT_TRUE(device.unplug());
  pty.close_master();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = child.cpu_ticks();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long after = child.cpu_ticks();
  ASSERT_GE(before, 0);
  EXPECT_TRUE(child.still_running());
  // A loop spinning on a dead line would burn about 3 s (300 ticks) here.
  EXPECT_LT(after - before, sysconf(_SC_CLK_TCK) / 4) << "CPU ticks in 3 s after hang-up";
  // The loss is reported once, in the perror form with the device's name.
  ASSERT_TRUE(child.read_err_until("\n")) << child.err();
  EXPECT_TRUE(child.err() == slave + ": device hung up\n" ||
              child.err() == slave + ": " + std::strerror(EIO) + "\n")
      << child.err();
}

}  // namespace
}  // namespace bv::test
