#include "runtime/main_loop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "input/serial_port.h"
#include "support/fake_clock.h"
#include "upload/upload_schedule.h"
#include "vessels/test_vessel.h"
#include "vessels/vessels.h"

namespace bv::test {
namespace {

// One scripted read: what it returns and how long it takes on the fake clock.
struct ScriptedRead {
  ReadStatus status = ReadStatus::silent;
  std::string bytes;
  std::int64_t takes_ms = kReadTickMs;
  // Seconds the wall clock is set by while the read waits.
  int wall_step = 0;
};

// Plays its script, then behaves like a silent line: nothing, after a second.
class ScriptedSource final : public ByteSource {
 public:
  explicit ScriptedSource(FakeClock& clock) : clock_(clock) {}
  ReadResult read_bytes(char* buffer, int capacity) override {
    capacities.push_back(capacity);
    ScriptedRead next;
    if (!script.empty()) {
      next = script.front();
      script.pop_front();
    }
    clock_.advance_ms(next.takes_ms);
    clock_.set_wall(clock_.now() + next.wall_step);
    if (next.status != ReadStatus::bytes) return {next.status, 0, 0};
    const int n = static_cast<int>(next.bytes.size()) < capacity
                      ? static_cast<int>(next.bytes.size())
                      : capacity;
    std::memcpy(buffer, next.bytes.data(), static_cast<std::size_t>(n));
    return {ReadStatus::bytes, n, 0};
  }

  std::deque<ScriptedRead> script;
  std::vector<int> capacities;

 private:
  FakeClock& clock_;
};

class RecordingSink final : public ByteSink {
 public:
  void feed_byte(char c) override { received.push_back(c); }
  std::string received;
};

// Notes when each cycle ran and what row 0 looked like; may take time itself.
class RecordingUpload final : public UploadCycle {
 public:
  RecordingUpload(FakeClock& clock, const VesselRows& table) : clock_(clock), table_(table) {}
  // Notes the times and row 0 first and moves the clock afterwards. The records thus show the
  // start of the cycle, while the loop finds the clock at its end when the call returns.
  void start_upload_cycle() override {
    started_ms.push_back(clock_.monotonic_ms());
    wall_at_start.push_back(clock_.now());
    row0_last_heard.push_back(table_[0].last_heard);
    clock_.advance_ms(takes_ms);
  }
  std::int64_t takes_ms = 0;
  std::vector<std::int64_t> started_ms;
  std::vector<std::time_t> wall_at_start;
  std::vector<std::int32_t> row0_last_heard;

 private:
  FakeClock& clock_;
  const VesselRows& table_;
};

// A loop with an upload on it, wired as the station wires one: the schedule
// its first timer, the first cycle due a minute after it is built, the cycle
// among the sockets watched.
struct UploadingLoop {
  UploadingLoop(ByteSource& source, ByteSink& sink, UploadCycle& upload, Clock& clock)
      : schedule(upload, clock, clock.monotonic_ms()), loop(source, sink, clock) {
    loop.add_timer(schedule, schedule.next_due_ms());
    loop.watch_sockets(upload);
  }
  UploadSchedule schedule;
  MainLoop loop;
};

class MainLoopTest : public ::testing::Test {
 protected:
  FakeClock clock;
  ScriptedSource source{clock};
  RecordingSink sink;
  Vessels vessels{clock};
  VesselRows& table = vessels.VesselTable;
  RecordingUpload upload{clock, table};
  // Built last: the upload interval starts at construction.
  UploadingLoop wired{source, sink, upload, clock};
  MainLoop& loop = wired.loop;
  // Taken right after the loop is built, with no read in between to move the clock, so it equals
  // the start of the first upload interval.
  const std::int64_t start_ms = clock.monotonic_ms();

