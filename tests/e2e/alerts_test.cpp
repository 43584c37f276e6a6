// The real program running its alert command: a script that writes down each
// call's environment, driven by a receiver unplugged and plugged back, by a
// command that never ends, by a receiver that comes and goes, and by a
// station receiving 200 sentences a second while the command hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/loopback_http_server.h"
#include "support/loopback_sockets.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

using Call = std::map<std::string, std::string>;

std::string position_report(int mmsi) {
  return encode_message(encode_position_report(
      {.mmsi = mmsi, .sog = 87, .longitude = raw_position(-8.87), .latitude = raw_position(37.95)}));
}

class AlertCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/bv_alerts_testXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    for (const std::string& file : names_in(dir_)) ::unlink((dir_ + "/" + file).c_str());
    ::rmdir(dir_.c_str());
  }

  // The recording script: each call's BVUPLOADER_ variables, its process id
  // and when it ran into call.N, written whole by a rename; then, when
  // hang_parts names its part, it waits without end.
  std::string write_script(const std::string& hang_parts = "") {
    const std::string path = dir_ + "/alert";
    write_text(path, "#!/bin/sh\n"
                     "dir='" + dir_ + "'\n"
                     "n=$(cat \"$dir/count\" 2>/dev/null || echo 0)\n"
                     "n=$((n + 1))\n"
                     "echo \"$n\" > \"$dir/count\"\n"
                     "{ env | grep '^BVUPLOADER_'; echo \"PID=$$\"; echo \"RAN=$(date +%s)\"; "
                     "echo \"ARGS=$#\"; } > \"$dir/call.tmp\"\n"
                     "mv \"$dir/call.tmp\" \"$dir/call.$n\"\n"
                     "echo \"alert $n said\"\n"
                     "case ' " + hang_parts + " ' in *\" $BVUPLOADER_PART \"*) exec sleep 600;; esac\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Every call so far, in order.
  std::vector<Call> calls() const {
    std::vector<Call> found;
    for (int n = 1;; ++n) {
      const std::string text = read_text(dir_ + "/call." + std::to_string(n));
      if (text.empty()) return found;
      Call call;
      for (const std::string& line : lines_of(text)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) call[line.substr(0, equals)] = line.substr(equals + 1);
      }
      found.push_back(call);
    }
  }
  std::vector<Call> calls_for(const std::string& part) const {
    std::vector<Call> found;
    for (const Call& call : calls()) {
      if (call.count("BVUPLOADER_PART") && call.at("BVUPLOADER_PART") == part) found.push_back(call);
    }
    return found;
  }
  bool calls_for_reach(const std::string& part, std::size_t count, int timeout_ms) const {
    return eventually([&] { return calls_for(part).size() >= count; }, timeout_ms);
  }

  std::string dir_;
};

bool process_gone(const std::string& pid) {
  struct stat info;
  return ::stat(("/proc/" + pid).c_str(), &info) != 0;
}

// Pulls the receiver out: the name leads nowhere and the line hangs up.
void unplug(DeviceLink& device, std::unique_ptr<PseudoTerminal>& terminal) {
  ASSERT_TRUE(device.unplug());
  terminal->close_master();
}

// Plugs a new terminal in behind the name; true once the station has opened
// it (it sets the line up). Attempts come 1, 3, 7, 15 and 31 s after a loss,
// the waits longer for a device lost again soon after it came back.
bool plug_back(DeviceLink& device, std::unique_ptr<PseudoTerminal>& terminal) {
  terminal = std::make_unique<PseudoTerminal>();
  if (!terminal->ok() || !device.point_to(terminal->slave_path())) return false;
  return wait_for_raw_terminal(terminal->slave_path(), 70000);
}

