// The least a program can do with a receiver's line: read it and check each
// sentence's checksum. scripts/bench_line_rate.sh runs it beside the station,
// on a terminal fed the same way, as the floor of what reading a line costs.
//
//   bv_floor_reader DEVICE
//   bv_floor_reader --udp=PORT
//   bv_floor_reader --file=PATH
//
// Opens DEVICE as the station opens a serial port: raw, 8 data bits, no
// parity check, the receiver's speed (38400), reads that return after a
// second with nothing (VMIN 0, VTIME 10), input queued before it came thrown
// away. Then it reads up to 255 bytes at a time and, for each line, checks the
// checksum of a "!..." or "$..." sentence ("*hh" after the body). On SIGINT or
// SIGTERM, or when the line hangs up, it prints one line and ends:
//   "lines N good G bad B bytes X"
// (good: sentences whose checksum holds; bad: every other line). Exit status:
// 0, 1 when DEVICE cannot be opened, 2 for bad arguments.
//
// With --udp=PORT it is the floor of a UDP feed instead (scripts/bench_hub.sh):
// it binds 127.0.0.1:PORT (0: one the system picks, told on standard error as
// "port N"), takes one datagram per blocking recv and checks its lines alike.
//
// With --file=PATH ("-": standard input) it is the floor of reading a
// recording flat out (scripts/bench_vs_gpsdecode.sh): reads of up to 255
// bytes, as the station reads a file, until the end of the file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ais/nmea_fields.h"
#include "input/serial_port.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void on_stop_signal(int) { g_stop = 1; }

constexpr int kReadCapacity = 255;
constexpr std::size_t kLongestLine = 127;

struct Counts {
  std::uint64_t lines = 0;
  std::uint64_t good = 0;
  std::uint64_t bad = 0;
  std::uint64_t bytes = 0;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A sentence: '!' or '$', the body, '*', two hexadecimal digits, an optional
// carriage return; the digits are the exclusive OR of the body's bytes.
bool checksum_holds(const char* line, std::size_t length) {
  if (length > 0 && line[length - 1] == '\r') --length;
  if (length < 4 || (line[0] != '!' && line[0] != '$') || line[length - 3] != '*') return false;
  const int high = hex_value(line[length - 2]);
  const int low = hex_value(line[length - 1]);
  if (high < 0 || low < 0) return false;
  return bv::nmea_checksum(line + 1, static_cast<int>(length - 4)) ==
         static_cast<unsigned>(high * 16 + low);
}

int open_line(const char* path) {
  // O_NONBLOCK so that a line without carrier does not hold the open; reads
  // block again once CLOCAL is set.
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  // The very settings the station applies.
  const termios settings = bv::make_port_settings(B38400);
  tcflush(fd, TCIFLUSH);
  tcsetattr(fd, TCSANOW, &settings);
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool hung_up(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
         (p.revents & POLLIN) == 0;
}

// The line being put together, across reads.
struct LineChecker {
  Counts counts;
  char line[kLongestLine + 1];
  std::size_t length = 0;
  bool overlong = false;

  void take(const char* buffer, ssize_t n) {
    counts.bytes += static_cast<std::uint64_t>(n);
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c != '\n') {
        if (length < kLongestLine) {
          line[length++] = c;
        } else {
          overlong = true;
        }
        continue;
      }
      ++counts.lines;
      if (!overlong && checksum_holds(line, length)) {
        ++counts.good;
      } else {
        ++counts.bad;
      }
      length = 0;
      overlong = false;
    }
  }
};

int open_udp(const char* port_text) {
  char* end = nullptr;
  const long port = std::strtol(port_text, &end, 10);
  if (end == port_text || *end != '\0' || port < 0 || port > 65535) return -2;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    close(fd);
    return -1;
  }
  std::fprintf(stderr, "port %d\n", ntohs(local.sin_port));
  std::fflush(stderr);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const char* udp_port = nullptr;
  const char* file_path = nullptr;
  if (argc == 2 && std::strncmp(argv[1], "--udp=", 6) == 0) udp_port = argv[1] + 6;
  if (argc == 2 && std::strncmp(argv[1], "--file=", 7) == 0) file_path = argv[1] + 7;
  if (argc != 2 ||
      (udp_port == nullptr && file_path == nullptr && std::strncmp(argv[1], "--", 2) == 0)) {
    std::fprintf(stderr, "usage: %s DEVICE | --udp=PORT | --file=PATH\n", argv[0]);
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;  // no SA_RESTART: a signal ends the read
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  const int fd = udp_port != nullptr    ? open_udp(udp_port)
                 : file_path == nullptr  ? open_line(argv[1])
                 : std::strcmp(file_path, "-") == 0 ? 0
                                                    : open(file_path, O_RDONLY | O_CLOEXEC);
  if (fd == -2) {
    std::fprintf(stderr, "%s: not a port number\n", udp_port);
    return 2;
  }
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  LineChecker checker;
  static char datagram[65536];
  char buffer[kReadCapacity];
  while (g_stop == 0) {
    const ssize_t n = udp_port != nullptr ? recv(fd, datagram, sizeof datagram, 0)
                                          : read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) {
      if (udp_port != nullptr) continue;  // an empty datagram
      if (file_path != nullptr) break;    // the end of the recording
      if (hung_up(fd)) break;
      continue;  // a quiet second
    }
    checker.take(udp_port != nullptr ? datagram : buffer, n);
  }
  close(fd);
  const Counts& counts = checker.counts;
  std::printf("lines %llu good %llu bad %llu bytes %llu\n",
              static_cast<unsigned long long>(counts.lines),
              static_cast<unsigned long long>(counts.good),
              static_cast<unsigned long long>(counts.bad),
              static_cast<unsigned long long>(counts.bytes));
  return 0;
}