  void steps(int n) {
    for (int i = 0; i < n; ++i) loop.step();
  }
};

TEST_F(MainLoopTest, BytesReachTheSinkInOrderAcrossReads) {
  // Exactly one full read, so the largest block passes through between shorter ones.
  const std::string full(kReadCapacity, 'x');
  source.script = {
      {ReadStatus::bytes, "!AIVDM,1,1,,A,", 10},
      {ReadStatus::silent, "", kReadTickMs},
      {ReadStatus::bytes, std::string("pay\0load", 8), 10},
      {ReadStatus::failed, "", 0},
      {ReadStatus::bytes, full, 10},
      {ReadStatus::bytes, ",0*5C\r\n", 10},
  };
  steps(6);
  // The silent and the failed read add nothing and lose nothing. The length 8 keeps the zero byte
  // in "pay\0load"; without it the string would end after "pay", and a loop that stopped at zero
  // bytes would go unnoticed.
  EXPECT_EQ("!AIVDM,1,1,,A," + std::string("pay\0load", 8) + full + ",0*5C\r\n", sink.received);
  EXPECT_EQ(std::vector<int>(6, kReadCapacity), source.capacities);
}

// A source may ask for reads larger than the port's, up to kLargestRead.
TEST(MainLoopReadSize, FollowsTheSourcesLargestReadWithinBounds) {
  class SizedSource final : public ByteSource {
   public:
    explicit SizedSource(int largest) : largest_(largest) {}
    ReadResult read_bytes(char* buffer, int capacity) override {
      asked = capacity;
      std::memset(buffer, 'x', static_cast<std::size_t>(capacity));  // the whole buffer is there
      return {ReadStatus::bytes, capacity, 0};
    }
    int largest_read() const override { return largest_; }
    int asked = 0;

   private:
    int largest_;
  };
  const struct {
    int largest;
    int asked;
  } cases[] = {{0, kReadCapacity},      {100, kReadCapacity},          {1000, 1000},
               {kLargestRead, kLargestRead}, {kLargestRead + 1, kLargestRead}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.largest);
    FakeClock clock;
    SizedSource source(c.largest);
    RecordingSink sink;
    VesselRows table{};
    RecordingUpload upload{clock, table};
    UploadingLoop wired(source, sink, upload, clock);
    MainLoop& loop = wired.loop;
    loop.step();
    EXPECT_EQ(c.asked, source.asked);
    EXPECT_EQ(std::string(static_cast<std::size_t>(c.asked), 'x'), sink.received);
  }
}

TEST_F(MainLoopTest, UploadFallsDueSixtySecondsAfterTheLastCycleEnded) {
  upload.takes_ms = 5000;
  // After 59 silent seconds the interval is one second short of its end, so no cycle may have
  // started; the next step completes it.
  steps(59);  // each silent read takes one second
  EXPECT_TRUE(upload.started_ms.empty());
  steps(1);
  ASSERT_EQ(1u, upload.started_ms.size());
  EXPECT_EQ(start_ms + kUploadIntervalMs, upload.started_ms[0]);

  // The next interval counts from the end of the cycle, which took five seconds.
  const std::int64_t first_end_ms = upload.started_ms[0] + upload.takes_ms;
  while (upload.started_ms.size() < 2) loop.step();
  EXPECT_EQ(first_end_ms + kUploadIntervalMs, upload.started_ms[1]);
}

TEST_F(MainLoopTest, WallClockStepsDoNotMoveTheUploadTick) {
  for (std::time_t step_seconds : {-3600, -60, 3600}) {
    SCOPED_TRACE(step_seconds);
    const std::size_t cycles_before = upload.started_ms.size();
    // Each pass begins where the previous cycle ended, since this upload takes no time, so a full
    // interval lies ahead. The wall clock is then moved back an hour, back a minute or forward an
    // hour, and the cycle must still come one interval later on the monotonic clock.
    const std::int64_t interval_start_ms = clock.monotonic_ms();
    clock.set_wall(clock.now() + step_seconds);
    while (upload.started_ms.size() == cycles_before) loop.step();
    EXPECT_EQ(interval_start_ms + kUploadIntervalMs, upload.started_ms.back());
  }
}

// A step of the wall clock during a read is told once, before the bytes of
// that read are fed (their stamps are then the new clock's own).
TEST_F(MainLoopTest, WallClockStepIsToldOnceBeforeTheBytesReadAcrossIt) {
  struct StepRecorder final : ClockStepListener {
    explicit StepRecorder(const RecordingSink& sink) : sink(sink) {}
    void after_clock_step(std::int64_t seconds, std::time_t now) override {
      steps.push_back(seconds);
      walls.push_back(now);
      fed_before.push_back(sink.received.size());
    }
    const RecordingSink& sink;
    std::vector<std::int64_t> steps;
    std::vector<std::time_t> walls;
    std::vector<std::size_t> fed_before;
  } recorder{sink};
  loop.tell_clock_steps_to(recorder);
  source.script = {{ReadStatus::bytes, "a", 300},
                   {ReadStatus::bytes, "bc", 300, -3600},
                   {ReadStatus::bytes, "d", 300},
                   {ReadStatus::silent, "", 1000, 5},
                   {ReadStatus::silent, "", 1000, 1}};
  steps(4);
  const std::time_t wall_after_step = clock.now();
  steps(1);  // a second's rounding is no step
  EXPECT_EQ("abcd", sink.received);
  EXPECT_EQ((std::vector<std::int64_t>{-3600, 5}), recorder.steps);
  EXPECT_EQ((std::vector<std::size_t>{1, 4}), recorder.fed_before);
  ASSERT_EQ(2u, recorder.walls.size());
  EXPECT_EQ(wall_after_step, recorder.walls[1]);
}

TEST_F(MainLoopTest, TestModeRefreshesRowZeroWithTheWallClockBeforeEachCycle) {
  TestVesselFreshness freshness(vessels, 0, clock);
  for (int test_mode : {0, 1}) {
    SCOPED_TRACE(test_mode);
    if (test_mode == 1) wired.schedule.before_each_cycle(freshness);
    table[0].mmsi = 123456789;
    vessels.set_heard_time(0, 1000);
    table[1].mmsi = 234567890;
    vessels.set_heard_time(1, 1000);
    clock.set_wall(clock.now() - 7200);  // the stamp follows the wall clock, wherever it is
    const std::size_t cycles_before = upload.started_ms.size();
    while (upload.started_ms.size() == cycles_before) loop.step();
    const std::int32_t expected =
        test_mode == 1 ? static_cast<std::int32_t>(upload.wall_at_start.back()) : 1000;
    EXPECT_EQ(expected, upload.row0_last_heard.back());
    EXPECT_EQ(1000, table[1].last_heard);
  }
}

TEST_F(MainLoopTest, EmptyReadsWaitOutTheRestOfTheTick) {
  // The time slept is what the read left of the tick: a read that came back empty after 300 ms is
  // topped up by 700 ms, and one that took the full second by nothing. Reads with bytes get no
  // wait, however fast they were.
  const struct {
    const char* what;
    ScriptedRead read;
    std::int64_t slept_ms;
  } cases[] = {
      {"hung-up line returns at once", {ReadStatus::hung_up, "", 0}, kReadTickMs},
      {"failed read returns at once", {ReadStatus::failed, "", 0}, kReadTickMs},
      {"early empty read", {ReadStatus::silent, "", 300}, kReadTickMs - 300},
      {"a silent second", {ReadStatus::silent, "", kReadTickMs}, 0},
      {"bytes are never held back", {ReadStatus::bytes, "!", 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The clock adds up its sleeps over the whole test, so each case looks at the difference.
    const std::int64_t slept_before = clock.sleeps_ms;
    source.script = {c.read};
    const ReadStatus status = loop.step();
    EXPECT_EQ(c.read.status, status);
    EXPECT_EQ(c.slept_ms, clock.sleeps_ms - slept_before);
  }
}

TEST_F(MainLoopTest, HungUpLineStillUploadsOnceAMinuteWithoutSpinning) {
  // More entries than the 181 reads needed below, so the source does not fall back to silent
  // reads, which would take a second by themselves and hide a loop that spins.
  for (int i = 0; i < 200; ++i) source.script.push_back({ReadStatus::hung_up, "", 0});
  int reads = 0;
  while (upload.started_ms.size() < 3) {
    loop.step();
    ++reads;
  }
  // One read per second of fake time, the first at the very start.
  EXPECT_EQ(3 * kUploadIntervalMs / kReadTickMs + 1, reads);
  EXPECT_EQ(start_ms + 3 * kUploadIntervalMs, upload.started_ms.back());
}


TEST_F(MainLoopTest, EndOfInputStopsWithoutAnotherUploadOrWait) {
  source.script = {{ReadStatus::bytes, "!last\r\n", 10}, {ReadStatus::end_of_input, "", 0}};
  clock.advance_ms(kUploadIntervalMs);  // a cycle is due
  EXPECT_EQ(ReadStatus::bytes, loop.step());
  ASSERT_EQ(1u, upload.started_ms.size());
  // Makes a second cycle due just as the input ends. The end of input must win: the step returns
  // it at once, with no new cycle and no sleep.
  clock.advance_ms(kUploadIntervalMs);  // due again, but the input has ended
  const std::int64_t slept_before = clock.sleeps_ms;
  EXPECT_EQ(ReadStatus::end_of_input, loop.step());
  EXPECT_EQ(1u, upload.started_ms.size());
  EXPECT_EQ(slept_before, clock.sleeps_ms);
  EXPECT_EQ("!last\r\n", sink.received);
}

TEST_F(MainLoopTest, RunMainLoopReturnsAtTheEndOfInput) {
  // The silent read in the middle must not end the loop; it goes on until it meets end_of_input,
  // by which time the script is used up.
  source.script = {{ReadStatus::bytes, "a", 0}, {ReadStatus::silent, "", kReadTickMs},
                   {ReadStatus::bytes, "b", 0}, {ReadStatus::end_of_input, "", 0}};
  loop.run_main_loop();
  EXPECT_EQ("ab", sink.received);
  EXPECT_TRUE(source.script.empty());
}

TEST_F(MainLoopTest, UseInputSwitchesSourceAndSink) {
  ScriptedSource other(clock);
  RecordingSink other_sink;
  other.script = {{ReadStatus::bytes, "feed", 0}};
  source.script = {{ReadStatus::bytes, "port", 0}};
  loop.use_input(other, other_sink);
  loop.step();
  EXPECT_EQ("feed", other_sink.received);
  EXPECT_EQ("", sink.received);
  // The old source still holds its entry, so it was not read at all after the switch.
  EXPECT_EQ(1u, source.script.size());
}

class CountingReport final : public TimedTask {
 public:
  explicit CountingReport(FakeClock& clock) : clock_(clock) {}
  // Reads the clock itself instead of using the time it is given, so the records show when the
  // report really ran, after a long cycle too.
  void run_task(std::int64_t) override { printed_ms.push_back(clock_.monotonic_ms()); }
  std::vector<std::int64_t> printed_ms;

 private:
  FakeClock& clock_;
};

TEST_F(MainLoopTest, PeriodicReportKeepsItsCadenceAcrossLongUploads) {
  CountingReport report(clock);
  const std::int64_t interval_ms = 10 * 1000;
  const std::int64_t added_ms = clock.monotonic_ms();
  // A steady beat counts from the moment the task is added: with 10 s the first five reports come
  // at 10, 20, 30, 40 and 50 s.
  loop.every(interval_ms, report, Beat::steady);
  while (report.printed_ms.size() < 5) loop.step();
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(added_ms + static_cast<std::int64_t>(i + 1) * interval_ms, report.printed_ms[i]);
  }
  // A cycle longer than two intervals: one report after it, not three at once.
  upload.takes_ms = 25 * 1000;
  while (upload.started_ms.empty()) loop.step();
  // The cycle runs from 60 s to 85 s, past the ticks at 70 s and 80 s. One report comes at 85 s,
  // and the beat starts anew from there, so the next is due at 95 s and not at 90 s.
  const std::int64_t after_upload_ms = clock.monotonic_ms();
  const std::size_t printed = report.printed_ms.size();
  EXPECT_EQ(after_upload_ms, report.printed_ms.back());
  while (report.printed_ms.size() < printed + 1) loop.step();
  EXPECT_EQ(after_upload_ms + interval_ms, report.printed_ms.back());
}

// Notes the loop time of each run.
class NotingTask final : public TimedTask {
 public:
  void run_task(std::int64_t now_ms) override { ran_ms.push_back(now_ms); }
  std::vector<std::int64_t> ran_ms;
};

TEST_F(MainLoopTest, TimersRunOnTheirBeatAndAfterEachUpload) {
  NotingTask each_step, plain, or_upload, after_upload;
  loop.every(0, each_step);
  loop.every(25 * 1000, plain);
  // Every 25 s, and whenever a cycle has ended, counted again from then.
  Every or_upload_beat(or_upload, 25 * 1000);
  loop.add_timer(or_upload_beat, or_upload_beat.start(clock.monotonic_ms()));
  wired.schedule.after_each_cycle(or_upload_beat);
  wired.schedule.after_each_cycle(after_upload);
  upload.takes_ms = 5000;  // started at 60 s, ended at once at 65 s
  int steps_run = 0;
  while (clock.monotonic_ms() < start_ms + 100 * 1000) {
    loop.step();
    ++steps_run;
  }
  const auto at = [&](std::initializer_list<int> seconds) {
    std::vector<std::int64_t> times;
    for (int s : seconds) times.push_back(start_ms + s * 1000LL);
    return times;
  };
  EXPECT_EQ(each_step.ran_ms.size(), static_cast<std::size_t>(steps_run));
  EXPECT_EQ(plain.ran_ms, at({25, 50, 75, 100}));
  EXPECT_EQ(or_upload.ran_ms, at({25, 50, 65, 90}));
  EXPECT_EQ(after_upload.ran_ms, at({65}));
  EXPECT_EQ(upload.started_ms, at({60}));
}

// Says when it next runs: 7 s after its first run, 3 s after its second,
// then at every step.
class SelfTimedTask final : public TimerTask {
 public:
  std::int64_t run_timer(std::int64_t now_ms) override {
    ran_ms.push_back(now_ms);
    if (ran_ms.size() == 1) return now_ms + 7000;
    if (ran_ms.size() == 2) return now_ms + 3000;
    return kAtEveryStep;
  }
  std::vector<std::int64_t> ran_ms;
};

TEST_F(MainLoopTest, ATimerRunsWhenItsTaskSays) {
  SelfTimedTask task;
  loop.add_timer(task, start_ms + 2000);
  steps(15);  // silent seconds
  const std::vector<std::int64_t> expected = {start_ms + 2000,  start_ms + 9000,  start_ms + 12000,
                                              start_ms + 13000, start_ms + 14000, start_ms + 15000};
  EXPECT_EQ(expected, task.ran_ms);
}

// Lines printed while a read is fed leave a fully buffered stream by the end of
// that step, and before an upload cycle that falls due in the same step runs.
TEST(MainLoopFlushTest, LinesOfEachReadLeaveBeforeTheUploadAndByTheStepEnd) {
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_NONBLOCK));
  std::FILE* out = ::fdopen(ends[1], "w");
  ASSERT_NE(nullptr, out);
  char buffer[BUFSIZ];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  std::string received;  // everything that has come out of the pipe
  auto arrived = [&] {
    char chunk[256];
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;) {
      received.append(chunk, static_cast<std::size_t>(n));
    }
    return received;
  };

  // Prints each byte it is fed as a line of its own.
  class PrintingSink final : public ByteSink {
   public:
    explicit PrintingSink(std::FILE* out) : out_(out) {}
    void feed_byte(char c) override { std::fprintf(out_, "%c\n", c); }

   private:
    std::FILE* out_;
  } sink(out);
  class PeekingUpload final : public UploadCycle {
   public:
    explicit PeekingUpload(const std::function<std::string()>& arrived) : arrived_(arrived) {}
    void start_upload_cycle() override { seen.push_back(arrived_()); }
    std::vector<std::string> seen;

   private:
    std::function<std::string()> arrived_;
  } upload(arrived);

  FakeClock clock;
  ScriptedSource source(clock);
  UploadingLoop wired(source, sink, upload, clock);
  MainLoop& loop = wired.loop;
  loop.flush_after_each_step(out);
  wired.schedule.flush_before_each_cycle(out);
  source.script = {
      {ReadStatus::bytes, "ab", 10},
      {ReadStatus::silent, "", kReadTickMs},
      {ReadStatus::bytes, "c", kUploadIntervalMs},  // the upload falls due after this read
      {ReadStatus::bytes, "d", 10},
  };
  const std::vector<std::string> after_step = {"a\nb\n", "a\nb\n", "a\nb\nc\n", "a\nb\nc\nd\n"};
  for (const std::string& expected : after_step) {
    SCOPED_TRACE(expected);
    loop.step();
    EXPECT_EQ(expected, arrived());
  }
  EXPECT_EQ(std::vector<std::string>{"a\nb\nc\n"}, upload.seen);
  std::fclose(out);
  ::close(ends[0]);
}