TEST_F(AlertCommand, OneCallWhenTheReceiverIsLostAndOneWhenItIsBack) {
  const std::string script = write_script();
  auto terminal = std::make_unique<PseudoTerminal>();
  ASSERT_TRUE(terminal->ok());
  DeviceLink device(terminal->slave_path());
  const std::time_t started = std::time(nullptr);
  DaemonProcess station(BV_BINARY, {"--device=" + device.path(), "-v", "--alert-command=" + script,
                                    "--alert-interval=1"});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(wait_for_raw_terminal(terminal->slave_path(), kStartPatienceMs)) << station.err();
  ASSERT_TRUE(terminal->send(position_report(244000001)));
  ASSERT_TRUE(station.wait_for_out("244000001;", kStartPatienceMs)) << station.out();
  // Its start-up ("starting", then "ok") is no alert.
  EXPECT_TRUE(calls_for("receiver").empty());

  unplug(device, terminal);
  ASSERT_TRUE(calls_for_reach("receiver", 1, kStartPatienceMs)) << station.err();
  const Call lost = calls_for("receiver")[0];
  EXPECT_EQ("bad", lost.at("BVUPLOADER_LEVEL"));
  EXPECT_EQ("starting", lost.at("BVUPLOADER_PREVIOUS_LEVEL"));
  EXPECT_EQ(device.path(), lost.at("BVUPLOADER_NAME"));
  EXPECT_EQ("lost, being reopened", lost.at("BVUPLOADER_REASON"));
  EXPECT_EQ("BU" + std::to_string(child_identity().StationSerial), lost.at("BVUPLOADER_STATION"));
  EXPECT_EQ("0", lost.at("ARGS"));
  const std::time_t lost_at = std::stoll(lost.at("BVUPLOADER_TIME"));
  EXPECT_GE(lost_at, started);
  EXPECT_LE(lost_at, std::time(nullptr));
  char utc[32];
  std::tm parts{};
  gmtime_r(&lost_at, &parts);
  std::strftime(utc, sizeof utc, "%Y-%m-%dT%H:%M:%SZ", &parts);
  EXPECT_EQ(utc, lost.at("BVUPLOADER_TIME_UTC"));
  // Its output reaches the error stream under the command's name.
  EXPECT_TRUE(station.wait_for_err(script + ": alert 1 said\n", kStartPatienceMs)) << station.err();

  // Back: "starting" again for 30 s, then one call.
  ASSERT_TRUE(plug_back(device, terminal)) << station.out() << station.err();
  ASSERT_TRUE(terminal->send(position_report(244000002)));
  ASSERT_TRUE(calls_for_reach("receiver", 2, 60000)) << station.err();
  const Call back = calls_for("receiver")[1];
  EXPECT_EQ("ok", back.at("BVUPLOADER_LEVEL"));
  EXPECT_EQ("bad", back.at("BVUPLOADER_PREVIOUS_LEVEL"));
  EXPECT_EQ("receiving", back.at("BVUPLOADER_REASON"));
  station.collect_for(2000);
  EXPECT_EQ(2u, calls_for("receiver").size());
  EXPECT_TRUE(station.running());
}

// "$GPRMC" with a valid fix at whole minutes of latitude and longitude.
std::string fix_sentence(int latitude_minutes, int longitude_minutes) {
  char body[96];
  std::snprintf(body, sizeof body, "GPRMC,120000,A,%02d%02d.000,N,%03d%02d.000,E,0.0,0.0,030127,,,A",
                latitude_minutes / 60, latitude_minutes % 60, longitude_minutes / 60,
                longitude_minutes % 60);
  return std::string("$") + body + "*" + nmea_checksum(body) + "\r\n";
}

// The receiver's GPS sentences place the station, then place it 6 miles
// away for good: one call says it moved, from where to where; the first
// placing says nothing.
TEST_F(AlertCommand, OneCallWhenTheLearntStationPositionMoves) {
  const std::string script = write_script();
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  const std::string status = dir_ + "/status.json";
  DaemonProcess station(BV_BINARY, {"--device=" + terminal.slave_path(), "-v",
                                    "--alert-command=" + script, "--alert-interval=1",
                                    "--status-file=" + status});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(wait_for_raw_terminal(terminal.slave_path(), kStartPatienceMs)) << station.err();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(terminal.send(fix_sentence(54 * 60 + 30, 8 * 60 + 12)));
  ASSERT_TRUE(station.wait_for_out("Station position set to", kStartPatienceMs)) << station.out();
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(terminal.send(fix_sentence(54 * 60 + 36, 8 * 60 + 12)));
  ASSERT_TRUE(station.wait_for_out("Station position moved to", kStartPatienceMs)) << station.out();
  ASSERT_TRUE(calls_for_reach("position", 1, kStartPatienceMs)) << station.err();
  const Call moved = calls_for("position").front();
  EXPECT_EQ(moved.at("BVUPLOADER_LEVEL"), "ok");
  EXPECT_EQ(moved.at("BVUPLOADER_REASON"),
            "moved to 54.60000N 8.20000E from 54.50000N 8.20000E (6.0 nm), from receiver GPS "
            "sentence");
  station.collect_for(2500);
  EXPECT_EQ(calls_for("position").size(), 1u);
}

