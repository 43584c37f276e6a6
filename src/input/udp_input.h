#pragma once
// Datagrams on a UDP port, chosen with "--input=udp://[ADDR:]PORT".
#include "input/byte_source.h"

namespace bv {

// Datagrams on a UDP port, one or more lines in each.
class UdpInput final : public ByteSource {
 public:
  UdpInput() = default;
  ~UdpInput() override;
  UdpInput(const UdpInput&) = delete;
  UdpInput& operator=(const UdpInput&) = delete;

  // Binds host (a name or dotted address) and port: 0, or the error number.
  int open(const char* host, int port);
  // Hands out a datagram across as many reads as its length needs.
  ReadResult read_bytes(char* buffer, int capacity) override;
  // While part of a datagram is still held, the next read returns at once.
  int wait_fd() const override { return datagram_offset_ < datagram_length_ ? -1 : fd_; }
  // The port actually bound (for a port of 0, the one the system chose).
  int bound_port() const;

 private:
  int fd_ = -1;
  // The largest datagram UDP carries, so none is cut short.
  char datagram_[65536];
  int datagram_length_ = 0;
  int datagram_offset_ = 0;
};

}  // namespace bv