// ---------------------------------------------------------------------------
// Letting bytes gather

// A line on the fake clock: a piece of piece_bytes every piece_ms, numbered
// bytes so that order and loss show. A read takes what has arrived (up to
// capacity), or waits for the next piece as a blocking read would.
class PacedLine final : public ByteSource {
 public:
  PacedLine(FakeClock& clock, int piece_bytes, std::int64_t piece_ms, int gather)
      : clock_(clock), piece_bytes_(piece_bytes), piece_ms_(piece_ms), gather_(gather),
        start_ms_(clock.monotonic_ms()) {}
  ReadResult read_bytes(char* buffer, int capacity) override {
    ++reads;
    if (arrived(clock_.monotonic_ms()) == taken_) {
      const std::int64_t next_piece = taken_ / piece_bytes_ + 1;
      clock_.advance_ms(start_ms_ + next_piece * piece_ms_ - clock_.monotonic_ms());
    }
    const std::int64_t now_ms = clock_.monotonic_ms();
    const std::int64_t waiting = arrived(now_ms) - taken_;
    const int n = waiting < capacity ? static_cast<int>(waiting) : capacity;
    for (int i = 0; i < n; ++i, ++taken_) {
      buffer[i] = static_cast<char>(taken_ % 251);
      // How long this byte lay in the line before it was read.
      const std::int64_t came_ms = start_ms_ + (taken_ / piece_bytes_ + 1) * piece_ms_;
      if (now_ms - came_ms > longest_wait_ms) longest_wait_ms = now_ms - came_ms;
    }
    return {.status = ReadStatus::bytes, .count = n, .all_taken = n < capacity};
  }
  int gather_ms() const override { return gather_; }

