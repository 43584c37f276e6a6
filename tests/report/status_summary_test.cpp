// "--status": documents written by the station's own writer, read back and
// judged; then documents from elsewhere (other members, missing ones, no JSON).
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

// A station running for ten minutes: receiving, its last upload good, one
// forwarding destination up and a listening port with a client.
StationStatus healthy_station() {
  StationStatus status;
  status.version = "2.3";
  status.started = kNow - 600;
  status.input = "/dev/ttyUSB0";
  status.input_state = "open";
  status.last_valid_sentence = kNow - 2;
  status.sentences = 4321;
  status.stations_in_table = 42;
  status.stations_fresh = 17;
  status.upload_destination = "collector.example.org:80";
  status.last_upload = kNow - 25;
  status.last_upload_result = "complete";
  status.last_http_status = 200;
  status.uploads_ok = 9;
  status.uploads_rejected = 1;
  status.uploads_failed = 2;
  status.forward[0] = {"udp://192.0.2.20:5321", "up", {.sent = 100, .dropped = 1, .errors = 0}, -1};
  status.forward[1] = {"tcp://127.0.0.1:10110", "up", {.sent = 50, .dropped = 0, .errors = 0}, 1};
  status.forward_count = 2;
  return status;
}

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

Summary summarize(const StationStatus& station, std::time_t written = kNow) {
  VesselRows table{};
  const std::string document = format_status_document(station, table, written);
  EXPECT_FALSE(document.empty());
  return summarize(document);
}

TEST(StatusSummary, AHealthyStationInAFewLines) {
  const Summary summary = summarize(healthy_station());
  EXPECT_EQ(kStatusHealthy, summary.status);
  EXPECT_EQ(
      "bvuploader 2.3, started 2027-01-15 07:50:00 UTC, 600 s ago\n"
      "status.json: written 2027-01-15 08:00:00 UTC, 0 s ago\n"
      "input /dev/ttyUSB0: receiving, last valid sentence 2027-01-15 07:59:58 UTC, 2 s ago; "
      "4321 sentences\n"
      "stations: 42 in the table, 17 to send in the next upload\n"
      "upload to collector.example.org:80: last complete (HTTP 200) 2027-01-15 07:59:35 UTC, "
      "25 s ago; 9 ok, 1 rejected, 2 failed\n"
      "forward udp://192.0.2.20:5321: up; sent 100, dropped 1, errors 0\n"
      "listen tcp://127.0.0.1:10110: 1 clients; sent 50, dropped 0, errors 0\n"
      "verdict: healthy\n",
      summary.text);
}

