#pragma once
// The narrow interfaces through which the main loop drives the other stages.

#include <cstdint>

struct pollfd;

namespace bv {

// Told of every sentence that has passed its checks (the "!", the checksum
// and the field layout), fragments one by one as they arrive: text holds the
// sentence as received up to its checksum digits, without the line end.
class SentenceListener {
 public:
  virtual ~SentenceListener() = default;
  virtual void on_sentence(const char* text, int length) = 0;
};

// Sockets the loop waits on together with its input, so that they are served
// while the line is quiet.
class SocketWatch {
 public:
  virtual ~SocketWatch() = default;
  // Whether there is anything to watch; without it the loop reads as usual.
  virtual bool watching() const = 0;
  // Fills up to capacity poll entries; returns how many.
  virtual int add_poll_fds(struct pollfd* fds, int capacity) = 0;
  // The same entries back with their events, and the time; runs timers too.
  virtual void after_poll(const struct pollfd* fds, int count, std::int64_t now_ms) = 0;
  // How long the loop may wait before after_poll is due again, at most longest.
  virtual int wait_limit_ms(int longest) const { return longest; }
};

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

// The upload cycle, started by the main loop once a minute. It runs beside
// reading, served by the loop's poll like any socket, until it ends; watching()
// tells whether it is still in flight.
class UploadCycle : public SocketWatch {
 public:
  // Starts a cycle; one that needs no waiting has ended when this returns.
  virtual void start_upload_cycle() = 0;
  bool watching() const override { return false; }
  int add_poll_fds(struct pollfd*, int) override { return 0; }
  void after_poll(const struct pollfd*, int, std::int64_t) override {}
};

}  // namespace bv