  int reads = 0;
  std::int64_t longest_wait_ms = 0;
  std::int64_t taken() const { return taken_; }

 private:
  std::int64_t arrived(std::int64_t now_ms) const {
    return (now_ms - start_ms_) / piece_ms_ * piece_bytes_;
  }
  FakeClock& clock_;
  int piece_bytes_;
  std::int64_t piece_ms_;
  int gather_;
  std::int64_t start_ms_;
  std::int64_t taken_ = 0;
};

TEST(MainLoopGatherTest, BusyLineIsReadOncePerGatherWithEveryByteInOrderAndNoneHeldLonger) {
  const struct {
    const char* what;
    int piece_bytes;
    std::int64_t piece_ms;
    int gather_ms;
    int most_reads;         // in 10 s
    std::int64_t held_ms;   // the longest a byte may wait to be read
  } cases[] = {
      // 3840 bytes a second in pieces of 16: 240 pieces a second.
      {"38400 baud, pieces of 16", 16, 4, kSerialGatherMs, 10 * 1000 / kSerialGatherMs + 1,
       kSerialGatherMs},
      // 23040 bytes a second: several full reads after each gather.
      {"230400 baud, pieces of 64", 64, 3, kSerialGatherMs, 10 * 1000 / kSerialGatherMs * 6,
       kSerialGatherMs + 3},
      {"no gathering: a read per piece", 16, 4, 0, 10 * 1000 / 4 + 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    PacedLine line(clock, c.piece_bytes, c.piece_ms, c.gather_ms);
    RecordingSink sink;
    VesselRows table{};
    RecordingUpload upload{clock, table};
    UploadingLoop wired(line, sink, upload, clock);
    MainLoop& loop = wired.loop;
    const std::int64_t end_ms = clock.monotonic_ms() + 10 * 1000;
    while (clock.monotonic_ms() < end_ms) loop.step();
    EXPECT_LE(line.reads, c.most_reads);
    EXPECT_LE(line.longest_wait_ms, c.held_ms);
    ASSERT_EQ(static_cast<std::int64_t>(sink.received.size()), line.taken());
    bool in_order = true;
    for (std::size_t i = 0; i < sink.received.size(); ++i) {
      in_order = in_order && sink.received[i] == static_cast<char>(i % 251);
    }
    EXPECT_TRUE(in_order);
    // Every piece that came up to the last gather was read.
    EXPECT_GE(line.taken(), (10 * 1000 - c.gather_ms - c.piece_ms) / c.piece_ms * c.piece_bytes);
  }
}

TEST_F(MainLoopTest, OnlyAReadThatTookEverythingIsFollowedByAGatherCutShortByATimer) {
  class GatheringSource final : public ByteSource {
   public:
    explicit GatheringSource(ScriptedSource& inner) : inner_(inner) {}
    ReadResult read_bytes(char* buffer, int capacity) override {
      ReadResult result = inner_.read_bytes(buffer, capacity);
      result.all_taken = result.status == ReadStatus::bytes && result.count < capacity;
      return result;
    }
    int gather_ms() const override { return 40; }

   private:
    ScriptedSource& inner_;
  } gathering(source);
  loop.use_input(gathering, sink);
  NotingTask timer;
  loop.every(1000, timer);
  const std::string full(kReadCapacity, 'x');
  const struct {
    const char* what;
    ScriptedRead read;
    std::int64_t slept_before_next_ms;
  } cases[] = {
      {"a short read", {ReadStatus::bytes, "!AIVDM", 0}, 40},
      {"a full read", {ReadStatus::bytes, full, 0}, 0},
      {"a silent second", {ReadStatus::silent, "", kReadTickMs}, 0},
      // The timer was last run 1000 ms ago: it is due 30 ms from now.
      {"a short read, the timer due sooner", {ReadStatus::bytes, ",1", 970}, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    source.script = {c.read, {ReadStatus::bytes, full, 0}};
    loop.step();
    const std::int64_t slept_before = clock.sleeps_ms;
    loop.step();
    EXPECT_EQ(c.slept_before_next_ms, clock.sleeps_ms - slept_before);
  }
}

// ---------------------------------------------------------------------------
// Waiting on sockets too

// A pipe standing in for a descriptor: readable once written to.
struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    ::close(read_end);
    ::close(write_end);
  }
  // The negation uses the result of write, because a cast to void alone does not quiet the unused
  // result warning in GCC.
  void put(const std::string& text) { (void)!::write(write_end, text.data(), text.size()); }
  int read_end = -1;
  int write_end = -1;
};

