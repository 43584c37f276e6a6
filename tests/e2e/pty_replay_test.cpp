// The replay tool driving the real program: a recording played into a
// pseudo-terminal that the station opens through a link, as the demo does.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"

namespace bv::test {
namespace {

constexpr char kReplay[] = BV_BIN_DIR "/bv_pty_replay";

class PtyReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/bv_replay_testXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    link_ = dir_ + "/ttyAIS";
    recording_ = dir_ + "/small.nmea";
    // Six vessels, one position report each, in the order they must come out.
    for (int i = 0; i < 6; ++i) {
      const int mmsi = 244000100 + i;
      std::string sentence =
          encode_message(encode_position_report({.mmsi = mmsi,
                                                 .nav_status = i,
                                                 .longitude = raw_position(-9.2),
                                                 .latitude = raw_position(38.7)}));
      text_ += sentence;
      char line[32];
      std::snprintf(line, sizeof line, "%09d;", mmsi);
      prefixes_.push_back(line);
    }
    std::FILE* f = std::fopen(recording_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text_.data(), 1, text_.size(), f);
    std::fclose(f);
  }
  void TearDown() override {
    unlink(link_.c_str());
    unlink(recording_.c_str());
    rmdir(dir_.c_str());
  }

  // The terminal the tool made, from its first line "pty PATH".
  static std::string slave_of(DaemonProcess& replay) {
    if (!replay.wait_for_out("\n", kStartPatienceMs)) return "";
    const std::string first = lines_of(replay.out()).front();
    return first.rfind("pty ", 0) == 0 ? first.substr(4) : "";
  }
  std::string link_target() const {
    char target[256];
    const ssize_t n = readlink(link_.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
  }
  bool link_exists() const {
    struct stat s;
    return lstat(link_.c_str(), &s) == 0;
  }

  std::string dir_, link_, recording_, text_;
  std::vector<std::string> prefixes_;
};

TEST_F(PtyReplayTest, WaitsForTheStationThenPlaysTheRecordingOnceAndTidiesUp) {
  DaemonProcess replay(kReplay, {recording_, "--link=" + link_, "--wait", "--rate=20"});
  ASSERT_TRUE(replay.started());
  const std::string slave = slave_of(replay);
  ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << replay.out() << replay.err();
  EXPECT_EQ(link_target(), slave);

  // Whatever the tool sent before the station set the line up would be lost:
  // it must hold back until then.
  const std::time_t opened = std::time(nullptr);
  DaemonProcess station(BV_BINARY, {"-v", "--device=" + link_});
  ASSERT_TRUE(station.wait_for_out("----\n", kStartPatienceMs)) << station.out() << station.err();
  ASSERT_TRUE(station.wait_for_out(prefixes_.back(), kStartPatienceMs)) << station.out();
  station.collect_for(200);
  std::vector<std::string> expected;
  const char* status[] = {"under way ", "anchored  ", "no command",
                          "restr.manv", "draft limt", "moored    "};
  for (std::size_t i = 0; i < prefixes_.size(); ++i)
    expected.push_back(prefixes_[i] + status[i] + ";");
  EXPECT_TRUE(
      decoder_lines_are(text_after(station.out(), "----\n"), expected, opened, std::time(nullptr)));

  // Everything read: it ends by itself and takes its link away.
  EXPECT_EQ(replay.wait_for_exit(kStartPatienceMs), 0) << replay.err();
  EXPECT_FALSE(link_exists());
  EXPECT_NE(replay.err().find("6 lines sent"), std::string::npos) << replay.err();
}

TEST_F(PtyReplayTest, LoopsOverTheRecordingUntilItsTimeIsUp) {
  DaemonProcess replay(
      kReplay, {recording_, "--link=" + link_, "--wait", "--loop", "--rate=25", "--duration=3"});
  ASSERT_FALSE(slave_of(replay).empty()) << replay.err();
  DaemonProcess station(BV_BINARY, {"-v", "--device=" + link_});
  ASSERT_TRUE(station.wait_for_out("----\n", kStartPatienceMs));

  EXPECT_EQ(replay.wait_for_exit(kStartPatienceMs), 0) << replay.err();
  EXPECT_FALSE(link_exists());
  station.collect_for(500);
  const std::vector<std::string> lines = lines_of(text_after(station.out(), "----\n"));
  // Round and round in the recording's order, more than once.
  ASSERT_GT(lines.size(), prefixes_.size()) << station.out();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(prefixes_[i % prefixes_.size()], 0), 0u)
        << "line " << i << ": " << lines[i];
  }
}

