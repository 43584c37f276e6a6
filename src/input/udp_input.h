#pragma once
// Datagrams on a UDP port, chosen with "--input=udp://[ADDR:]PORT".
#include <sys/socket.h>
#include <sys/uio.h>

#include <memory>

#include "input/byte_source.h"

namespace bv {

// Datagrams taken from the socket in one system call.
inline constexpr int kUdpBatch = 32;
// The largest datagram UDP carries, so none is cut short.
inline constexpr int kLargestDatagram = 65536;
// How long datagrams are let gather between reads. At 20,000 a second 5 ms
// brings 100: some 83 kB as the system counts them (about 832 bytes for a
// sentence's datagram), a fifth of the 416 kB a receive buffer may have by
// default (twice net.core.rmem_max), which the size asked for below reaches.
inline constexpr int kUdpGatherMs = 5;
inline constexpr int kUdpReceiveBufferBytes = 4 * 1024 * 1024;

// Datagrams on a UDP port, one or more lines in each.
class UdpInput final : public ByteSource {
 public:
  UdpInput() = default;
  ~UdpInput() override;
  UdpInput(const UdpInput&) = delete;
  UdpInput& operator=(const UdpInput&) = delete;

  // Binds host (a name or dotted address) and port: 0, or the error number.
  int open(const char* host, int port);
  // Hands out the datagrams in order, as many whole ones as the buffer takes
  // (a longer one across as many reads as its length needs), taking them
  // from the socket a batch at a time.
  ReadResult read_bytes(char* buffer, int capacity) override;
  int largest_read() const override { return kLargestRead; }
  // While datagrams are still held, the next read returns at once.
  int wait_fd() const override { return next_ < received_ ? -1 : fd_; }
  int gather_ms() const override { return kUdpGatherMs; }
  // The port actually bound (for a port of 0, the one the system chose).
  int bound_port() const;

 private:
  // Takes what the socket holds, without waiting: the count, or -1 with errno.
  int receive_batch();

  int fd_ = -1;
  // Made once at opening; pages of it are only touched as datagrams fill them.
  struct Batch {
    char datagrams[kUdpBatch][kLargestDatagram];
    mmsghdr headers[kUdpBatch];
    iovec pieces[kUdpBatch];
  };
  std::unique_ptr<Batch> batch_;
  int received_ = 0;  // datagrams in the batch
  int next_ = 0;      // the next to hand out
  int offset_ = 0;    // bytes of it handed out already
  // The last batch took every slot: the socket may hold more.
  bool batch_was_full_ = false;
};

}  // namespace bv