TEST(StatusSummary, EachFaultMakesTheStationUnhealthyAndIsNamed) {
  const struct {
    const char* fault;
    std::function<void(StationStatus&)> make;
    const char* line;     // what the station's lines say
    const char* verdict;  // the last line
  } cases[] = {
      {"receiver unplugged",
       [](StationStatus& s) {
         s.input_state = "lost";
         s.input_lost_since = kNow - 90;
       },
       "input /dev/ttyUSB0: not receiving, lost since 2027-01-15 07:58:30 UTC, 90 s ago",
       "verdict: unhealthy: not receiving\n"},
      {"receiver silent past ten minutes",
       [](StationStatus& s) { s.last_valid_sentence = kNow - kReceivingWithinSeconds - 1; },
       "input /dev/ttyUSB0: not receiving, last valid sentence", "verdict: unhealthy: not receiving\n"},
      {"no valid sentence since start",
       [](StationStatus& s) { s.last_valid_sentence = 0; },
       "input /dev/ttyUSB0: not receiving, no valid sentence yet", "verdict: unhealthy: not receiving\n"},
      {"server refuses",
       [](StationStatus& s) {
         s.last_upload_result = "rejected";
         s.last_http_status = 500;
       },
       "upload to collector.example.org:80: last rejected (HTTP 500)",
       "verdict: unhealthy: uploads failing\n"},
      {"server unreachable",
       [](StationStatus& s) {
         s.last_upload_result = "failed";
         s.last_http_status = 0;
       },
       "upload to collector.example.org:80: last failed 2027", "verdict: unhealthy: uploads failing\n"},
      {"first upload overdue",
       [](StationStatus& s) {
         s.last_upload_result = nullptr;
         s.last_upload = 0;
       },
       "upload to collector.example.org:80: no cycle yet, though one was due",
       "verdict: unhealthy: uploads failing\n"},
      {"forwarding destination down",
       [](StationStatus& s) { s.forward[0].state = "down"; },
       "forward udp://192.0.2.20:5321: down;", "verdict: unhealthy: a forwarding destination down\n"},
      {"everything at once",
       [](StationStatus& s) {
         s.input_state = "waiting";
         s.last_upload_result = "failed";
         s.forward[0].state = "unresolved";
       },
       "input /dev/ttyUSB0: not receiving, waiting",
       "verdict: unhealthy: not receiving, uploads failing, a forwarding destination down\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    StationStatus station = healthy_station();
    c.make(station);
    const Summary summary = summarize(station);
    EXPECT_EQ(kStatusUnhealthy, summary.status);
    EXPECT_NE(std::string::npos, summary.text.find(c.line)) << summary.text;
    EXPECT_TRUE(summary.text.ends_with(c.verdict)) << summary.text;
  }
}

// The first cycle falls due a minute after start: not yet is no fault then.
TEST(StatusSummary, NoUploadYetJustAfterStartIsHealthy) {
  StationStatus station = healthy_station();
  station.started = kNow - 30;
  station.last_upload_result = nullptr;
  station.last_upload = 0;
  station.last_http_status = 0;
  const Summary summary = summarize(station);
  EXPECT_EQ(kStatusHealthy, summary.status) << summary.text;
  EXPECT_NE(std::string::npos, summary.text.find(": no cycle yet; 9 ok")) << summary.text;
}

TEST(StatusSummary, AStaleDocumentIsUnknownWhateverItSays) {
  // Written long ago by a station that has since stopped: expired.
  const Summary summary = summarize(healthy_station(), kNow - kStatusFileStaleSeconds - 1);
  EXPECT_EQ(kStatusUnknown, summary.status);
  EXPECT_TRUE(summary.text.ends_with(
      "verdict: stale, the station is not keeping this file up to date (is the service "
      "running?)\n"))
      << summary.text;
  EXPECT_EQ(std::string::npos, summary.text.find("receiving")) << summary.text;
}

// The clock set back an hour since the station stamped its times: a file
// written after now is not being kept, and a time after now has no age and
// counts as nothing heard.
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
      {"only the last sentence ahead", kNow, kNow + 3444, kStatusUnhealthy,
       "input /dev/ttyUSB0: not receiving, last valid sentence 2027-01-15 08:57:24 UTC, later "
       "than now; 4321 sentences\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StationStatus station = healthy_station();
    station.last_valid_sentence = c.last_valid;
    const Summary summary = summarize(station, c.written);
    EXPECT_EQ(c.status, summary.status) << summary.text;
    EXPECT_NE(std::string::npos, summary.text.find(c.line)) << summary.text;
    EXPECT_EQ(std::string::npos, summary.text.find("ahead")) << summary.text;
    EXPECT_EQ(std::string::npos, summary.text.find("healthy\n")) << summary.text;
    if (c.status == kStatusUnknown) {
      EXPECT_TRUE(summary.text.ends_with("verdict: stale, the station is not keeping this file up "
                                         "to date (is the service running?)\n"))
          << summary.text;
    }
  }
}

// Members added by later versions are passed over; missing ones are not known.
TEST(StatusSummary, OtherMembersAndMissingOnesAreTolerated) {
  const std::string expires = std::to_string(kNow + 30);
  const std::string valid = std::to_string(kNow - 3);
  const Summary some = summarize(
      R"({"expires":)" + expires + R"(,"station":{"latitude":38.7},"input":{"state":"open",)"
      R"("last_valid_sentence":)" + valid + R"(,"health":"good","bytes":99},"upload":{"ok":"many"},)"
      R"("vessels_today":12,"forward":[{"name":7}]})");
  EXPECT_EQ(kStatusUnhealthy, some.status) << some.text;  // the forwarding state is not known
  EXPECT_EQ(
      "bvuploader unknown\n"
      "status.json: written unknown\n"
      "input unknown: receiving, last valid sentence 2027-01-15 07:59:57 UTC, 3 s ago; 0 sentences\n"
      "upload to unknown: no cycle yet; 0 ok, 0 rejected, 0 failed\n"
      "forward unknown: unknown; sent 0, dropped 0, errors 0\n"
      "verdict: unhealthy: a forwarding destination down\n",
      some.text);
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
  VesselRows table{};
  const std::string document = format_status_document(healthy_station(), table, kNow);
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
