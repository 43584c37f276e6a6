#pragma once
// The start of the byte path: where the main loop feeds what the input read.

namespace bv {

// Takes the received byte stream one byte at a time, in arrival order.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void feed_byte(char c) = 0;
  // The bytes of one read, in order, as though each were fed in turn; a
  // stage may take them as one run.
  virtual void feed_bytes(const char* bytes, int count) {
    for (int i = 0; i < count; ++i) feed_byte(bytes[i]);
  }
  // The input was lost and has been reopened: the line in progress will never
  // be finished, and the next byte begins a new one.
  virtual void start_new_stream() {}
};

}  // namespace bv
