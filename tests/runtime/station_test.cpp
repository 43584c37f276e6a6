// The station built in one piece on a fake clock: start-up fills it from the
// command line, and bytes on the port travel through every stage.
#include "runtime/station.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/options.h"
#include "support/ais_encoder.h"
#include "support/json_probe.h"
#include "support/captured_output.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/loopback_http_server.h"
#include "support/loopback_sockets.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

class StationTest : public ::testing::Test {
 protected:
  std::optional<int> start(std::vector<std::string> options) {
    std::vector<std::string> args{"bvuploader"};
    args.insert(args.end(), options.begin(), options.end());
    arguments = std::move(args);
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    return station.start_up(static_cast<int>(arguments.size()), argv.data());
  }
  // Steps until row `row` holds mmsi; the bytes are already waiting, so each
  // read returns at once.
  bool step_until_row_holds(int row, std::int32_t mmsi) {
    for (int i = 0; i < 10 && station.vessels().VesselTable[row].mmsi != mmsi; ++i) {
      station.loop().step();
    }
    return station.vessels().VesselTable[row].mmsi == mmsi;
  }

  FakeClock clock;
  CapturedOutput out;
  CapturedOutput err;
  Station station{clock, out.file(), err.file()};
  std::vector<std::string> arguments;
  std::vector<char*> argv;
};

TEST_F(StationTest, StartUpReportsTheIdentityDerivedBeforeTheOptions) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_FALSE(start({"-v", "-iQ", "-b19200", "-c4", "--device=" + pty.slave_path()}));

  const StationIdentity expected = derive_station_identity();
  EXPECT_EQ(expected.StationSerial, station.identity().StationSerial);
  EXPECT_EQ(expected.StationLetter, station.identity().StationLetter);
  EXPECT_EQ(pty.slave_path(), station.device_path());

  char report[512];
  std::snprintf(report, sizeof report,
                "Completed initialization: %s; com 4; baud 19200; serial BU%d;id %cQ.\n",
                pty.slave_path().c_str(), expected.StationSerial, expected.StationLetter);
  EXPECT_EQ(std::string("Brinevane uploader vsn 2.3 for Linux\n") + report + "Reads " +
                pty.slave_path() + " at 19200 baud. Uploads to 127.0.0.1:80 every 60 s.\n" +
                "Serial port opened OK.\n----\n",
            out.text());
  EXPECT_EQ("", err.text());
}

TEST_F(StationTest, DefaultDevicePathFollowsComPort) {
  // A port number that exists nowhere, so start-up ends at the opening.
  ASSERT_EQ(kExitCannotOpen, start({"-c60"}));
  EXPECT_STREQ("/dev/ttyS59", station.device_path());
  EXPECT_EQ("", out.text());
}

TEST_F(StationTest, BytesOnThePortReachTheTableAndTheMinutelyUpload) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  // The interval began when the station was built, not when start-up runs.
  clock.advance_seconds(30);
  ASSERT_FALSE(start({"-t", "--device=" + pty.slave_path(),
                      "--server=127.0.0.1:" + std::to_string(server.port())}));
  ASSERT_EQ(kTestVesselMmsi, station.vessels().VesselTable[0].mmsi);

  constexpr std::int32_t kShip = 244123456;
  const int raw_latitude = raw_position(38.69);
  ASSERT_TRUE(pty.send(encode_message(encode_position_report(
      {.mmsi = kShip, .sog = 123, .longitude = raw_position(-9.15), .latitude = raw_latitude}))));
  ASSERT_TRUE(step_until_row_holds(1, kShip));
  EXPECT_EQ(123, station.vessels().VesselTable[1].sog);
  EXPECT_EQ(raw_latitude / 6, station.vessels().VesselTable[1].latitude);
  EXPECT_EQ(static_cast<std::int32_t>(clock.now()), station.vessels().VesselTable[1].last_heard);
  EXPECT_TRUE(server.requests().empty());

  // A minute after the station was built, the next read is followed by a
  // cycle, which runs on beside the reads that follow.
  clock.advance_seconds(30);
  ASSERT_TRUE(pty.send("\r\n"));
  station.loop().step();
  for (int i = 0; i < 50 && server.requests().empty(); ++i) station.loop().step();
  ASSERT_TRUE(server.wait_for_requests(1, 10000)) << err.text();
  const std::string body = LoopbackHttpServer::body_of(server.requests()[0]);
  EXPECT_NE(std::string::npos, body.find(std::to_string(kTestVesselMmsi))) << body;
  EXPECT_NE(std::string::npos, body.find(std::to_string(kShip))) << body;
  // The test vessel was stamped afresh for the cycle.
  EXPECT_EQ(static_cast<std::int32_t>(clock.now()), station.vessels().VesselTable[0].last_heard);
}