TEST_F(AlertCommand, ACommandThatHangsIsKilledAfterItsTimeOutAndTheNextChangeStillGoes) {
  const std::string script = write_script("receiver");
  auto terminal = std::make_unique<PseudoTerminal>();
  ASSERT_TRUE(terminal->ok());
  DeviceLink device(terminal->slave_path());
  DaemonProcess station(BV_BINARY, {"--device=" + device.path(), "-v", "--alert-command=" + script,
                                    "--alert-timeout=2", "--alert-interval=1"});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(wait_for_raw_terminal(terminal->slave_path(), kStartPatienceMs)) << station.err();

  unplug(device, terminal);
  ASSERT_TRUE(calls_for_reach("receiver", 1, kStartPatienceMs)) << station.err();
  const std::string hung = calls_for("receiver")[0].at("PID");
  ASSERT_TRUE(station.wait_for_err(script + ": alert command killed, still running after 2 s\n",
                                   kStartPatienceMs))
      << station.err();
  // Killed and reaped: no process, not even a zombie, is left of it.
  EXPECT_TRUE(eventually([&] { return process_gone(hung); }, kStartPatienceMs));

  ASSERT_TRUE(plug_back(device, terminal)) << station.out() << station.err();
  ASSERT_TRUE(calls_for_reach("receiver", 2, 60000)) << station.err();
  EXPECT_EQ("ok", calls_for("receiver")[1].at("BVUPLOADER_LEVEL"));
  EXPECT_TRUE(station.wait_for_err("killed", kStartPatienceMs, 2)) << station.err();
  EXPECT_TRUE(station.running());
}

TEST_F(AlertCommand, AReceiverComingAndGoingIsToldOnceLostAndOnceBackNoSoonerThanTheInterval) {
  const std::string script = write_script();
  auto terminal = std::make_unique<PseudoTerminal>();
  ASSERT_TRUE(terminal->ok());
  DeviceLink device(terminal->slave_path());
  DaemonProcess station(BV_BINARY, {"--device=" + device.path(), "-v", "--alert-command=" + script,
                                    "--alert-interval=45"});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(wait_for_raw_terminal(terminal->slave_path(), kStartPatienceMs)) << station.err();

  // Four times out and back in, as a loose plug does.
  for (int flap = 1; flap <= 4; ++flap) {
    unplug(device, terminal);
    ASSERT_TRUE(plug_back(device, terminal)) << station.out() << station.err();
  }
  ASSERT_TRUE(calls_for_reach("receiver", 2, 90000)) << station.err();
  const std::vector<Call> told = calls_for("receiver");
  EXPECT_EQ("bad", told[0].at("BVUPLOADER_LEVEL"));
  EXPECT_EQ("ok", told[1].at("BVUPLOADER_LEVEL"));
  EXPECT_GE(std::stoll(told[1].at("RAN")) - std::stoll(told[0].at("RAN")), 44);
  station.collect_for(2000);
  EXPECT_EQ(2u, calls_for("receiver").size());
}

