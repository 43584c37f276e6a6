// The real program from antenna to server: sentences written into a
// pseudo-terminal, and the upload cycle a minute later posting to a real HTTP
// server on 127.0.0.1, whether that server answers, refuses, stalls or resets.
// Each test waits for one or two real upload cycles (60 s apart).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "runtime/options.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/loopback_http_server.h"
#include "support/pseudo_terminal.h"
#include "support/upload_form_reader.h"

namespace bv::test {
namespace {

// Sentences sent in the first seconds after start-up may already be a minute
// old when the first cycle looks (it comes 60 s after start-up plus up to a
// second); sent this long after start-up they are surely fresh.
constexpr auto kFreshMargin = std::chrono::seconds(8);

template <std::size_t N>
void set_text(char (&field)[N], const std::string& text) {
  std::snprintf(field, N, "%s", text.c_str());
}

// The text blank-padded to its field's width, as it goes out.
std::string padded(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// What the table holds for a station (its mmsi set) that no static report has named.
void unnamed(VesselRecord& v) {
  char name[32];
  std::snprintf(name, sizeof name, "%09d", v.mmsi);
  set_text(v.name, padded(name, kNameLength));
  set_text(v.call_sign, "unknown");
  set_text(v.destination, padded("unknown", kDestinationLength));
  set_text(v.eta, padded("unknown", kEtaLength));
}

void place(VesselRecord& v, const PositionReportFields& p) {
  v.mmsi = p.mmsi;
  v.nav_status = p.nav_status;
  v.latitude = p.latitude / 6;  // 1/10000 minute to 1/100000 degree
  v.longitude = p.longitude / 6;
  v.sog = p.sog;
  v.cog = p.cog;
  v.heading = p.heading;
}

void describe(VesselRecord& v, const StaticVoyageFields& s, const std::string& eta) {
  v.mmsi = s.mmsi;
  v.imo = s.imo;
  set_text(v.name, padded(s.name, kNameLength));
  set_text(v.call_sign, padded(s.call_sign, kCallSignLength));
  set_text(v.destination, padded(s.destination, kDestinationLength));
  set_text(v.eta, eta);
  v.ship_type = s.ship_type;
  v.draught = s.draught;
  v.length = s.to_bow + s.to_stern;
  v.beam = s.to_port + s.to_starboard;
  v.dim_to_bow = s.to_bow;
  v.dim_to_port = s.to_port;
}

// Every sent field that differs, one per line ("" when all agree); the time
// heard is checked on its own.
std::string differences(const VesselRecord& want, const VesselRecord& got) {
  std::string out;
  const auto number = [&](const char* name, int w, int g) {
    if (w != g)
      out +=
          std::string(name) + " " + std::to_string(g) + " instead of " + std::to_string(w) + "\n";
  };
  const auto text = [&](const char* name, const char* w, const char* g) {
    if (std::strcmp(w, g) != 0) out += std::string(name) + " [" + g + "] instead of [" + w + "]\n";
  };
  number("mmsi", want.mmsi, got.mmsi);
  number("nav_status", want.nav_status, got.nav_status);
  number("ship_type", want.ship_type, got.ship_type);
  number("latitude", want.latitude, got.latitude);
  number("longitude", want.longitude, got.longitude);
  number("sog", want.sog, got.sog);
  number("cog", want.cog, got.cog);
  number("heading", want.heading, got.heading);
  number("draught", want.draught, got.draught);
  number("length", want.length, got.length);
  number("beam", want.beam, got.beam);
  number("imo", want.imo, got.imo);
  number("dim_to_bow", want.dim_to_bow, got.dim_to_bow);
  number("dim_to_port", want.dim_to_port, got.dim_to_port);
  text("name", want.name, got.name);
  text("call_sign", want.call_sign, got.call_sign);
  text("destination", want.destination, got.destination);
  text("eta", want.eta, got.eta);
  return out;
}

// The station reading a fresh pseudo-terminal.
class UploadCycleTest : public ::testing::Test {
 protected:
  void start_station(std::vector<std::string> args) {
    ASSERT_TRUE(receiver_.ok());
    args.push_back("--device=" + receiver_.slave_path());
    started_ = std::chrono::steady_clock::now();
    station_ = std::make_unique<DaemonProcess>(BV_BINARY, args);
    ASSERT_TRUE(station_->started());
    ASSERT_TRUE(station_->wait_for_out("Serial port opened OK.\n----\n", kStartPatienceMs))
        << station_->out() << station_->err();
    ASSERT_TRUE(wait_for_raw_terminal(receiver_.slave_path(), kStartPatienceMs));
  }
  static std::string server_option(int port) {
    return "--server=127.0.0.1:" + std::to_string(port);
  }
  // Waits until the descriptor count is back to `count`; returns the last count seen.
  int descriptors_settle_at(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int now = station_->open_descriptors();
    while (now != count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      now = station_->open_descriptors();
    }
    return now;
  }

  PseudoTerminal receiver_;
  std::unique_ptr<DaemonProcess> station_;
  std::chrono::steady_clock::time_point started_;
};

// The test vessel as the form carries it.
VesselRecord test_vessel() {
  VesselRecord v{};
  v.mmsi = kTestVesselMmsi;
  unnamed(v);
  set_text(v.name, padded("VENK ALGARVE", kNameLength));
  set_text(v.call_sign, "NOCALL ");
  v.nav_status = 15;
  v.latitude = 3719500;
  v.longitude = -860000;
  return v;
}

TEST_F(UploadCycleTest, TheFormCarriesEveryVesselHeardAsItWasSent) {
  LoopbackHttpServer server(HttpServerMode::kKeepAlive);
  ASSERT_TRUE(server.ok());
  ASSERT_NO_FATAL_FAILURE(start_station({"-vvvv", "-iZ", server_option(server.port())}));

  // A ship under way that also names itself (in two sentences); a type 2
  // report overtaken by a later type 1 from the same ship; a type 3 from the
  // southern and western hemispheres; the base station; and a ship known only
  // from its static report, whose texts hold characters the form may not carry.
  const PositionReportFields meridian{.type = 1,
                                      .mmsi = 248465900,
                                      .nav_status = 0,
                                      .sog = 114,
                                      .longitude = raw_position(-9.2259),
                                      .latitude = raw_position(38.6894),
                                      .cog = 2550,
                                      .heading = 254};
  const StaticVoyageFields meridian_static = cargo_ship_static_report();
  const PositionReportFields ferry_before{.type = 2,
                                          .mmsi = 263971000,
                                          .nav_status = 5,
                                          .longitude = raw_position(-9.1450),
                                          .latitude = raw_position(38.7050),
                                          .heading = 176};
  const PositionReportFields ferry_after{.type = 1,
                                         .mmsi = 263971000,
                                         .nav_status = 0,
                                         .sog = 103,
                                         .longitude = raw_position(-9.1446),
                                         .latitude = raw_position(38.7015),
                                         .cog = 1738,
                                         .heading = 176};
  const PositionReportFields far_away{.type = 3,
                                      .mmsi = 725000123,
                                      .nav_status = 1,
                                      .sog = 3,
                                      .longitude = raw_position(-70.6012),
                                      .latitude = raw_position(-33.0369),
                                      .cog = 1234,
                                      .heading = 123};
  const BaseStationFields base{.mmsi = 2633010,
                               .year = 2024,
                               .month = 6,
                               .day = 3,
                               .hour = 7,
                               .longitude = raw_position(-9.216),
                               .latitude = raw_position(38.6935),
                               .fix_type = 7};
  const StaticVoyageFields spice{.mmsi = 263353900,
                                 .imo = 0,
                                 .call_sign = "CS<12",
                                 .name = "SALT & PEPPER",
                                 .ship_type = 36,
                                 .to_bow = 5,
                                 .to_stern = 11,
                                 .to_port = 2,
                                 .to_starboard = 3,
                                 .draught = 24,
                                 .destination = "LISBOA/CADIZ"};

  std::this_thread::sleep_until(started_ + kFreshMargin);
  const std::time_t sent_from = std::time(nullptr);
  ASSERT_TRUE(receiver_.send(
      encode_message(encode_position_report(meridian)) +
      encode_message(encode_position_report(ferry_before)) +
      encode_message(encode_static_voyage_data(meridian_static), {.sequence_id = "3"}) +
      encode_message(encode_position_report(far_away)) +
      encode_message(encode_base_station_report(base)) +
      encode_message(encode_static_voyage_data(spice), {.sequence_id = "4", .channel = "B"})));
  ASSERT_TRUE(station_->wait_for_out("263353900;(0000000)", kStartPatienceMs)) << station_->out();
  ASSERT_TRUE(receiver_.send(encode_message(encode_position_report(ferry_after))));
  ASSERT_TRUE(station_->wait_for_out("263971000;under way ;", kStartPatienceMs));
  const std::time_t sent_to = std::time(nullptr);

  ASSERT_TRUE(server.wait_for_requests(1, kFirstCyclePatienceMs)) << station_->out();
  ASSERT_TRUE(station_->wait_for_out("complete\n", kStartPatienceMs)) << station_->out();
  const std::time_t uploaded = std::time(nullptr);
  EXPECT_EQ(station_->err(), "");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.connections_accepted(), 1);

  const std::string request = server.requests()[0];
  // The cycle's line, with "-vvvv" showing exactly the bytes that then went out.
  EXPECT_EQ(count_of(station_->out(),
                     "Share uploading - 5 - Send HTTP request:\n" + request + "complete\n"),
            1)
      << station_->out();
  const std::string body = LoopbackHttpServer::body_of(request);
  EXPECT_EQ(request.rfind("POST /shipinfolinux.php HTTP/1.1\r\n", 0), 0u) << request;
  // Named with its port, which is not 80.
  EXPECT_EQ(LoopbackHttpServer::header_value(request, "HOST"),
            "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(LoopbackHttpServer::header_value(request, "User-Agent"), "BvUploader");
  EXPECT_EQ(LoopbackHttpServer::content_length(request), static_cast<long>(body.size()));

  ReadForm form;
  std::string error;
  ASSERT_TRUE(read_upload_form(body, form, error)) << error << "\n" << body;
  EXPECT_EQ(form.header.lines, 5);
  EXPECT_EQ(form.header.reg, child_identity().StationSerial);
  EXPECT_EQ(form.header.extracode, 'Z');
  EXPECT_EQ(form.header.ver, "2.3");
  EXPECT_GE(form.header.tt, sent_to);
  EXPECT_LE(form.header.tt, uploaded);

  // In the order the stations were first heard.
  VesselRecord want[5]{};
  place(want[0], meridian);
  describe(want[0], meridian_static, "Jun05 21:30");
  place(want[1], ferry_after);
  unnamed(want[1]);
  place(want[2], far_away);
  unnamed(want[2]);
  want[3].mmsi = base.mmsi;
  unnamed(want[3]);
  want[3].latitude = base.latitude / 6;
  want[3].longitude = base.longitude / 6;
  want[3].ship_type = 130;
  want[3].nav_status = 14;
  // Known only from its static report: no position, status "not defined",
  // and the characters the form cannot carry blanked ('<' stays in a call sign).
  describe(want[4], spice, padded("***00 24:60", kEtaLength));
  want[4].nav_status = 15;
  set_text(want[4].name, padded("SALT   PEPPER", kNameLength));
  set_text(want[4].destination, padded("LISBOA CADIZ", kDestinationLength));

  ASSERT_EQ(form.lines.size(), 5u) << body;
  for (std::size_t i = 0; i < form.lines.size(); ++i) {
    SCOPED_TRACE(want[i].mmsi);
    EXPECT_EQ(form.lines[i].number, static_cast<int>(i) + 1);
    EXPECT_EQ(differences(want[i], form.lines[i].vessel), "");
    EXPECT_GE(form.lines[i].vessel.last_heard, sent_from);
    EXPECT_LE(form.lines[i].vessel.last_heard, sent_to);
  }
}

TEST_F(UploadCycleTest, ARefusingServerCostsOneReportPerCycleAndNoDescriptors) {
  LoopbackHttpServer server(HttpServerMode::kRefuse);
  ASSERT_TRUE(server.ok());
  // The test vessel is fresh at every cycle, so every cycle has a form to send.
  ASSERT_NO_FATAL_FAILURE(start_station({"-v", "-t", server_option(server.port())}));
  const int descriptors = station_->open_descriptors();
  ASSERT_GT(descriptors, 0);

  const std::string refused = std::string("cannot connect : ") + std::strerror(ECONNREFUSED) + "\n";
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_TRUE(station_->wait_for_err(refused, kFirstCyclePatienceMs, cycle))
        << station_->out() << station_->err();
    EXPECT_EQ(descriptors_settle_at(descriptors), descriptors);
  }
  EXPECT_EQ(station_->err(), refused + refused);
  EXPECT_EQ(count_of(station_->out(), "Share uploading - 1 - "), 2);
  EXPECT_EQ(count_of(station_->out(), "complete"), 0);
  EXPECT_TRUE(station_->running());
}

TEST_F(UploadCycleTest, AStalledServerHoldsTheCycleOnlyUntilTheTimeOutAndReadingNeverStops) {
  LoopbackHttpServer server(HttpServerMode::kNeverAnswer);
  ASSERT_TRUE(server.ok());
  ASSERT_NO_FATAL_FAILURE(
      start_station({"-v", "-t", "--upload-timeout=3", server_option(server.port())}));

  // The request has arrived: the cycle waits for a reply that never comes.
  ASSERT_TRUE(server.wait_for_requests(1, kFirstCyclePatienceMs)) << station_->out();
  const auto cycle_started = std::chrono::steady_clock::now();
  const std::time_t stalled_from = std::time(nullptr);
  // Sent while the cycle waits: read and decoded at once, before the cycle's
  // line, which is printed whole when the cycle ends.
  std::vector<std::string> expected;
  std::string sentences;
  for (int mmsi : {244000201, 244000202, 244000203}) {
    sentences += encode_message(encode_position_report(
        {.mmsi = mmsi, .longitude = raw_position(-9.2), .latitude = raw_position(38.69)}));
    expected.push_back(std::to_string(mmsi) + ";under way ;");
  }
  ASSERT_TRUE(receiver_.send(sentences));
  ASSERT_TRUE(station_->wait_for_out(expected.back(), kStartPatienceMs)) << station_->out();
  const double decoded_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - cycle_started).count();
  EXPECT_LT(decoded_s, 2.0);
  EXPECT_EQ(station_->out().find("Share uploading - "), std::string::npos) << station_->out();
  EXPECT_EQ(station_->err(), "");

