// Plays a recording of receiver output into a pseudo-terminal, so the station
// can read it as it would read a receiver on a serial port.
//
//   bv_pty_replay FILE [--link=PATH] [--rate=LINES_PER_SECOND | --span=SECONDS |
//                  --bytes-per-second=N [--chunk=BYTES]]
//                 [--wait] [--loop] [--duration=SECONDS]
//
// The first line printed is "pty SLAVE_PATH": the terminal the station opens
// (--device=SLAVE_PATH). --link=PATH also makes PATH a symbolic link to it, and
// removes the link again at the end. Lines go out evenly paced: --rate lines
// per second (4 if no pace is given), or spread over --span seconds, which
// replays a recording made for that length at its own pace. --bytes-per-second
// paces bytes instead, as a serial line does: the file's bytes go out in
// pieces of --chunk bytes (default 16), one piece every chunk/N seconds,
// whatever the line ends; with --loop a piece runs on from the end of the file
// into its start, so every piece is whole. The summary on standard error counts
// lines sent, or bytes when bytes are paced. --wait holds the first line back
// until a reader has opened the terminal and set it up (a receiver sends
// whether or not anyone listens, but a demo or test wants all of it). At the
// end of the file --loop starts again; otherwise the tool waits until the
// reader has taken everything and ends. --duration ends it after that many
// seconds from its start, whatever it was doing. SIGINT and SIGTERM end it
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

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/argument_text.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

struct Arguments {
  const char* file = nullptr;
  const char* link = nullptr;
  double rate = 4.0;    // lines per second
  double span_s = 0.0;  // > 0: the rate follows from the line count
  int bytes_per_second = 0;  // > 0: bytes paced, not lines
  int chunk = 0;             // bytes a write when bytes are paced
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
  bool lines_paced = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* value = nullptr;
    if ((value = bv::long_option_value(a, "--link")) != nullptr && *value != '\0') {
      args.link = value;
    } else if ((value = bv::long_option_value(a, "--rate")) != nullptr) {
      if (!read_positive(value, args.rate)) return false;
      lines_paced = true;
    } else if ((value = bv::long_option_value(a, "--span")) != nullptr) {
      if (!read_positive(value, args.span_s)) return false;
      lines_paced = true;
    } else if ((value = bv::long_option_value(a, "--bytes-per-second")) != nullptr) {
      if (!bv::read_digits(value, 1, 10000000, args.bytes_per_second)) return false;
    } else if ((value = bv::long_option_value(a, "--chunk")) != nullptr) {
      if (!bv::read_digits(value, 1, 65536, args.chunk)) return false;
    } else if (std::strcmp(a, "--wait") == 0) {
      args.wait = true;
    } else if (std::strcmp(a, "--loop") == 0) {
      args.loop = true;
    } else if ((value = bv::long_option_value(a, "--duration")) != nullptr) {
      if (!read_positive(value, args.duration_s)) return false;
    } else if (std::strncmp(a, "--", 2) != 0 && args.file == nullptr) {
      args.file = a;
    } else {
      return false;
    }
  }
  // Lines or bytes, not both; a chunk only where bytes are paced.
  if (args.bytes_per_second > 0 && lines_paced) return false;
  if (args.chunk > 0 && args.bytes_per_second == 0) return false;
  if (args.bytes_per_second > 0 && args.chunk == 0) args.chunk = 16;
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
    if (args_.bytes_per_second > 0) return run_bytes();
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
    return drain();
  }

 private:
  // The file's bytes, a chunk at a time, each when its turn comes: piece n
  // goes out at n * chunk / bytes_per_second seconds from the first.
  int run_bytes() {
    std::string all;
    for (const std::string& line : lines_) all += line;
    const std::size_t chunk = static_cast<std::size_t>(args_.chunk);
    const double interval_s = static_cast<double>(chunk) / args_.bytes_per_second;
    const double first_s = monotonic_s();
    std::string piece;
    std::size_t offset = 0;
    for (std::uint64_t n = 0; !all.empty(); ++n) {
      if (offset == all.size()) {
        if (!args_.loop) break;
        offset = 0;
      }
      piece.clear();
      while (piece.size() < chunk && (offset < all.size() || args_.loop)) {
        if (offset == all.size()) offset = 0;
        const std::size_t take = std::min(chunk - piece.size(), all.size() - offset);
        piece.append(all, offset, take);
        offset += take;
      }
      if (!pause_until(first_s + static_cast<double>(n) * interval_s)) return finish();
      if (!send(piece)) return finish();
      sent_ += piece.size();
    }
    return drain();
  }

  // Lets the reader take what is still queued, then a moment more to act on it.
  int drain() {
    while (unread_bytes() > 0) {
      if (!pause_until(monotonic_s() + 0.1)) return finish();
    }
    pause_until(monotonic_s() + 0.5);
    return finish();
  }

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
    std::fprintf(stderr, "bv_pty_replay: %llu %s sent\n", static_cast<unsigned long long>(sent_),
                 args_.bytes_per_second > 0 ? "bytes" : "lines");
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
                 "usage: %s FILE [--link=PATH] [--rate=LINES_PER_SECOND | --span=SECONDS |\n"
                 "          --bytes-per-second=N [--chunk=BYTES]]\n"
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