TEST_F(PtyReplayTest, PacesBytesInWholeChunksThatRunOnAcrossTheEndOfTheFile) {
  // Seven bytes a piece never divides the recording's lines evenly: pieces
  // straddle line ends and, looping, the end of the file.
  constexpr int kBytesPerSecond = 1000;
  constexpr int kChunk = 7;
  constexpr int kSeconds = 2;
  DaemonProcess replay(kReplay, {recording_, "--link=" + link_, "--wait", "--loop",
                                 "--bytes-per-second=" + std::to_string(kBytesPerSecond),
                                 "--chunk=" + std::to_string(kChunk),
                                 "--duration=" + std::to_string(kSeconds)});
  ASSERT_FALSE(slave_of(replay).empty()) << replay.err();
  DaemonProcess station(BV_BINARY, {"-v", "--device=" + link_});
  ASSERT_TRUE(station.wait_for_out("----\n", kStartPatienceMs));

  EXPECT_EQ(replay.wait_for_exit(kStartPatienceMs), 0) << replay.err();
  unsigned long long sent = 0;
  ASSERT_EQ(std::sscanf(replay.err().c_str(), "bv_pty_replay: %llu bytes sent", &sent), 1)
      << replay.err();
  EXPECT_EQ(sent % kChunk, 0u) << sent;
  // Never ahead of its pace: at most the pieces due by the end, the first at once.
  EXPECT_LE(sent, static_cast<unsigned long long>(kBytesPerSecond * kSeconds + kChunk));
  ASSERT_GT(sent, text_.size());

  station.collect_for(500);
  const std::vector<std::string> lines = lines_of(text_after(station.out(), "----\n"));
  // Every whole line sent was decoded, in the recording's order, round and round;
  // only the last may go with the terminal when the tool ends.
  const std::size_t whole_lines = sent / (text_.size() / prefixes_.size());
  EXPECT_LE(lines.size(), whole_lines) << station.out();
  EXPECT_GE(lines.size() + 1, whole_lines) << station.out();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(prefixes_[i % prefixes_.size()], 0), 0u)
        << "line " << i << ": " << lines[i];
  }
}

TEST_F(PtyReplayTest, RefusesWhatItCannotDo) {
  const std::string regular = dir_ + "/regular";
  std::FILE* f = std::fopen(regular.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("keep me\n", f);
  std::fclose(f);
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"no recording named", {"--rate=5"}, 2},
      {"a rate of zero", {recording_, "--rate=0"}, 2},
      {"an unknown option", {recording_, "--fast"}, 2},
      {"bytes and lines paced at once", {recording_, "--bytes-per-second=100", "--rate=5"}, 2},
      {"a chunk with no byte pace", {recording_, "--chunk=16"}, 2},
      {"a chunk of zero bytes", {recording_, "--bytes-per-second=100", "--chunk=0"}, 2},
      {"a recording that does not exist", {dir_ + "/missing.nmea"}, 1},
      {"a link over a file that is not a link", {recording_, "--link=" + regular}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DaemonProcess replay(kReplay, c.args);
    EXPECT_EQ(replay.wait_for_exit(kStartPatienceMs), c.status);
    EXPECT_NE(replay.err(), "");
    EXPECT_EQ(replay.out(), "");  // no terminal announced
  }
  struct stat s;
  ASSERT_EQ(lstat(regular.c_str(), &s), 0);
  EXPECT_TRUE(S_ISREG(s.st_mode));
  unlink(regular.c_str());
}

}  // namespace
}  // namespace bv::test
