// Plays a recording of receiver output into a pseudo-terminal, so the station
// can read it as it would read a receiver on a serial port.
//
//   bv_pty_replay FILE [--link=PATH] [--rate=LINES_PER_SECOND | --span=SECONDS]
//                 [--wait] [--loop] [--duration=SECONDS]
//
// The first line printed is "pty SLAVE_PATH": the terminal the station opens
// (--device=SLAVE_PATH). --link=PATH also makes PATH a symbolic link to it, and
// removes the link again at the end. Lines go out evenly paced: --rate lines
// per second (4 if neither is given), or spread over --span seconds, which
// replays a recording made for that length at its own pace. --wait holds the
// first line back until a reader has opened the terminal and set it up (a
// receiver sends whether or not anyone listens, but a demo or test wants all of
// it). At the end of the file --loop starts again; otherwise the tool waits
// until the reader has taken everything and ends. --duration ends it after that
// many seconds from its start, whatever it was doing. SIGINT and SIGTERM end it
// cleanly. Exit status: 0, or 1 when the terminal or link cannot be made, 2 for
// bad arguments.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

struct Arguments {
  const char* file = nullptr;
  const char* link = nullptr;
  double rate = 4.0;    // lines per second
  double span_s = 0.0;  // > 0: the rate follows from the line count
  bool wait = false;
  bool loop = false;
  double duration_s = 0.0;  // 0: no limit
};

bool read_positive(const char* text, double& out) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(value > 0) || value > 1e7) return false;
  out = value;
  return true;
}

bool parse(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = std::strchr(argv[i], '=');
    value = value != nullptr ? value + 1 : "";
    if (a.rfind("--link=", 0) == 0 && *value != '\0') {
      args.link = value;
    } else if (a.rfind("--rate=", 0) == 0) {
      if (!read_positive(value, args.rate)) return false;
    } else if (a.rfind("--span=", 0) == 0) {
      if (!read_positive(value, args.span_s)) return false;
    } else if (a == "--wait") {
      args.wait = true;
    } else if (a == "--loop") {
      args.loop = true;
    } else if (a.rfind("--duration=", 0) == 0) {
      if (!read_positive(value, args.duration_s)) return false;
    } else if (a.rfind("--", 0) != 0 && args.file == nullptr) {
      args.file = argv[i];
    } else {
      return false;
    }
  }
  return args.file != nullptr;
}

// Each line with its own line end; a last line without one is kept as it is.
bool read_lines(const char* path, std::vector<std::string>& lines) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

double monotonic_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class Replay {
 public:
  Replay(const Arguments& args, std::vector<std::string> lines)
      : args_(args), lines_(std::move(lines)), started_s_(monotonic_s()) {}
  ~Replay() {
    remove_link();
    for (int fd : {master_, slave_}) {
      if (fd >= 0) close(fd);
    }
  }

  // The terminal, and the link to it.
  bool open_terminal() {
    char name[256] = "";
    // The slave stays open here as well: the master never sees a hang-up while
    // the reader comes and goes, and its input queue can be watched.
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
      std::perror("openpty");
      return false;
    }
    slave_path_ = name;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (args_.link != nullptr) {
      struct stat s;
      if (lstat(args_.link, &s) == 0) {
        if (!S_ISLNK(s.st_mode)) {
          std::fprintf(stderr, "%s exists and is not a symbolic link\n", args_.link);
          return false;
        }
        unlink(args_.link);
      }
      if (symlink(name, args_.link) != 0) {
        std::perror(args_.link);
        return false;
      }
      linked_ = true;
    }
    std::printf("pty %s\n", name);
    std::fflush(stdout);
    return true;
  }

  int run() {
    if (args_.wait && !wait_for_reader()) return finish();
    const double interval_s =
        args_.span_s > 0 ? args_.span_s / static_cast<double>(lines_.size()) : 1.0 / args_.rate;
    const double first_s = monotonic_s();
    for (std::size_t n = 0; !lines_.empty(); ++n) {
      const std::size_t index = n % lines_.size();
      if (n > 0 && index == 0 && !args_.loop) break;
      if (!pause_until(first_s + static_cast<double>(n) * interval_s)) return finish();
      if (!send(lines_[index])) return finish();
      ++sent_;
    }
    // Let the reader take what is still queued, then a moment more to act on it.
    while (unread_bytes() > 0) {
      if (!pause_until(monotonic_s() + 0.1)) return finish();
    }
    pause_until(monotonic_s() + 0.5);
    return finish();
  }

 private:
  // Waits until a reader has put the line into raw mode (no canonical input),
  // which it does after discarding what was queued before it came.
  bool wait_for_reader() {
    for (;;) {
      termios t{};
      if (tcgetattr(master_, &t) == 0 && (t.c_lflag & ICANON) == 0) return true;
      if (!pause_until(monotonic_s() + 0.05)) return false;
    }
  }

  // Sleeps until `when`, throwing away anything the terminal echoes back to
  // the master. False when it is time to stop instead.
  bool pause_until(double when) {
    for (;;) {
      if (stopping()) return false;
      const double now = monotonic_s();
      if (now >= when) return true;
      pollfd p{master_, POLLIN, 0};
      const int wait_ms = static_cast<int>((when - now) * 1000.0) + 1;
      if (poll(&p, 1, wait_ms > 200 ? 200 : wait_ms) > 0 && (p.revents & POLLIN) != 0) {
        char scrap[512];
        [[maybe_unused]] const ssize_t n = read(master_, scrap, sizeof scrap);
      }
    }
  }

  // Writes one line whole, waiting while the reader holds the line back.
  bool send(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
      if (stopping()) return false;
      const ssize_t n = write(master_, line.data() + done, line.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        std::perror("write");
        return false;
      } else {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
    return true;
  }

  int unread_bytes() const {
    int n = 0;
    return ioctl(slave_, FIONREAD, &n) == 0 ? n : 0;
  }

  bool stopping() const {
    return g_stop != 0 || (args_.duration_s > 0 && monotonic_s() - started_s_ >= args_.duration_s);
  }

  int finish() {
    std::fprintf(stderr, "bv_pty_replay: %llu lines sent\n",
                 static_cast<unsigned long long>(sent_));
    return 0;
  }

  void remove_link() {
    if (!linked_) return;
    char target[256] = "";
    const ssize_t n = readlink(args_.link, target, sizeof target - 1);
    // Only our own link: another replay may have taken the name since.
    if (n > 0 && slave_path_ == std::string(target, static_cast<std::size_t>(n))) {
      unlink(args_.link);
    }
    linked_ = false;
  }

  const Arguments& args_;
  std::vector<std::string> lines_;
  double started_s_;
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  bool linked_ = false;
  std::uint64_t sent_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: %s FILE [--link=PATH] [--rate=LINES_PER_SECOND | --span=SECONDS]\n"
                 "          [--wait] [--loop] [--duration=SECONDS]\n",
                 argv[0]);
    return 2;
  }
  std::vector<std::string> lines;
  if (!read_lines(args.file, lines)) {
    std::perror(args.file);
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Replay replay(args, std::move(lines));
  if (!replay.open_terminal()) return 1;
  return replay.run();
}
