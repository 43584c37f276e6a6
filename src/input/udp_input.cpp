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
  const int fd = ::socket(local.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  if (::bind(fd, local.get(), local.length) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  // Room for what gathers between reads at a high rate; the system keeps
  // this within its own limit.
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kUdpReceiveBufferBytes, sizeof kUdpReceiveBufferBytes);
  batch_.reset(new Batch);  // left uninitialised: filled by the system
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

int UdpInput::receive_batch() {
  for (int i = 0; i < kUdpBatch; ++i) {
    batch_->pieces[i] = {batch_->datagrams[i], kLargestDatagram};
    batch_->headers[i] = {};
    batch_->headers[i].msg_hdr.msg_iov = &batch_->pieces[i];
    batch_->headers[i].msg_hdr.msg_iovlen = 1;
  }
  const int n = ::recvmmsg(fd_, batch_->headers, kUdpBatch, MSG_DONTWAIT, nullptr);
  if (n < 0) return -1;
  received_ = n;
  next_ = 0;
  offset_ = 0;
  batch_was_full_ = n == kUdpBatch;
  return n;
}

ReadResult UdpInput::read_bytes(char* buffer, int capacity) {
  if (next_ >= received_) {
    // Datagrams gathered while the loop waited are there at once; only an
    // empty socket is waited on.
    if (receive_batch() < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return {ReadStatus::failed, 0, errno};
      }
      const int ready = wait_readable(fd_);
      if (ready == 0) return {ReadStatus::silent, 0, 0};
      if (ready < 0) return {ReadStatus::failed, 0, errno};
      if (receive_batch() < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
          return {ReadStatus::silent, 0, 0};
        }
        return {ReadStatus::failed, 0, errno};
      }
    }
  }
  int count = 0;
  while (count < capacity) {
    if (next_ >= received_) {
      // A full batch may have left more behind in the socket.
      if (!batch_was_full_ || receive_batch() <= 0) break;
    }
    const int length = static_cast<int>(batch_->headers[next_].msg_len);
    const int left = length - offset_;
    // Only a datagram longer than the buffer is handed out in parts.
    if (left > capacity - count && count > 0) break;
    const int taken = left < capacity - count ? left : capacity - count;
    std::memcpy(buffer + count, batch_->datagrams[next_] + offset_, static_cast<std::size_t>(taken));
    count += taken;
    offset_ += taken;
    if (offset_ >= length) {
      ++next_;
      offset_ = 0;
    }
  }
  // Empty datagrams carry nothing.
  if (count == 0) return {ReadStatus::silent, 0, 0};
  return {.status = ReadStatus::bytes,
          .count = count,
          .all_taken = next_ >= received_ && !batch_was_full_};
}

}  // namespace bv
