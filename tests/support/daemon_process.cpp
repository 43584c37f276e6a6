#include "support/daemon_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace bv::test {

// The login names are passed in because the child gets these in place of the test's own.
StationIdentity child_identity() {
  unsigned char machine[kMachineTextCapacity];
  const std::size_t n = read_machine_bytes("/proc/cpuinfo", machine);
  return derive_station_identity(std::span<const unsigned char>(machine, n), kChildUsername,
                                 kChildLogname);
}

DaemonProcess::DaemonProcess(const std::string& binary, const std::vector<std::string>& args) {
  int out_pipe[2];
  int err_pipe[2];
  // With O_CLOEXEC, neither this child nor one started later keeps stray pipe ends after its exec;
  // a stray write end would hold back end-of-file. The copies dup2 makes lack the flag, so the
  // child's output stays open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return;
  }
  // Everything the child needs is built before fork: only async-signal-safe
  // calls after it.
  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text{std::string("USERNAME=") + kChildUsername,
                                    std::string("LOGNAME=") + kChildLogname};
  for (char** e = environ; *e != nullptr; ++e) {
    // Inherited values are left out, since with two entries of one name it would be unclear which
    // the child sees.
    if (std::strncmp(*e, "USERNAME=", 9) != 0 && std::strncmp(*e, "LOGNAME=", 8) != 0) {
      env_text.emplace_back(*e);
    }
  }
  std::vector<char*> argv;
  // Pointers are taken only once the string vectors are complete, because growing a vector can
  // move its strings and leave the pointers dangling.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ == 0) {
    // This covers only a parent that ends after the call, hence the check of the parent's pid that
    // follows.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);  // the parent is already gone
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. The fork has succeeded by then, so started() is still true
    // and the failure shows as exit status 127.
    _exit(127);
  }
  // The parent must give up its write ends, or its reads would not see end-of-file when the child
  // ends.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (pid_ < 0) {
    close(out_fd_);
    close(err_fd_);
    out_fd_ = err_fd_ = -1;
  }
}

DaemonProcess::~DaemonProcess() {
  stop();
  for (int fd : {out_fd_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

void DaemonProcess::stop() {
  // After a failed fork pid_ is -1, and kill(-1) would signal every process the user may signal.
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  reaped_ = true;
}

bool DaemonProcess::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    // An exit with 2 gives 2; an end by SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

int DaemonProcess::wait_for_exit(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // Reading while waiting matters: a child blocked on a full pipe would not get to its exit.
    // Once both streams are closed pump returns at once, and the sleep keeps this from being a
    // busy loop.
    if (!pump(20)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // What it wrote last is still in the pipes; once they close, all is read.
  const auto drained_by = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (pump(20) && std::chrono::steady_clock::now() < drained_by) {
  }
  return status_;
}

int DaemonProcess::open_descriptors() const {
  if (pid_ <= 0 || reaped_) return -1;
  DIR* dir = opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

long DaemonProcess::cpu_ticks() const {
  if (pid_ <= 0 || reaped_) return -1;
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program name stands in parentheses and may itself hold spaces or ')', so the fields are
  // split only after the last one.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(line.substr(name_end + 2));
  std::vector<std::string> f;
  for (std::string word; fields >> word;) f.push_back(word);
  // Counted from the state (field 3 of the line): utime is field 14, stime 15.
  return f.size() > 12 ? std::stol(f[11]) + std::stol(f[12]) : -1;
}

long long DaemonProcess::bytes_read() const {
  if (pid_ <= 0 || reaped_) return -1;
  std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
  for (std::string key; io >> key;) {
    long long value = 0;
    if (!(io >> value)) break;
    if (key == "rchar:") return value;
  }
  return -1;
}

bool DaemonProcess::wait_for_out(const std::string& needle, int timeout_ms, int times) {
  return wait_for(out_, needle, timeout_ms, times);
}

bool DaemonProcess::wait_for_err(const std::string& needle, int timeout_ms, int times) {
  return wait_for(err_, needle, timeout_ms, times);
}

bool DaemonProcess::wait_for(const std::string& stream, const std::string& needle, int timeout_ms,
                             int times) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (count_of(stream, needle) < times) {
    if (std::chrono::steady_clock::now() >= deadline || !pump(50)) {
      return count_of(stream, needle) >= times;
    }
  }
  return true;
}

void DaemonProcess::collect_for(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // Sleeping when both streams are closed makes the call last its full time all the same.
    if (!pump(20)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void DaemonProcess::collect_waiting() {
  // Each pass reads at most 4 KiB a stream; 16 of them empty a full pipe.
  for (int i = 0; i < 16; ++i) pump(0);
}

bool DaemonProcess::pump(int timeout_ms) {
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  // poll skips negative descriptors, so a stream already closed can keep its place here.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return false;
  const auto drain = [](const pollfd& p, int& fd, std::string& text) {
    // A hang-up counts as readable too, because the read that returns 0 is what closes the
    // descriptor. One read for each poll keeps it from blocking.
    if (fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(fd);
      fd = -1;
    }
  };
  drain(fds[0], out_fd_, out_);
  drain(fds[1], err_fd_, err_);
  return out_fd_ >= 0 || err_fd_ >= 0;
}

int count_of(const std::string& text, const std::string& needle) {
  // An empty needle would match at the same place again and again, and the loop would not end.
  if (needle.empty()) return 0;
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

bool wait_for_raw_terminal(const std::string& path, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Opened only to look at the settings, which belong to the terminal, not to
  // a descriptor; nothing is read here.
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool raw = false;
  while (!raw && std::chrono::steady_clock::now() < deadline) {
    termios t{};
    // A failed tcgetattr counts as not yet raw and is tried again until the deadline.
    raw = tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) == 0;
    if (!raw) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(fd);
  return raw;
}

}  // namespace bv::test