// An input with a descriptor: each read takes what the pipe holds, never waiting.
class PipeSource final : public ByteSource {
 public:
  ReadResult read_bytes(char* buffer, int capacity) override {
    ++reads;
    const ssize_t n = ::read(pipe.read_end, buffer, static_cast<std::size_t>(capacity));
    if (n <= 0) return {ReadStatus::silent, 0, 0};
    return {.status = ReadStatus::bytes, .count = static_cast<int>(n), .all_taken = n < capacity};
  }
  int wait_fd() const override { return pipe.read_end; }
  int gather_ms() const override { return gather; }
  Pipe pipe;
  int reads = 0;
  int gather = 0;
};

// Sockets the loop is to watch: one pipe, and what each poll said of it.
class PipeWatch final : public SocketWatch {
 public:
  bool watching() const override { return active; }
  int add_poll_fds(pollfd* fds, int capacity) override {
    ++asked;
    if (capacity < 1) return 0;
    fds[0] = {pipe.read_end, POLLIN, 0};
    return 1;
  }
  // Notes whether the pipe was readable, then empties it. Poll keeps reporting a descriptor as
  // long as bytes are left, so without this one byte would show up as ready in later steps too.
  void after_poll(const pollfd* fds, int count, std::int64_t) override {
    ready.push_back(count == 1 && (fds[0].revents & POLLIN) != 0);
    char drained[64];
    while (::read(pipe.read_end, drained, sizeof drained) > 0) {
    }
  }
  bool active = true;
  Pipe pipe;
  int asked = 0;
  std::vector<bool> ready;
};

