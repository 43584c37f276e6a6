/*
 * Receives datagrams on a bound UDP socket and passes them on as a byte stream. One datagram at a
 * time is held in a member buffer, with an offset marking how much the caller has taken; the
 * socket is read again only when the offset reaches the length. Opening must succeed before any
 * read.
 */
#include "input/udp_input.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input/wait_readable.h"
#include "net/name_lookup.h"
#include "net/socket_address.h"
#include "net/tcp_socket.h"

namespace bv {

UdpInput::~UdpInput() {
  if (fd_ >= 0) ::close(fd_);
}

int UdpInput::open(const char* host, int port) {
  SocketAddress local;
  if (const int error = look_up_now(host, port, local); error != 0) return error;
  // The socket takes its family from the resolved address, so that bind is given an address of the
  // matching kind.
  const int fd = ::socket(local.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  if (::bind(fd, local.get(), local.length) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  fd_ = fd;
  return 0;
}

int UdpInput::bound_port() const {
  SocketAddress local;
  // getsockname reads this length as the room available and replaces it with the size of the
  // address.
  local.length = sizeof local.storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local.storage), &local.length) != 0) return 0;
  return socket_port(local);
}

ReadResult UdpInput::read_bytes(char* buffer, int capacity) {
  if (datagram_offset_ >= datagram_length_) {
    const int ready = wait_readable(fd_);
    if (ready == 0) return {ReadStatus::silent, 0, 0};
    if (ready < 0) return {ReadStatus::failed, 0, errno};
    // Asking for the whole buffer matters, since recv discards whatever part of a datagram does
    // not fit.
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
  const int count = left < capacity ? left : capacity;
  std::memcpy(buffer, datagram_ + datagram_offset_, static_cast<std::size_t>(count));
  // A small capacity leaves the rest for the next call, which returns it without polling.
  datagram_offset_ += count;
  return {ReadStatus::bytes, count, 0};
}

}  // namespace bv