// A wall clock set back an hour: the step is said once, the vessel heard
// before it keeps its age (sent by the next upload, stamped in the new
// clock's time) and is not sent again by the cycles after its minute.
TEST_F(StationTest, WallClockSetBackKeepsEachVesselsAge) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_FALSE(start({"-t", "--log=warnings", "--device=" + pty.slave_path(),
                      "--server=127.0.0.1:" + std::to_string(server.port())}));
  clock.advance_seconds(30);
  constexpr std::int32_t kShip = 244123456;
  ASSERT_TRUE(pty.send(encode_message(encode_position_report(
      {.mmsi = kShip, .longitude = raw_position(-9.15), .latitude = raw_position(38.69)}))));
  ASSERT_TRUE(step_until_row_holds(1, kShip));
  const std::int32_t heard = station.vessels().VesselTable[1].last_heard;

  clock.advance_seconds(10);
  clock.set_wall(clock.now() - 3600);
  ASSERT_TRUE(pty.send("\r\n"));
  station.loop().step();
  EXPECT_EQ(heard - 3600, station.vessels().VesselTable[1].last_heard);
  const std::string said = "wall clock: stepped back by 3600 s; the station's times moved with it\n";
  EXPECT_EQ(said, err.text());

  auto body_of_cycle = [&](std::size_t n) {
    for (int i = 0; i < 100 && server.requests().size() < n; ++i) {
      if (!pty.send("\r\n")) break;
      station.loop().step();
    }
    EXPECT_TRUE(server.wait_for_requests(n, 10000)) << err.text();
    for (int i = 0; i < 100 && station.loop().work_in_flight(); ++i) station.loop().step();
    const std::vector<std::string> requests = server.requests();
    return requests.size() < n ? std::string() : LoopbackHttpServer::body_of(requests[n - 1]);
  };
  // A minute after start-up: heard 10 s before the step, and sent.
  clock.advance_seconds(20);
  char line_start[64];
  std::snprintf(line_start, sizeof line_start, "=%09d %010d ", kShip, heard - 3600);
  const std::string first = body_of_cycle(1);
  EXPECT_NE(std::string::npos, first.find(line_start)) << first;
  // A minute later it has not been heard again: only the test vessel goes.
  clock.advance_seconds(60);
  const std::string second = body_of_cycle(2);
  EXPECT_NE(std::string::npos, second.find("Lines=1&")) << second;
  EXPECT_EQ(std::string::npos, second.find(std::to_string(kShip))) << second;
  // The wake-ups' line feeds make no sentence: the receiver's warning may
  // follow, but the step was said only once.
  const std::string errors = err.text();
  EXPECT_EQ(0u, errors.find(said)) << errors;
  EXPECT_EQ(std::string::npos, errors.find("wall clock", said.size())) << errors;
}

// The roster, kept for its file, hears what the table hears, and a wall
// clock set back moves its times as it moves the table's.
TEST_F(StationTest, WallClockStepMovesTheRostersTimes) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const std::string roster_file = "/tmp/bv_station_roster_" + std::to_string(::getpid()) + ".json";
  ASSERT_FALSE(start({"--device=" + pty.slave_path(), "--roster-file=" + roster_file}));
  ASSERT_NE(station.roster(), nullptr);
  constexpr std::int32_t kShip = 244123456;
  ASSERT_TRUE(pty.send(encode_message(encode_position_report(
      {.mmsi = kShip, .longitude = raw_position(-9.15), .latitude = raw_position(38.69)}))));
  ASSERT_TRUE(step_until_row_holds(0, kShip));
  const RosterStation* heard = station.roster()->find(kShip);
  ASSERT_NE(heard, nullptr);
  const std::time_t when = heard->last_heard;
  EXPECT_EQ(when, clock.now());

  clock.advance_seconds(10);
  clock.set_wall(clock.now() - 3600);
  ASSERT_TRUE(pty.send("\r\n"));
  station.loop().step();
  EXPECT_EQ(when - 3600, station.vessels().VesselTable[0].last_heard);
  EXPECT_EQ(when - 3600, heard->last_heard);
  EXPECT_EQ(when - 3600, heard->first_heard);
  EXPECT_EQ(when - 3600, heard->position_time);
  ::unlink(roster_file.c_str());
}