// Holds no loop, because each test picks its own source and the loop takes that when it is built.
class LoopWithSocketsTest : public ::testing::Test {
 protected:
  FakeClock clock;
  VesselRows table{};
  RecordingSink sink;
  RecordingUpload upload{clock, table};
  PipeWatch watch;
};

TEST_F(LoopWithSocketsTest, NothingToWatchLeavesTheInputWaitingInItsOwnRead) {
  ScriptedSource source(clock);
  source.script = {{ReadStatus::bytes, "!AI"}, {ReadStatus::silent, "", kReadTickMs}};
  UploadingLoop wired(source, sink, upload, clock);
  MainLoop& loop = wired.loop;
  watch.active = false;
  loop.watch_sockets(watch);
  loop.step();
  loop.step();
  EXPECT_EQ(watch.asked, 0);
  EXPECT_EQ(source.capacities.size(), 2u);
  EXPECT_EQ(sink.received, "!AI");
}

TEST_F(LoopWithSocketsTest, OnePollServesTheSocketsAndReadsTheInputOnlyWhenItIsReady) {
  PipeSource source;
  UploadingLoop wired(source, sink, upload, clock);
  MainLoop& loop = wired.loop;
  loop.watch_sockets(watch);
  const struct {
    const char* input;  // nullptr: the line is quiet
    const char* socket;
    ReadStatus status;
    bool socket_ready;
    int reads;
  } kSteps[] = {
      {"!AIVDM", nullptr, ReadStatus::bytes, false, 1},
      // A socket that needs serving wakes the loop; the quiet input is not read.
      {nullptr, "x", ReadStatus::silent, true, 1},
      {",1,1", "y", ReadStatus::bytes, true, 2},
  };
  for (const auto& step : kSteps) {
    if (step.input != nullptr) source.pipe.put(step.input);
    if (step.socket != nullptr) watch.pipe.put(step.socket);
    EXPECT_EQ(loop.step(), step.status);
    EXPECT_EQ(watch.ready.back(), step.socket_ready);
    EXPECT_EQ(source.reads, step.reads);
  }
  EXPECT_EQ(sink.received, "!AIVDM,1,1");
  // The poll did the waiting: the loop never slept on top of it.
  EXPECT_EQ(clock.sleeps_ms, 0);
}

