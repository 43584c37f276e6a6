// Arbitrary answers from a name server through the resolver and the look-up
// that takes an address from them. The resolver's sockets are stand-ins: the
// question it sends is kept, and the answer it reads back is that question's
// header and question section (so it is taken as the answer to it) followed
// by the input: its first two bytes give the header's flags and answer count,
// the rest are the records.
//
// Afterwards the look-up must have ended, and an address it took must be one
// the answer gave as an IPv4 (A) record: four bytes after a record header
// saying type A, class IN and length 4.
#include <arpa/inet.h>
#include <ares.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/name_lookup.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "name_answer_fuzz: %s\n", what);
  std::abort();
}

constexpr char kSettings[] = "/tmp/bv-name-answer-fuzz.conf";
constexpr int kHeaderBytes = 12;

struct Exchange {
  unsigned char question[512];
  std::size_t question_length = 0;
  const std::uint8_t* input = nullptr;
  std::size_t input_length = 0;
  bool answered = false;
  unsigned char answer[1024];
  std::size_t answer_length = 0;
};

ares_socket_t open_stand_in(int, int, int, void*) {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

int close_stand_in(ares_socket_t fd, void*) { return ::close(fd); }

int connect_stand_in(ares_socket_t, const sockaddr*, ares_socklen_t, void*) { return 0; }

ares_ssize_t send_to_stand_in(ares_socket_t, const iovec* parts, int count, void* user) {
  Exchange& x = *static_cast<Exchange*>(user);
  std::size_t total = 0;
  x.question_length = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t room = sizeof x.question - x.question_length;
    const std::size_t n = parts[i].iov_len < room ? parts[i].iov_len : room;
    std::memcpy(x.question + x.question_length, parts[i].iov_base, n);
    x.question_length += n;
    total += parts[i].iov_len;
  }
  return static_cast<ares_ssize_t>(total);
}

ares_ssize_t receive_from_stand_in(ares_socket_t, void* buffer, size_t length, int, sockaddr* from,
                                   ares_socklen_t* from_length, void* user) {
  Exchange& x = *static_cast<Exchange*>(user);
  if (x.answered || x.question_length < kHeaderBytes || x.input_length < 2) {
    errno = EAGAIN;
    return -1;
  }
  x.answered = true;
  // The question's id and section, so the answer is taken as its own.
  std::memcpy(x.answer, x.question, x.question_length);
  x.answer[2] = static_cast<unsigned char>(0x80 | (x.input[0] & 0x7f));
  x.answer[3] = x.input[1] & 0x8f;
  x.answer[6] = 0;
  x.answer[7] = x.input[1] >> 4;  // up to 15 answers
  std::memset(x.answer + 8, 0, 4);
  std::size_t n = x.question_length;
  const std::size_t records = x.input_length - 2;
  const std::size_t room = sizeof x.answer - n;
  std::memcpy(x.answer + n, x.input + 2, records < room ? records : room);
  n += records < room ? records : room;
  x.answer_length = n;
  if (from != nullptr && from_length != nullptr && *from_length >= sizeof(sockaddr_in)) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(53);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(from, &server, sizeof server);
    *from_length = sizeof server;
  }
  const std::size_t given = n < length ? n : length;
  std::memcpy(buffer, x.answer, given);
  return static_cast<ares_ssize_t>(given);
}

const ares_socket_functions kStandIns = {open_stand_in, close_stand_in, connect_stand_in,
                                         receive_from_stand_in, send_to_stand_in};

// Whether the address's bytes follow the header of a record of its own family
// (A with 4 bytes, AAAA with 16) somewhere in the answer.
bool given_as_a_record(const Exchange& x, const bv::SocketAddress& address) {
  const bool v6 = address.family() == AF_INET6;
  const unsigned char type_and_class[] = {0x00, static_cast<unsigned char>(v6 ? 28 : 1), 0x00, 0x01};
  const std::size_t size = v6 ? 16 : 4;
  const void* bytes = v6 ? static_cast<const void*>(
                               &reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_addr)
                         : &reinterpret_cast<const sockaddr_in&>(address.storage).sin_addr;
  for (std::size_t i = kHeaderBytes; i + 10 + size <= x.answer_length; ++i) {
    if (std::memcmp(x.answer + i, type_and_class, 4) == 0 && x.answer[i + 8] == 0 &&
        x.answer[i + 9] == size && std::memcmp(x.answer + i + 10, bytes, size) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One attempt, no search list: one question per look-up.
  std::FILE* settings = std::fopen(kSettings, "w");
  if (settings == nullptr) fail("cannot write the resolver settings");
  std::fputs("options ndots:1 attempts:1 timeout:1\n", settings);
  std::fclose(settings);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Exchange x;
  x.input = data;
  x.input_length = size;
  bv::NameLookup lookup;
  lookup.use_socket_functions(&kStandIns, &x);
  if (lookup.open("127.0.0.1:53", kSettings) != 0) fail("resolver not opened");
  const int ticket = lookup.start("collector.example.test");
  if (ticket < 0) fail("no ticket");
  for (int round = 0; round < 3; ++round) {
    pollfd fds[bv::kLookupPollFds];
    const int n = lookup.add_poll_fds(fds, bv::kLookupPollFds);
    for (int i = 0; i < n; ++i) fds[i].revents = fds[i].events & (POLLIN | POLLOUT);
    lookup.after_poll(fds, n, 0);
  }
  bv::SocketAddress address{};
  int error = 0;
  if (lookup.finished(ticket, address, error) && error == 0 && !given_as_a_record(x, address)) {
    fail("an address the answer never gave as a record of its family");
  }
  lookup.release(ticket);
  if (lookup.watching()) fail("a question let go is still out");
  return 0;
}
