#include "input/recovering_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "runtime/main_loop.h"
#include "upload/upload_schedule.h"
#include "support/captured_output.h"
#include "support/daemon_process.h"
#include "support/fake_clock.h"

namespace bv::test {
namespace {

// An input that reads what the test queues and opens when the test allows.
class FakeInput final : public ReopenableSource {
 public:
  explicit FakeInput(FakeClock& clock) : clock_(clock) {}

  ReadResult read_bytes(char* buffer, int capacity) override {
    EXPECT_TRUE(open) << "read while closed";
    if (reads.empty()) {
      clock_.advance_ms(kReadTickMs);
      return {ReadStatus::silent, 0, 0};
    }
    const ReadResult next = reads.front();
    reads.pop_front();
    if (next.status == ReadStatus::bytes) std::memset(buffer, 'x', std::min(next.count, capacity));
    return next;
  }
  int reopen() override {
    attempts_ms.push_back(clock_.monotonic_ms());
    if (opens_beside_reading) return progress = EINPROGRESS;
    if (!available) return ENOENT;
    open = true;
    return 0;
  }
  int open_progress() override {
    ++progress_asked;
    if (progress == 0) open = true;
    return progress;
  }
  void close_input() override {
    EXPECT_TRUE(open) << "closed twice";
    open = false;
  }
  const char* input_name() const override { return "/dev/ttyUSB0"; }
  const char* hang_up_text() const override { return "device hung up"; }
  const char* reopened_text() const override { return "Serial port reopened"; }

  std::deque<ReadResult> reads;
  bool open = true;
  bool available = true;
  // Openings that go on beside reading: reopen says EINPROGRESS, and
  // open_progress says how it goes (the test sets progress).
  bool opens_beside_reading = false;
  int progress = 0;
  int progress_asked = 0;
  std::vector<std::int64_t> attempts_ms;

 private:
  FakeClock& clock_;
};

class RecoveringSourceTest : public ::testing::Test {
 protected:
  RecoveringSourceTest() { source.adopt_open_input(); }

  ReadResult read() { return source.read_bytes(buffer, sizeof buffer); }
  // Reads as the main loop would: a read that returns nothing at once is
  // followed by the rest of its one-second tick.
  void tick() {
    const std::int64_t started = clock.monotonic_ms();
    if (read().status == ReadStatus::bytes) return;
    const std::int64_t spent = clock.monotonic_ms() - started;
    if (spent < kReadTickMs) clock.sleep_ms(kReadTickMs - spent);
  }