TEST_F(AlertCommand, ReceptionAt200SentencesASecondLosesNothingWhileTheCommandHangs) {
  const std::string script = write_script("forward");
  auto terminal = std::make_unique<PseudoTerminal>();
  ASSERT_TRUE(terminal->ok());
  DeviceLink device(terminal->slave_path());
  // A destination nobody listens on is down at once: an alert that hangs.
  // The port is held, bound without listening, so it stays refused.
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in any_port = loopback_address(0);
  ASSERT_EQ(0, ::bind(held, reinterpret_cast<const sockaddr*>(&any_port), sizeof any_port));
  const int closed_port = bound_port(held);
  // And an alert server that takes the post and never answers.
  LoopbackHttpServer silent(HttpServerMode::kNeverAnswer);
  ASSERT_TRUE(silent.ok());
  DaemonProcess station(BV_BINARY,
                        {"--device=" + device.path(), "-v", "--alert-command=" + script,
                         "--alert-timeout=60",
                         "--alert-url=http://127.0.0.1:" + std::to_string(silent.port()) + "/",
                         "--forward=tcp://127.0.0.1:" + std::to_string(closed_port)});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(wait_for_raw_terminal(terminal->slave_path(), kStartPatienceMs)) << station.err();
  ASSERT_TRUE(calls_for_reach("forward", 1, kStartPatienceMs)) << station.err();
  ASSERT_TRUE(silent.wait_for_requests(1, kStartPatienceMs)) << station.err();
  const std::string hung = calls_for("forward")[0].at("PID");

  // 1000 sentences, 200 a second, in steps of 10 every 50 ms.
  constexpr int kSentences = 1000;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kSentences; i += 10) {
    std::string batch;
    for (int j = i; j < i + 10; ++j) batch += position_report(200000000 + j);
    ASSERT_TRUE(terminal->send(batch));
    next += std::chrono::milliseconds(50);
    std::this_thread::sleep_until(next);
  }
  ASSERT_TRUE(station.wait_for_out(std::to_string(200000000 + kSentences - 1) + ";",
                                   kStartPatienceMs))
      << station.err();
  for (int j = 0; j < kSentences; ++j) {
    ASSERT_EQ(1, count_of(station.out(), std::to_string(200000000 + j) + ";")) << j;
  }
  // The command was hanging all the while, the post unanswered.
  EXPECT_FALSE(process_gone(hung));
  EXPECT_EQ(std::string::npos, station.err().find("killed")) << station.err();
  EXPECT_EQ(std::string::npos, station.err().find("timed out")) << station.err();
  EXPECT_EQ(1u, silent.requests().size());
  ::close(held);
}

TEST(AlertPost, TheChangeIsPostedAsJsonAndTriedAgainAfterARefusal) {
  std::atomic<int> replies{0};
  LoopbackHttpServer::Options options;
  options.on_request = [&](const std::string&) { return replies++ == 0 ? 500 : 204; };
  LoopbackHttpServer server(options);
  ASSERT_TRUE(server.ok());
  auto terminal = std::make_unique<PseudoTerminal>();
  ASSERT_TRUE(terminal->ok());
  DeviceLink device(terminal->slave_path());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/hooks/station";
  DaemonProcess station(BV_BINARY, {"--device=" + device.path(), "--alert-url=" + url});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(wait_for_raw_terminal(terminal->slave_path(), kStartPatienceMs)) << station.err();

  unplug(device, terminal);
  ASSERT_TRUE(server.wait_for_requests(2, kStartPatienceMs)) << station.err();
  const std::vector<std::string> requests = server.requests();
  const std::string& first = requests[0];
  EXPECT_EQ(0u, first.rfind("POST /hooks/station HTTP/1.1\r\n", 0)) << first;
  EXPECT_EQ("application/json", LoopbackHttpServer::header_value(first, "Content-Type"));
  const std::string body = LoopbackHttpServer::body_of(first);
  EXPECT_EQ(body, LoopbackHttpServer::body_of(requests[1]));
  for (const std::string& field :
       {std::string(R"("part":"receiver")"), std::string(R"("level":"bad")"),
        std::string(R"("previous_level":"starting")"), R"("name":")" + device.path() + "\"",
        std::string(R"("reason":"lost, being reopened")")}) {
    EXPECT_NE(std::string::npos, body.find(field)) << field << " in " << body;
  }
  // Said once when posting failed, then that it works again.
  EXPECT_TRUE(station.wait_for_err(url + ": alerts delivered again\n", kStartPatienceMs))
      << station.err();
  EXPECT_EQ(1, count_of(station.err(), url + ": rejected: HTTP/1.1 500")) << station.err();
  station.collect_for(2000);
  EXPECT_EQ(2u, server.requests().size());
}

}  // namespace
}  // namespace bv::test