TEST_F(LoopWithSocketsTest, InputWithoutADescriptorIsReadFirstThenTheSocketsPolled) {
  ScriptedSource source(clock);
  source.script = {{ReadStatus::bytes, "!AI", 0}};
  UploadingLoop wired(source, sink, upload, clock);
  MainLoop& loop = wired.loop;
  loop.watch_sockets(watch);
  watch.pipe.put("x");
  EXPECT_EQ(loop.step(), ReadStatus::bytes);
  EXPECT_EQ(sink.received, "!AI");
  ASSERT_EQ(watch.ready.size(), 1u);
  EXPECT_TRUE(watch.ready[0]);
}

TEST_F(LoopWithSocketsTest, SocketsAreServedWhileBytesGather) {
  PipeSource source;
  source.gather = 1000;
  UploadingLoop wired(source, sink, upload, clock);
  MainLoop& loop = wired.loop;
  loop.watch_sockets(watch);
  source.pipe.put("!AI");
  EXPECT_EQ(loop.step(), ReadStatus::bytes);
  // The gather's poll, on the sockets alone, ends when one needs serving;
  // then the input is read.
  source.pipe.put("VDM");
  watch.pipe.put("x");
  EXPECT_EQ(loop.step(), ReadStatus::bytes);
  ASSERT_GE(watch.ready.size(), 2u);
  EXPECT_TRUE(watch.ready[1]);
  EXPECT_EQ(source.reads, 2);
  EXPECT_EQ(sink.received, "!AIVDM");
  EXPECT_EQ(clock.sleeps_ms, 0);
}

