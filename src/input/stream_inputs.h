#pragma once
// Inputs other than the serial port, chosen with "--input": a file or standard
// input, a UDP port, and a TCP feed server. Their bytes go through the line
// filter before the assembler. Each waits at most a second for its first byte.
#include <cstdint>

#include "common/clock.h"
#include "input/byte_source.h"
#include "input/recovering_source.h"
#include "runtime/settings.h"

namespace bv {

// A file read from start to end as fast as it will go, or standard input.
class FileInput final : public ByteSource {
 public:
  FileInput() = default;
  ~FileInput() override;
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  // Opens path for reading; "-" is standard input. nullptr, or the reason.
  const char* open(const char* path);
  // end_of_input at the end, and after a failed read (see error_number()).
  ReadResult read_bytes(char* buffer, int capacity) override;
  // The errno of the read that ended the input early, 0 if none did.
  int error_number() const { return error_number_; }
  // A regular file is read in large pieces: one system call, and one flush of
  // the console lines, per 64 of the port's reads.
  int largest_read() const override { return may_block_ ? 0 : kLargestRead; }

 private:
  int fd_ = -1;
  bool owns_fd_ = false;
  // A regular file never makes a read wait; a pipe or a terminal may.
  bool may_block_ = false;
  int error_number_ = 0;
};

// Datagrams on a UDP port, one or more lines in each.
class UdpInput final : public ByteSource {
 public:
  UdpInput() = default;
  ~UdpInput() override;
  UdpInput(const UdpInput&) = delete;
  UdpInput& operator=(const UdpInput&) = delete;

  // Binds host (a name or dotted address) and port. nullptr, or the reason.
  const char* open(const char* host, int port);
  // Hands out a datagram across as many reads as its length needs.
  ReadResult read_bytes(char* buffer, int capacity) override;
  // The port actually bound (for a port of 0, the one the system chose).
  int bound_port() const;

 private:
  int fd_ = -1;
  // The largest datagram UDP carries, so none is cut short.
  char datagram_[65536];
  int datagram_length_ = 0;
  int datagram_offset_ = 0;
};

// The longest wait for a feed server to accept a connection.
inline constexpr std::int64_t kFeedConnectWaitMs = 3000;

// A TCP client of a feed server; reconnected through a RecoveringSource.
class TcpInput final : public ReopenableSource {
 public:
  explicit TcpInput(Clock& clock) : clock_(clock) {}
  ~TcpInput() override;
  TcpInput(const TcpInput&) = delete;
  TcpInput& operator=(const TcpInput&) = delete;

  // What to connect to, and the name messages give it.
  void configure(const char* host, int port, const char* name);

  ReadResult read_bytes(char* buffer, int capacity) override;
  // Resolves the host afresh and connects, waiting at most kFeedConnectWaitMs.
  const char* reopen() override;
  void close_input() override;
  const char* input_name() const override { return name_; }
  const char* hang_up_text() const override { return "connection closed by the server"; }
  const char* reopened_text() const override { return "Input reconnected"; }

 private:
  Clock& clock_;
  int fd_ = -1;
  char host_[kInputHostCapacity] = "";
  int port_ = 0;
  char name_[kInputTextCapacity] = "";
};

}  // namespace bv
