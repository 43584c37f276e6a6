// "--status": documents written by the station's own writer, read back and
// shown; then documents from elsewhere (other members, missing ones, no JSON).
#include "report/status_summary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "report/status_file.h"
#include "support/captured_output.h"

namespace bv::test {
namespace {

constexpr std::time_t kNow = 1800000000;

// What each owner holds, as a test sets it.
struct StationParts {
  const char* version = nullptr;
  std::time_t started = 0;
  InputPart input;
  ReceptionStats reception;
  UploadCounters uploads;
  const char* destination = nullptr;
  std::vector<ForwardView> forward;
};

// A station running for ten minutes: receiving, its last upload good, one
// forwarding destination up and a listening port with a client.
StationParts healthy_station() {
  StationParts station;
  station.version = "2.3";
  station.started = kNow - 600;
  station.input = {.source = "/dev/ttyUSB0", .state = "open", .last_valid_sentence = kNow - 2};
  station.reception.sentences_accepted = 4321;
  station.destination = "collector.example.org:80";
  station.uploads = {.succeeded = 9,
                     .rejected = 1,
                     .failed = 2,
                     .last_http_status = 200,
                     .last_success = kNow - 25,
                     .last_cycle = kNow - 25,
                     .last_result = "complete",
                     .last_words = "complete",
                     .last_cycle_stations = 17,
                     .last_success_stations = 17};
  station.forward = {{"udp://192.0.2.20:5321", "up", {.sent = 100, .dropped = 1, .errors = 0}, -1},
                     {"tcp://127.0.0.1:10110", "up", {.sent = 50, .dropped = 0, .errors = 0}, 1}};
  return station;
}

// The station's judge as the station runs it, seconds_up after start.
struct Judge {
  std::int64_t start_ms = 5000000;
  StationHealth health{start_ms, kNow - 600};
  void judge(const StationParts& station, int seconds_up, InputQuiet quiet = InputQuiet::none,
             bool fading = false) {
    HealthFacts facts;
    facts.input = station.input.source;
    facts.input_state = station.input.state;
    facts.input_quiet = quiet;
    facts.any_valid_sentence = station.input.last_valid_sentence != 0;
    facts.upload_result = station.uploads.last_result;
    facts.upload_words = station.uploads.last_result != nullptr ? station.uploads.last_words : nullptr;
    facts.upload_destination = station.destination;
    facts.upload_stations = station.uploads.last_cycle_stations;
    facts.forward_count = static_cast<int>(station.forward.size());
    for (int i = 0; i < facts.forward_count; ++i) facts.forward[i] = station.forward[i];
    facts.history_kept = fading;
    facts.position_known = fading;
    facts.position_source = "option";
    facts.fading = fading;
    facts.fading_percent = 30;
    facts.fading_hours = 2;
    health.judge(facts, start_ms + seconds_up * 1000LL, kNow - 600 + seconds_up);
  }
};

struct Summary {
  int status;
  std::string text;
};

Summary summarize(const std::string& document, std::time_t now = kNow) {
  CapturedOutput out;
  const int status = summarize_status(document.data(), document.size(), "status.json", now,
                                      out.file());
  return {status, out.text()};
}

// The document each part is written to by its owner, as the station writes
// it: 42 stations in the table, 17 of them heard in the minute before.
std::string document_of(const StationParts& station, const StationHealth& health,
                        std::time_t written = kNow) {
  VesselRows table{};
  for (int i = 0; i < 42; ++i) {
    table[i].mmsi = 211000100 + i;
    table[i].last_heard = static_cast<std::int32_t>(written - (i < 17 ? 10 : 600));
  }
  const Console console{stdout, stderr, {}};
  const StationPosition unplaced(console);
  StatusDocument document(station.version, station.started, written);
  document.put_health(health);
  document.put_input(station.input);
  document.put_reception(station.reception);
  document.put_upload(station.uploads, station.destination);
  for (const ForwardView& view : station.forward) document.put_forward(view);
  document.put_stations(table, nullptr, -1, unplaced);
  return document.publish();
}

// Judged ten minutes after start, as the station would have.
Summary summarize(const StationParts& station, std::time_t written = kNow) {
  Judge judge;
  judge.judge(station, 600);
  const std::string document = document_of(station, judge.health, written);
  EXPECT_FALSE(document.empty());
  return summarize(document);
}

TEST(StatusSummary, AHealthyStationInAFewLines) {
  const Summary summary = summarize(healthy_station());
  EXPECT_EQ(kStatusHealthy, summary.status);
  EXPECT_EQ(
      "bvuploader 2.3, started 2027-01-15 07:50:00 UTC, 600 s ago\n"
      "status.json: written 2027-01-15 08:00:00 UTC, 0 s ago\n"
      "receiver /dev/ttyUSB0: ok, receiving (since 2027-01-15 08:00:00 UTC, 0 s ago); "
      "last valid sentence 2027-01-15 07:59:58 UTC, 2 s ago; 4321 sentences\n"
      "upload collector.example.org:80: ok, complete, 17 stations (since 2027-01-15 08:00:00 UTC, "
      "0 s ago); last complete 2027-01-15 07:59:35 UTC, 25 s ago, 17 stations; 9 ok, 1 rejected, 2 failed\n"
      "forward udp://192.0.2.20:5321: ok, up (since 2027-01-15 08:00:00 UTC, 0 s ago)\n"
      "listen tcp://127.0.0.1:10110: ok, 1 clients (since 2027-01-15 08:00:00 UTC, 0 s ago)\n"
      "stations: 42 in the table, 17 to send in the next upload\n"
      "verdict: healthy\n",
      summary.text);
}

// What the station judged is what the summary says: the part's line, the
// verdict, and the exit status from the verdict alone.
TEST(StatusSummary, EachPartShowsTheStationsJudgementAndTheVerdictFollowsIt) {
  const struct {
    const char* fault;
    std::function<void(StationParts&)> make;
    int seconds_up;
    InputQuiet quiet;
    bool fading;
    const char* line;
    const char* verdict;
    int exit_status;
  } cases[] = {
      {"just started", [](StationParts& s) { s.uploads.last_result = nullptr; }, 3,
       InputQuiet::none, false, "receiver /dev/ttyUSB0: starting, starting, receiving (since",
       "verdict: starting: receiver /dev/ttyUSB0: starting, receiving; upload collector.example.org:80: the "
       "first upload falls due a minute after start\n",
       kStatusHealthy},
      {"wrong line speed", [](StationParts&) {}, 600, InputQuiet::no_sentence, false,
       "receiver /dev/ttyUSB0: bad, bytes but no valid sentence for 2 minutes",
       "verdict: unhealthy: receiver /dev/ttyUSB0: bytes but no valid sentence for 2 minutes - "
       "check the line speed (--baud) and the receiver's output\n",
       kStatusUnhealthy},
      {"receiver unplugged", [](StationParts& s) { s.input.state = "lost"; }, 600,
       InputQuiet::none, false, "receiver /dev/ttyUSB0: bad, lost, being reopened",
       "verdict: unhealthy: receiver /dev/ttyUSB0: lost, being reopened\n", kStatusUnhealthy},
      {"server unreachable",
       [](StationParts& s) {
         s.uploads.last_result = "failed";
         std::strcpy(s.uploads.last_words, "cannot connect : Connection refused");
       },
       600, InputQuiet::none, false,
       "upload collector.example.org:80: bad, cannot connect : Connection refused (since",
       "verdict: unhealthy: upload collector.example.org:80: cannot connect : Connection refused\n",
       kStatusUnhealthy},
      {"forwarding name never resolved",
       [](StationParts& s) {
         s.forward[0].state = "unresolved";
         s.forward[0].last_error = 2;
       },
       600, InputQuiet::none, false,
       "forward udp://192.0.2.20:5321: bad, name not resolved: No such file or directory",
       "verdict: unhealthy: forward udp://192.0.2.20:5321: name not resolved: No such file or "
       "directory\n",
       kStatusUnhealthy},
      {"reception fading", [](StationParts&) {}, 600, InputQuiet::none, true,
       "reception: warn, fading: 30% of the usual for this hour, 2 hours in a row",
       "verdict: warning: reception: fading: 30% of the usual for this hour, 2 hours in a row\n",
       kStatusHealthy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    StationParts station = healthy_station();
    c.make(station);
    Judge judge;
    judge.judge(station, c.seconds_up, c.quiet, c.fading);
    const Summary summary = summarize(document_of(station, judge.health));
    EXPECT_EQ(c.exit_status, summary.status);
    EXPECT_NE(std::string::npos, summary.text.find(c.line)) << summary.text;
    EXPECT_TRUE(summary.text.ends_with(c.verdict)) << summary.text;
  }
}

TEST(StatusSummary, AStaleDocumentIsUnknownWhateverItSays) {
  // Written long ago by a station that has since stopped: expired.
  const std::time_t written = kNow - kStatusFileStaleSeconds - 1;
  const Summary summary = summarize(healthy_station(), written);
  EXPECT_EQ(kStatusUnknown, summary.status);
  EXPECT_NE(std::string::npos,
            summary.text.find("\nreceiver /dev/ttyUSB0: unknown since 2027-01-15 07:59:29 UTC, 31 s "
                              "ago; last written ok, receiving\n"))
      << summary.text;
  EXPECT_NE(std::string::npos, summary.text.find("\nlisten tcp://127.0.0.1:10110: unknown since"))
      << summary.text;
  EXPECT_TRUE(summary.text.ends_with(
      "verdict: unknown since 2027-01-15 07:59:29 UTC, 31 s ago: the station is not keeping its "
      "status file up to date (is the service running?)\n"))
      << summary.text;
  EXPECT_EQ(std::string::npos, summary.text.find("healthy")) << summary.text;
}

// The clock set back an hour since the station stamped its times: a file
// written after now is not being kept, and a time after now has no age (what
// it proves is the station's to judge: it moves its times with a step).
TEST(StatusSummary, TimesAfterNowHaveNoAgeAndProveNothing) {
  const struct {
    const char* what;
    std::time_t written;
    std::time_t last_valid;
    int status;
    const char* line;
  } cases[] = {
      {"the whole file an hour ahead", kNow + 3446, kNow + 3444, kStatusUnknown,
       "status.json: written 2027-01-15 08:57:26 UTC, later than now\n"},
      {"a second ahead", kNow + 1, kNow - 2, kStatusUnknown,
       "status.json: written 2027-01-15 08:00:01 UTC, later than now\n"},
      {"only the last sentence ahead", kNow, kNow + 3444, kStatusHealthy,
       "; last valid sentence 2027-01-15 08:57:24 UTC, later than now; 4321 sentences\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StationParts station = healthy_station();
    station.input.last_valid_sentence = c.last_valid;
    const Summary summary = summarize(station, c.written);
    EXPECT_EQ(c.status, summary.status) << summary.text;
    EXPECT_NE(std::string::npos, summary.text.find(c.line)) << summary.text;
    EXPECT_EQ(std::string::npos, summary.text.find("ahead")) << summary.text;
    if (c.status == kStatusUnknown) {
      EXPECT_EQ(std::string::npos, summary.text.find("healthy\n")) << summary.text;
      EXPECT_NE(std::string::npos, summary.text.find("\nverdict: unknown since ")) << summary.text;
      EXPECT_TRUE(summary.text.ends_with(": the station is not keeping its status file up to "
                                         "date (is the service running?)\n"))
          << summary.text;
    }
  }
}

// Members added by later versions are passed over; missing ones are not
// known, and a document without the station's own health gives no verdict.
TEST(StatusSummary, OtherMembersAndMissingOnesAreTolerated) {
  const std::string expires = std::to_string(kNow + 30);
  const std::string valid = std::to_string(kNow - 3);
  const Summary without_health = summarize(
      R"({"expires":)" + expires + R"(,"station":{"latitude":38.7},"input":{"state":"open",)"
      R"("last_valid_sentence":)" + valid + R"(,"health":"good","bytes":99},"upload":{"ok":"many"},)"
      R"("vessels_today":12,"forward":[{"name":7}]})");
  EXPECT_EQ(kStatusUnknown, without_health.status) << without_health.text;
  EXPECT_EQ(
      "bvuploader unknown\n"
      "status.json: written unknown\n"
      "verdict: unknown, the document carries no health of the station\n",
      without_health.text);
  const Summary odd_parts = summarize(
      R"({"expires":)" + expires + R"(,"health":{"level":"bad","reason":"it says so","parts":)"
      R"([{"part":"receiver","level":"bad","extra":1},{"name":5},7]}})");
  EXPECT_EQ(kStatusUnhealthy, odd_parts.status) << odd_parts.text;
  EXPECT_EQ(
      "bvuploader unknown\n"
      "status.json: written unknown\n"
      "receiver: bad, unknown; 0 sentences\n"
      "unknown: unknown, unknown\n"
      "unknown: unknown, unknown\n"
      "verdict: unhealthy: it says so\n",
      odd_parts.text);
  const Summary strange_level =
      summarize(R"({"expires":)" + expires + R"(,"health":{"level":"splendid"}})");
  EXPECT_EQ(kStatusUnknown, strange_level.status) << strange_level.text;
}

TEST(StatusSummary, NoDocumentIsUnknown) {
  for (const std::string text : {"", "not json", "[1,2]", R"({"expires": )", "{}"}) {
    SCOPED_TRACE(text);
    const Summary summary = summarize(text);
    EXPECT_EQ(kStatusUnknown, summary.status);
    EXPECT_TRUE(summary.text.find("verdict: ") != std::string::npos) << summary.text;
  }
}

TEST(StatusSummary, AMissingFileIsUnknownAndSaysWhy) {
  CapturedOutput out;
  EXPECT_EQ(kStatusUnknown, show_status("/nonexistent/status.json", kNow, out.file()));
  EXPECT_EQ(
      "/nonexistent/status.json: No such file or directory\n"
      "verdict: unknown (no status file: is the station running with "
      "--status-file=/nonexistent/status.json?)\n",
      out.text());
}

// An endless file is read only as far as a status document could go.
TEST(StatusSummary, AnEndlessFileIsNoStatusDocument) {
  CapturedOutput out;
  EXPECT_EQ(kStatusUnknown, show_status("/dev/zero", kNow, out.file()));
  EXPECT_EQ("/dev/zero: too large to be a status document\nverdict: unknown\n", out.text());
}

TEST(StatusSummary, AFileOnDiskIsReadWhole) {
  char path[] = "/tmp/bv_status_summary_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  Judge judge;
  judge.judge(healthy_station(), 600);
  const std::string document = document_of(healthy_station(), judge.health);
  ASSERT_EQ(static_cast<ssize_t>(document.size()), write(fd, document.data(), document.size()));
  close(fd);
  CapturedOutput out;
  EXPECT_EQ(kStatusHealthy, show_status(path, kNow, out.file()));
  EXPECT_EQ(summarize(healthy_station()).text,
            std::string(out.text()).replace(out.text().find(path), std::strlen(path),
                                            "status.json"));
  unlink(path);
}

}  // namespace
}  // namespace bv::test