// A part's "since" is when its level changed, though nobody asked for the
// status then: the receiver leaves "starting" 30 s after start-up, and the
// page asked only at 45 s.
TEST_F(StationTest, HealthSinceIsWhenTheLevelChangedNotWhenAsked) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_FALSE(start({"--device=" + pty.slave_path(),
                      "--web=" + std::to_string(unused_port(SOCK_STREAM))}))
      << err.text();
  const std::time_t started = clock.now();
  for (int second = 0; second < 45; ++second) {
    clock.advance_seconds(1);
    ASSERT_TRUE(pty.send("\r\n"));  // the read returns at once
    station.loop().step();
  }
  const std::string document = station.status_json();
  const std::string receiver = "\"part\": \"receiver\"";
  const std::size_t at = document.find(receiver);
  ASSERT_NE(std::string::npos, at) << document;
  const std::size_t since = document.find("\"since\": ", at);
  ASSERT_NE(std::string::npos, since) << document;
  const long long when = std::stoll(document.substr(since + std::strlen("\"since\": ")));
  EXPECT_GE(when, started + 30) << document;
  EXPECT_LE(when, started + 31) << document;
  EXPECT_NE(std::string::npos, document.find("\"level\": \"ok\"", at)) << document;
}

// With the files kept, the page serves the documents their writes built, and
// builds none of its own between two writes, however late it is asked.
TEST_F(StationTest, WithTheFilesKeptThePageServesWhatTheFilesHold) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const std::string base = "/tmp/bv_station_copies_" + std::to_string(getpid());
  const std::string status = base + ".status.json";
  const std::string history = base + ".history.json";
  ASSERT_FALSE(start({"--device=" + pty.slave_path(), "--status-file=" + status,
                      "--history-file=" + history,
                      "--web=" + std::to_string(unused_port(SOCK_STREAM))}))
      << err.text();
  for (const bool stepped : {false, true}) {
    SCOPED_TRACE(stepped ? "once the timers have run" : "before the timers run");
    // Past both periods: a page building its own would build anew now.
    clock.advance_seconds(61);
    if (stepped) station.loop().step();
    EXPECT_EQ(read_text(status), station.status_json());
    EXPECT_EQ(read_text(history), station.history_document().body);
  }
  unlink(status.c_str());
  unlink(history.c_str());
}

// The status file says how the input is doing: bytes that make no sentence
// for 2 minutes, nothing for 10, and good again once a sentence comes. The
// vessels heard today are counted beside the table.
TEST_F(StationTest, StatusFileSaysHowTheInputIsDoing) {
  if (!python_available()) GTEST_SKIP() << "python3 not installed";
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const std::string path = "/tmp/bv_station_health_" + std::to_string(getpid()) + ".json";
  ASSERT_FALSE(start({"--device=" + pty.slave_path(), "--status-file=" + path}));
  auto health_after = [&](const std::string& bytes, int seconds) {
    if (!bytes.empty()) {
      EXPECT_TRUE(pty.send(bytes));
    }
    clock.advance_seconds(seconds);
    // Bytes sent are read once the terminal hands them on (on a busy machine
    // a few steps later); the file is rewritten in the same step.
    const std::uint64_t expected = station.input_activity().bytes_read() + bytes.size();
    for (int i = 0; i < 200 && (i == 0 || station.input_activity().bytes_read() < expected); ++i) {
      station.loop().step();
    }
    const JsonProbe probe = probe_json_file(path);
    EXPECT_TRUE(probe.parsed) << probe.errors;
    return probe;
  };
  EXPECT_EQ(json_text("ok"), health_after("", 11)["input.health"]);
  EXPECT_EQ(json_text("ok"), health_after("not a sentence\r\n", 60)["input.health"]);
  EXPECT_EQ(json_text("no valid sentence for 2 minutes"),
            health_after("still not one\r\n", 61)["input.health"]);
  EXPECT_EQ(json_text("no data for 10 minutes"), health_after("", 600)["input.health"]);
  const std::string report = encode_message(encode_position_report(
      {.mmsi = 244123456, .longitude = raw_position(-9.15), .latitude = raw_position(38.69)}));
  health_after(report + report, 11);
  const JsonProbe probe = health_after("", 11);  // rewritten with every byte read
  EXPECT_EQ(json_text("ok"), probe["input.health"]);
  EXPECT_EQ("1", probe["vessels_today"]);
  EXPECT_EQ(std::to_string(std::string("not a sentence\r\nstill not one\r\n").size() +
                           2 * report.size()),
            probe["input.bytes"]);
  unlink(path.c_str());
}

}  // namespace
}  // namespace bv::test
