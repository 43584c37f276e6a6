// Plays a recording's lines as UDP datagrams, one line each, evenly paced,
// the same datagram to every port given on 127.0.0.1: the hub benchmark's
// feed (scripts/bench_hub.sh), so the station and the floor reader get the
// very same traffic.
//
//   bv_udp_replay FILE --rate=LINES_PER_SECOND --duration=SECONDS PORT...
//
// The file is played round again when it runs out. Every millisecond the
// lines then due go out. At the end it prints "sent N" (datagrams to each
// port) on standard error. Exit status: 0, 1 when FILE cannot be read, 2 for
// bad arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool read_lines(const char* path, std::vector<std::string>& lines) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return false;
  char line[4096];
  while (std::fgets(line, sizeof line, in) != nullptr) lines.emplace_back(line);
  std::fclose(in);
  return !lines.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  double rate = 0;
  double duration = 0;
  std::vector<sockaddr_in> ports;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--rate=", 7) == 0) {
      rate = std::atof(a + 7);
    } else if (std::strncmp(a, "--duration=", 11) == 0) {
      duration = std::atof(a + 11);
    } else if (file == nullptr) {
      file = a;
    } else {
      const int port = std::atoi(a);
      if (port <= 0 || port > 65535) file = nullptr;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(port));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ports.push_back(to);
    }
  }
  if (file == nullptr || rate <= 0 || duration <= 0 || ports.empty()) {
    std::fprintf(stderr, "usage: %s FILE --rate=LINES_PER_SECOND --duration=SECONDS PORT...\n",
                 argv[0]);
    return 2;
  }
  std::vector<std::string> lines;
  if (!read_lines(file, lines)) {
    std::perror(file);
    return 1;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int big = 4 * 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  const std::int64_t start = now_ns();
  const std::int64_t end = start + static_cast<std::int64_t>(duration * 1e9);
  std::uint64_t sent = 0;
  std::size_t next = 0;
  timespec tick{};
  clock_gettime(CLOCK_MONOTONIC, &tick);
  for (;;) {
    const std::int64_t now = now_ns();
    if (now >= end) break;
    const auto due = static_cast<std::uint64_t>(static_cast<double>(now - start) * rate / 1e9);
    for (; sent < due; ++sent) {
      const std::string& line = lines[next];
      next = (next + 1) % lines.size();
      for (const sockaddr_in& to : ports) {
        sendto(fd, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
    }
    tick.tv_nsec += 1000000;
    if (tick.tv_nsec >= 1000000000) {
      tick.tv_nsec -= 1000000000;
      ++tick.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr);
  }
  close(fd);
  std::fprintf(stderr, "sent %llu\n", static_cast<unsigned long long>(sent));
  return 0;
}