  ASSERT_TRUE(station_->wait_for_err("\n", kStartPatienceMs)) << station_->out();
  const double held_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - cycle_started).count();
  EXPECT_GE(held_s, 2.0);
  EXPECT_LT(held_s, 6.0);  // the default time-out (10 s) would overrun this
  const std::string timed_out = std::string(": ") + std::strerror(ETIMEDOUT) + "\n";
  EXPECT_EQ(count_of(station_->err(), "\n"), 1) << station_->err();
  EXPECT_EQ(station_->err().substr(station_->err().size() - timed_out.size()), timed_out);

  // The decoder lines of the meantime, then the cycle's line, left open by
  // the failure.
  station_->collect_for(200);
  const std::string& out = station_->out();
  const std::string cycle_line = "Share uploading - 1 - ";
  ASSERT_GE(out.size(), cycle_line.size());
  EXPECT_EQ(out.substr(out.size() - cycle_line.size()), cycle_line) << out;
  const std::string before_cycle = out.substr(0, out.size() - cycle_line.size());
  const std::size_t first = before_cycle.find(expected.front());
  ASSERT_NE(first, std::string::npos);
  EXPECT_TRUE(decoder_lines_are(before_cycle.substr(first), expected, stalled_from,
                                stalled_from + 2));

  // The server had the whole request: the test vessel.
  ASSERT_EQ(server.requests().size(), 1u);
  ReadForm form;
  std::string error;
  ASSERT_TRUE(read_upload_form(LoopbackHttpServer::body_of(server.requests()[0]), form, error))
      << error;
  ASSERT_EQ(form.lines.size(), 1u);
  EXPECT_EQ(differences(test_vessel(), form.lines[0].vessel), "");
}