  FakeClock clock;
  CapturedOutput out;
  CapturedOutput err;
  Console console{out.file(), err.file(), {.verbose = 1}};
  FakeInput input{clock};
  RecoveringSource source{input, clock, console};
  char buffer[255];
};

TEST_F(RecoveringSourceTest, LossIsReportedOnceThenReopenedWithDoublingWaits) {
  const struct {
    const char* what;
    ReadResult loss;
    std::string report;
  } cases[] = {
      {"hang-up", {ReadStatus::hung_up, 0, 0}, "/dev/ttyUSB0: device hung up\n"},
      {"failed read", {ReadStatus::failed, 0, EIO},
       std::string("/dev/ttyUSB0: ") + std::strerror(EIO) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    err.clear();
    out.clear();
    console.err = err.file();
    console.out = out.file();
    input.attempts_ms.clear();
    // Delivering for a while: the input has settled, so its loss is news.
    input.reads = {{ReadStatus::bytes, 3, 0}, c.loss};
    EXPECT_EQ(ReadStatus::bytes, read().status);
    clock.advance_ms(kSettledMs);
    const std::int64_t lost_ms = clock.monotonic_ms();
    EXPECT_EQ(c.loss.status, read().status);
    EXPECT_FALSE(input.open);
    EXPECT_FALSE(source.is_open());

    // Gone for a little over two minutes, tick after tick.
    input.available = false;
    while (clock.monotonic_ms() - lost_ms < 125000) tick();
    EXPECT_EQ(c.report, err.text()) << "reported once, failed attempts stay quiet";
    std::vector<std::int64_t> waits;
    std::int64_t previous = lost_ms;
    for (std::int64_t at : input.attempts_ms) {
      waits.push_back(at - previous);
      previous = at;
    }
    // 1 s after the loss, then doubling to at most 30 s.
    EXPECT_EQ((std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}),
              waits);
    EXPECT_EQ("", out.text());

    // Back again: the next attempt opens it, says so, and reads go on.
    input.available = true;
    input.reads = {{ReadStatus::bytes, 5, 0}};
    const std::size_t attempts = input.attempts_ms.size();
    while (input.attempts_ms.size() == attempts) tick();
    EXPECT_TRUE(input.open);
    EXPECT_EQ("Serial port reopened: /dev/ttyUSB0\n", out.text());
    EXPECT_TRUE(input.reads.empty()) << "the first read follows the reopening at once";
  }
}

TEST_F(RecoveringSourceTest, OnlyTheFirstReadOfAReopenedInputStartsANewStream) {
  input.reads = {{ReadStatus::bytes, 2, 0}, {ReadStatus::hung_up, 0, 0}};
  EXPECT_FALSE(read().new_stream) << "opened at start-up";
  read();
  input.reads = {{ReadStatus::bytes, 4, 0}, {ReadStatus::bytes, 4, 0}};
  ReadResult first;
  while ((first = read()).status != ReadStatus::bytes) clock.sleep_ms(kReadTickMs);
  EXPECT_TRUE(first.new_stream);
  EXPECT_FALSE(read().new_stream);
}

TEST_F(RecoveringSourceTest, WaitsStartAgainAtOneSecondAfterEachRecovery) {
  input.reads = {{ReadStatus::hung_up, 0, 0}};
  read();
  input.available = false;
  for (int i = 0; i < 12; ++i) tick();  // attempts 1, 3 and 7 s after the loss; the next at 15 s
  input.available = true;
  while (!input.open) tick();
  EXPECT_EQ(4u, input.attempts_ms.size());
  const std::int64_t reopened_at = input.attempts_ms.back();

  // Back for good: bytes for a while before the next loss.
  input.attempts_ms.clear();
  input.reads = {{ReadStatus::bytes, 3, 0}};
  read();
  clock.advance_ms(kSettledMs);
  input.reads = {{ReadStatus::hung_up, 0, 0}};
  read();
  const std::int64_t lost_ms = clock.monotonic_ms();
  ASSERT_GE(lost_ms, reopened_at);
  while (!input.open) tick();
  ASSERT_EQ(1u, input.attempts_ms.size());
  EXPECT_EQ(lost_ms + kFirstRetryMs, input.attempts_ms[0]);
}

// A feed server that accepts and closes at once, or a device that opens and
// fails: it is not back, so the waits go on doubling and it is reported once
// (with the one reopening that follows), then again only after an hour.
TEST_F(RecoveringSourceTest, AnInputThatFailsAtOnceBacksOffAndIsReportedOncePerHour) {
  input.reads = {{ReadStatus::hung_up, 0, 0}};
  read();
  std::vector<std::int64_t> waits;
  std::int64_t lost_ms = clock.monotonic_ms();
  while (clock.monotonic_ms() < lost_ms + 3 * 3600 * 1000LL) {
    input.reads = {{ReadStatus::hung_up, 0, 0}};  // every reopening fails at its first read
    const std::size_t attempts = input.attempts_ms.size();
    tick();
    if (input.attempts_ms.size() != attempts && waits.size() < 7) {
      waits.push_back(input.attempts_ms.back() - (waits.empty() ? lost_ms : input.attempts_ms[attempts - 1]));
    }
  }
  EXPECT_EQ((std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}), waits);
  // Just under three hours of failing: the first loss, then one line an hour.
  EXPECT_EQ(3, count_of(err.text(), "/dev/ttyUSB0: device hung up\n")) << err.text();
  EXPECT_EQ(3, count_of(out.text(), "Serial port reopened: /dev/ttyUSB0\n")) << out.text();
}

TEST_F(RecoveringSourceTest, QuietWithoutVerbose) {
  console.flags.verbose = 0;
  input.reads = {{ReadStatus::hung_up, 0, 0}};
  read();
  while (!input.open) tick();
  EXPECT_EQ("", out.text());
  EXPECT_EQ("/dev/ttyUSB0: device hung up\n", err.text());
}

TEST_F(RecoveringSourceTest, FirstOpeningThatFailsIsReportedAndRetried) {
  FakeInput later(clock);
  later.open = false;
  later.available = false;
  RecoveringSource feed(later, clock, console);
  EXPECT_FALSE(feed.open_or_retry());
  EXPECT_EQ(std::string("/dev/ttyUSB0: ") + std::strerror(ENOENT) + "\n", err.text());
  later.available = true;
  const std::int64_t first_ms = later.attempts_ms.back();
  while (!later.open) {
    const ReadResult r = feed.read_bytes(buffer, sizeof buffer);
    EXPECT_EQ(ReadStatus::silent, r.status);
    clock.sleep_ms(kReadTickMs);
  }
  EXPECT_EQ(first_ms + kFirstRetryMs, later.attempts_ms.back());
  EXPECT_EQ("Serial port reopened: /dev/ttyUSB0\n", out.text());
}

// A feed server's connection is made beside reading: reads return at once
// while it goes on, its end decides as a synchronous opening would.
TEST_F(RecoveringSourceTest, AnOpeningBesideReadingEndsInTheReads) {
  const struct {
    const char* what;
    int outcome;
    std::string out;
    std::string err;
  } cases[] = {
      {"connected", 0, "Input opened OK.\n----\n", ""},
      {"refused", ECONNREFUSED, "", std::string("/dev/ttyUSB0: ") + std::strerror(ECONNREFUSED) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    out.clear();
    err.clear();
    console.out = out.file();
    console.err = err.file();
    FakeInput later(clock);
    later.open = false;
    later.opens_beside_reading = true;
    later.progress = EINPROGRESS;
    RecoveringSource feed(later, clock, console);
    EXPECT_FALSE(feed.open_or_retry());
    EXPECT_TRUE(feed.waiting());
    EXPECT_EQ(-1, feed.wait_fd());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ReadStatus::silent, feed.read_bytes(buffer, sizeof buffer).status);
    }
    EXPECT_EQ(1u, later.attempts_ms.size()) << "no second attempt while one goes on";
    EXPECT_EQ(3, later.progress_asked);
    EXPECT_EQ("", out.text() + err.text()) << "nothing said while it goes on";

    later.progress = c.outcome;
    later.reads = {{ReadStatus::bytes, 4, 0}};
    const ReadResult r = feed.read_bytes(buffer, sizeof buffer);
    EXPECT_EQ(c.outcome == 0 ? ReadStatus::bytes : ReadStatus::silent, r.status);
    EXPECT_FALSE(r.new_stream) << "the first opening starts no new stream";
    EXPECT_EQ(c.outcome == 0, feed.is_open());
    EXPECT_EQ(c.out, out.text());
    EXPECT_EQ(c.err, err.text());
    if (c.outcome != 0) {
      // Tried again 1 s after the failure, as after a failed first opening.
      const std::int64_t failed_ms = clock.monotonic_ms();
      later.progress = EINPROGRESS;
      while (later.attempts_ms.size() < 2) {
        feed.read_bytes(buffer, sizeof buffer);
        clock.sleep_ms(kReadTickMs);
      }
      EXPECT_EQ(failed_ms + kFirstRetryMs, later.attempts_ms.back());
      later.progress = 0;
      feed.read_bytes(buffer, sizeof buffer);
      EXPECT_TRUE(feed.is_open());
      EXPECT_EQ("Serial port reopened: /dev/ttyUSB0\n", out.text());
    }
  }
}

