/*
 * Supplies bytes to the reading loop from a file or standard input, a UDP socket or a TCP
 * connection. Every source but a regular file first polls for at most one tick, then makes one
 * read, so a quiet source returns as silent instead of blocking the caller. Opening calls return
 * nullptr on success and a message text on failure; only after a success is there a descriptor to
 * read from. The TCP source must be configured before it is reopened, since reopening uses the
 * stored host and port.
 */
#include "input/stream_inputs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/tcp_client.h"

namespace bv {

namespace {

// Waits up to the loop's tick for fd to become readable: 1 when it is, 0 after
// a quiet tick, -1 with errno on failure (EINTR counts as a quiet tick).
int wait_readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  const int polled = ::poll(&ready, 1, kSourceWaitMs);
  if (polled < 0 && errno == EINTR) return 0;
  // Poll also returns 1 for a hang-up or an error without data, and revents is not examined here;
  // the read or recv that follows reports which it was.
  return polled;
}

}  // namespace

// ---- File or standard input ----------------------------------------------------

FileInput::~FileInput() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

const char* FileInput::open(const char* path) {
  if (std::strcmp(path, "-") == 0) {
    fd_ = STDIN_FILENO;
    // Standard input belongs to the process, so the destructor must leave it open.
    owns_fd_ = false;
  } else {
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return std::strerror(errno);
    owns_fd_ = true;
  }
  struct stat status;
  // If fstat fails, the descriptor is treated as one that may block, which costs an extra poll per
  // read but keeps the wait bounded.
  may_block_ = ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode);
  return nullptr;
}

ReadResult FileInput::read_bytes(char* buffer, int capacity) {
  if (may_block_) {
    const int ready = wait_readable(fd_);
    if (ready == 0) return {ReadStatus::silent, 0, 0};
    if (ready < 0) {
      // A failure also ends the input, so the saved errno is the only thing that tells it from a
      // true end of file.
      error_number_ = errno;
      return {ReadStatus::end_of_input, 0, 0};
    }
  }
  const ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(capacity));
  if (n > 0) return {ReadStatus::bytes, static_cast<int>(n), 0};
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return {ReadStatus::silent, 0, 0};
    error_number_ = errno;
  }
  return {ReadStatus::end_of_input, 0, 0};
}

// ---- UDP ---------------------------------------------------------------------------

UdpInput::~UdpInput() {
  if (fd_ >= 0) ::close(fd_);
}

const char* UdpInput::open(const char* host, int port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  if (const int rc = resolve_ipv4(host, local.sin_addr); rc != 0) return gai_strerror(rc);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::strerror(error);
  }
  // Stored only once bind has succeeded, so a failed open leaves the member as it was.
  fd_ = fd;
  return nullptr;
}

int UdpInput::bound_port() const {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

ReadResult UdpInput::read_bytes(char* buffer, int capacity) {
  // A new datagram is received only when the held one is used up; receiving earlier would
  // overwrite the bytes not yet handed out.
  if (datagram_offset_ >= datagram_length_) {
    const int ready = wait_readable(fd_);
    if (ready == 0) return {ReadStatus::silent, 0, 0};
    if (ready < 0) return {ReadStatus::failed, 0, errno};
    // A datagram can be dropped after poll announced it, for instance on a bad checksum;
    // MSG_DONTWAIT then gives EAGAIN rather than a blocked loop.
    const ssize_t n = ::recv(fd_, datagram_, sizeof datagram_, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return {ReadStatus::silent, 0, 0};
      return {ReadStatus::failed, 0, errno};
    }
    datagram_length_ = static_cast<int>(n);
    datagram_offset_ = 0;
    if (n == 0) return {ReadStatus::silent, 0, 0};  // an empty datagram carries nothing
  }
  const int left = datagram_length_ - datagram_offset_;
  // With 300 bytes held and a capacity of 128, successive calls return 128, 128 and 44 bytes.
  const int count = left < capacity ? left : capacity;
  std::memcpy(buffer, datagram_ + datagram_offset_, static_cast<std::size_t>(count));
  datagram_offset_ += count;
  return {ReadStatus::bytes, count, 0};
}

// ---- TCP ---------------------------------------------------------------------------

TcpInput::~TcpInput() { close_input(); }

void TcpInput::configure(const char* host, int port, const char* name) {
  std::snprintf(host_, sizeof host_, "%s", host);
  port_ = port;
  std::snprintf(name_, sizeof name_, "%s", name);
}

const char* TcpInput::reopen() {
  // Drops the old connection first, so its descriptor cannot leak and a failed attempt leaves the
  // source closed.
  close_input();
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port_));
  // Resolved at every attempt, so a feed server that moves is followed.
  if (const int rc = resolve_ipv4(host_, server.sin_addr); rc != 0) return gai_strerror(rc);
  int fd = -1;
  if (const int error = open_tcp_socket(fd); error != 0) return std::strerror(error);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Measured from after the name look-up, so a slow resolver does not use up the connecting time.
  const Deadline deadline{clock_, clock_.monotonic_ms() + kFeedConnectWaitMs};
  if (const int error = connect_by(fd, server, deadline); error != 0) {
    close_socket(fd);
    return std::strerror(error);
  }
  fd_ = fd;
  return nullptr;
}

void TcpInput::close_input() {
  if (fd_ >= 0) close_socket(fd_);
  // The -1 makes a repeated close harmless, as when the destructor follows an explicit one.
  fd_ = -1;
}

ReadResult TcpInput::read_bytes(char* buffer, int capacity) {
  const int ready = wait_readable(fd_);
  if (ready == 0) return {ReadStatus::silent, 0, 0};
  if (ready < 0) return {ReadStatus::failed, 0, errno};
  const ssize_t n = ::recv(fd_, buffer, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
  if (n > 0) return {ReadStatus::bytes, static_cast<int>(n), 0};
  // On a stream, zero bytes mean the peer has closed its side, unlike a datagram of length zero.
  if (n == 0) return {ReadStatus::hung_up, 0, 0};
  if (errno == EINTR || errno == EAGAIN) return {ReadStatus::silent, 0, 0};
  return {ReadStatus::failed, 0, errno};
}

}  // namespace bv
