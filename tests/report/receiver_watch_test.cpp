#include "report/receiver_watch.h"

#include <gtest/gtest.h>

#include <string>

#include "support/captured_output.h"
#include "support/daemon_process.h"
#include "support/fake_clock.h"

namespace bv::test {
namespace {

const std::string kNoSentence =
    "/dev/ttyUSB0: bytes but no valid sentence for 2 minutes \xE2\x80\x94 check the line speed "
    "(--baud) and the receiver's output\n";
const std::string kNoData = "/dev/ttyUSB0: no data for 10 minutes\n";
const std::string kAgain = "/dev/ttyUSB0: valid sentences again\n";

class ReceiverWatchTest : public ::testing::Test {
 protected:
  // One read a second for `seconds`: garbage bytes, silence, or a valid sentence.
  enum class Line { garbage, silent, sentence };
  void run(Line line, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      now_ms += 1000;
      if (line == Line::sentence) ++stats.sentences_accepted;
      activity.after_read(line != Line::silent ? 1 : 0, now_ms);
      watch.after_read(now_ms);
    }
  }

  CapturedOutput out;
  CapturedOutput err;
  Console console{out.file(), err.file(), {}, "<3>", "<4>"};
  ReceptionStats stats;
  std::int64_t now_ms = 5000;
  FakeClock clock;
  InputActivity activity{stats, clock, now_ms};
  ReceiverWatch watch{activity, console, "/dev/ttyUSB0"};
};

TEST_F(ReceiverWatchTest, GarbageWarnsAfterTwoMinutesOnceAnHourAndClearsWithASentence) {
  run(Line::garbage, 119);
  EXPECT_EQ("", err.text());
  run(Line::garbage, 1);
  EXPECT_EQ("<4>" + kNoSentence, err.text());
  run(Line::garbage, 3599);
  EXPECT_EQ("<4>" + kNoSentence, err.text()) << "not again within the hour";
  run(Line::garbage, 1);
  EXPECT_EQ("<4>" + kNoSentence + "<4>" + kNoSentence, err.text());
  run(Line::sentence, 1);
  EXPECT_EQ("<4>" + kNoSentence + "<4>" + kNoSentence + kAgain, err.text());
  run(Line::sentence, 600);
  EXPECT_EQ(2, count_of(err.text(), kNoSentence));
  EXPECT_EQ(1, count_of(err.text(), kAgain));
  EXPECT_EQ("", out.text());
}

TEST_F(ReceiverWatchTest, SilenceWarnsAfterTenMinutes) {
  run(Line::sentence, 10);
  run(Line::silent, 599);
  EXPECT_EQ("", err.text()) << "silence is not garbage";
  run(Line::silent, 1);
  EXPECT_EQ("<4>" + kNoData, err.text());
  run(Line::silent, 3600);
  EXPECT_EQ("<4>" + kNoData + "<4>" + kNoData, err.text());
}

TEST_F(ReceiverWatchTest, AGoodReceiverIsNeverWarnedAbout) {
  for (int minute = 0; minute < 180; ++minute) {
    run(Line::sentence, 1);
    run(Line::garbage, 59);  // bad lines between good ones are normal on the air
  }
  EXPECT_EQ("", err.text());
}

TEST_F(ReceiverWatchTest, GarbageThenSilenceIsANewWarning) {
  run(Line::garbage, 120);
  run(Line::silent, 600);
  EXPECT_EQ("<4>" + kNoSentence + "<4>" + kNoData, err.text());
}

}  // namespace
}  // namespace bv::test