// The main loop keeps uploading on time while the receiver is gone.
class CountingUpload final : public UploadCycle {
 public:
  explicit CountingUpload(FakeClock& clock) : clock_(clock) {}
  void start_upload_cycle() override { started_ms.push_back(clock_.monotonic_ms()); }
  std::vector<std::int64_t> started_ms;

 private:
  FakeClock& clock_;
};

class NullSink final : public ByteSink {
 public:
  void feed_byte(char) override { ++bytes; }
  int bytes = 0;
};

TEST_F(RecoveringSourceTest, UploadsStayOnTimeWhileTheInputIsGone) {
  NullSink sink;
  CountingUpload upload(clock);
  MainLoop loop(source, sink, clock);
  UploadSchedule schedule(upload, clock, clock.monotonic_ms());
  loop.add_timer(schedule, schedule.next_due_ms());
  loop.watch_sockets(upload);
  const std::int64_t start_ms = clock.monotonic_ms();
  input.reads = {{ReadStatus::bytes, 7, 0}, {ReadStatus::hung_up, 0, 0}};
  input.available = false;
  int steps = 0;
  while (upload.started_ms.size() < 3) {
    loop.step();
    ++steps;
  }
  EXPECT_EQ(7, sink.bytes);
  for (std::size_t i = 0; i < upload.started_ms.size(); ++i) {
    EXPECT_EQ(start_ms + static_cast<std::int64_t>(i + 1) * kUploadIntervalMs,
              upload.started_ms[i]);
  }
  // One step per second of fake time, besides the read of bytes, which took
  // none: the loop never spins while it waits.
  EXPECT_LE(steps, 3 * kUploadIntervalMs / kReadTickMs + 2);
}

}  // namespace
}  // namespace bv::test