// An upload cycle that stays in flight until its pipe says it has ended.
class PipeUpload final : public UploadCycle {
 public:
  explicit PipeUpload(FakeClock& clock) : clock_(clock) {}
  // Returns at once with the cycle still open, unlike RecordingUpload, whose cycle is over on
  // return. From here the loop has to poll the cycle's descriptor until after_poll finds it
  // readable and clears in_flight.
  void start_upload_cycle() override {
    started_ms.push_back(clock_.monotonic_ms());
    in_flight = true;
  }
  bool watching() const override { return in_flight; }
  int add_poll_fds(pollfd* fds, int capacity) override {
    if (capacity < 1) return 0;
    fds[0] = {pipe.read_end, POLLIN, 0};
    return 1;
  }
  void after_poll(const pollfd* fds, int count, std::int64_t) override {
    ++served;
    if (count == 1 && (fds[0].revents & POLLIN) != 0) in_flight = false;
  }
  bool in_flight = false;
  int served = 0;
  std::vector<std::int64_t> started_ms;
  Pipe pipe;

 private:
  FakeClock& clock_;
};

TEST_F(LoopWithSocketsTest, UploadInFlightRunsBesideReadingAndTheNextIsDueAMinuteAfterItEnds) {
  PipeSource source;
  PipeUpload cycle(clock);
  UploadingLoop wired(source, sink, cycle, clock);
  MainLoop& loop = wired.loop;
  const std::int64_t built_ms = clock.monotonic_ms();
  struct Step {
    std::int64_t at_s;  // since the loop was built
    const char* input;
    bool cycle_ends;
    std::size_t cycles_started;
    bool in_flight;
  };
  const Step kSteps[] = {
      {59, "!A", false, 0, false},
      {60, "IV", false, 1, true},  // due: started, and reading goes on
      {62, "DM", false, 1, true},
      {65, ",1", true, 1, false},  // ended here: the next is due at 125 s
      {124, ",1", false, 1, false},
      {125, ",,", false, 2, true},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.at_s);
    clock.advance_ms(built_ms + step.at_s * 1000 - clock.monotonic_ms());
    source.pipe.put(step.input);
    if (step.cycle_ends) cycle.pipe.put("x");
    EXPECT_EQ(loop.step(), ReadStatus::bytes);
    EXPECT_EQ(cycle.started_ms.size(), step.cycles_started);
    EXPECT_EQ(cycle.in_flight, step.in_flight);
  }
  EXPECT_EQ(sink.received, "!AIVDM,1,1,,");
  EXPECT_EQ(cycle.started_ms[1] - cycle.started_ms[0], 65000);
  EXPECT_GT(cycle.served, 0);
}


TEST_F(LoopWithSocketsTest, EndOfInputSeesTheCycleInFlightToItsEnd) {
  ScriptedSource source(clock);
  PipeUpload cycle(clock);
  UploadingLoop wired(source, sink, cycle, clock);
  MainLoop& loop = wired.loop;
  clock.advance_ms(kUploadIntervalMs);
  source.script = {{ReadStatus::bytes, "!AIVDM", 0}, {ReadStatus::end_of_input, "", 0}};
  cycle.pipe.put("x");  // the reply that ends it is there already
  NotingTask after_upload;
  wired.schedule.after_each_cycle(after_upload);
  loop.run_main_loop();
  ASSERT_EQ(cycle.started_ms.size(), 1u);
  EXPECT_EQ(after_upload.ran_ms.size(), 1u);  // the cycle's end is told as in any step
  EXPECT_FALSE(cycle.in_flight);
  EXPECT_GT(cycle.served, 0);
  EXPECT_EQ(sink.received, "!AIVDM");
}

}  // namespace
}  // namespace bv::test
