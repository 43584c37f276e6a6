#pragma once
// Where the main loop's bytes come from: the serial port, a network feed, a
// file, or a test's script.

namespace bv {

// The longest a read waits for its first byte, so the loop ticks each second.
inline constexpr int kSourceWaitMs = 1000;
// The most a source that never waits may be asked for in one read.
inline constexpr int kLargestRead = 64 * 255;

enum class ReadStatus {
  bytes,    // one or more bytes were read
  silent,   // nothing arrived within the port's one-second wait
  hung_up,  // the other end is gone: reads return at once with nothing
  failed,   // the read itself failed (error_number says why)
  end_of_input,  // a file or standard input has no more: the program ends
};

struct ReadResult {
  ReadStatus status = ReadStatus::silent;
  int count = 0;         // bytes placed in the buffer; 0 unless status is bytes
  int error_number = 0;  // errno of a failed read
  // The first bytes of a reopened input: whatever line was in progress when
  // it was lost will never be finished.
  bool new_stream = false;
  // The read took everything that had arrived: another now would find nothing.
  bool all_taken = false;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most capacity bytes, waiting up to about one second for the first.
  virtual ReadResult read_bytes(char* buffer, int capacity) = 0;
  // How much one read may ask for, up to kLargestRead; 0 (the default) keeps
  // the loop's usual read of at most 255 bytes.
  virtual int largest_read() const { return 0; }
  // The descriptor whose readability means the next read returns at once,
  // for a loop that waits on other sockets too; -1 when there is none or the
  // next read returns at once anyway (bytes held back, input closed).
  virtual int wait_fd() const { return -1; }
  // After a read that took everything there was, how long the loop may let
  // bytes gather before it reads again, so that it wakes once for many of the
  // line's arrivals rather than for each; 0: read again at once.
  virtual int gather_ms() const { return 0; }
};

}  // namespace bv