TEST_F(UploadCycleTest, AServerResettingMidRequestSpoilsOnlyThatCycle) {
  auto server = std::make_unique<LoopbackHttpServer>(HttpServerMode::kResetMidRequest);
  ASSERT_TRUE(server->ok());
  const int port = server->port();
  ASSERT_NO_FATAL_FAILURE(start_station({"-v", "-t", server_option(port)}));

  ASSERT_TRUE(server->wait_for_requests(1, kFirstCyclePatienceMs)) << station_->out();
  // The reset reaches the station while it sends or while it waits for the
  // reply: a reported failure, or a reply that ended without a status line,
  // which is no acceptance.
  const auto cycle_over = [&] {
    return station_->err().find('\n') != std::string::npos ||
           station_->out().find("rejected : no HTTP status line in the reply\n") !=
               std::string::npos;
  };
  for (int i = 0; i < 100 && !cycle_over(); ++i) station_->collect_for(50);
  ASSERT_TRUE(cycle_over()) << station_->out();
  EXPECT_TRUE(station_->running());
  if (!station_->err().empty()) {
    EXPECT_EQ(station_->err().rfind("cannot send data : ", 0), 0u) << station_->err();
  }
  const std::string first_err = station_->err();

  // The next cycle finds an ordinary server on the same port.
  server.reset();
  LoopbackHttpServer::Options options;
  options.mode = HttpServerMode::kKeepAlive;
  options.port = port;
  LoopbackHttpServer answering(options);
  ASSERT_TRUE(answering.ok());
  ASSERT_TRUE(answering.wait_for_requests(1, kFirstCyclePatienceMs)) << station_->out();
  ASSERT_TRUE(station_->wait_for_out("Share uploading - 1 - complete\n", kStartPatienceMs))
      << station_->out();
  EXPECT_EQ(count_of(station_->out(), "Share uploading - 1 - "), 2);
  EXPECT_EQ(station_->err(), first_err);
  ReadForm form;
  std::string error;
  ASSERT_TRUE(read_upload_form(LoopbackHttpServer::body_of(answering.requests()[0]), form, error))
      << error;
  ASSERT_EQ(form.lines.size(), 1u);
  EXPECT_EQ(differences(test_vessel(), form.lines[0].vessel), "");
  EXPECT_TRUE(station_->running());
}

}  // namespace
}  // namespace bv::test
