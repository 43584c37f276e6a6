// Stations of every class on one feed (class A, class B, base station, aid to
// navigation, SAR aircraft, long-range reports, and a group assignment too
// short for an MMSI) change nothing in the upload form: the real program's
// form equals the one kept in tests/fixtures/station_classes.form, which the
// program made before class B and the others were decoded. Only the station's
// identity and the times, which differ from run to run, are masked.
//
// To make the expected form with another build of the program, run with
// these in the environment:
//   BV_FORM_BINARY=path/to/bvuploader
//   BV_FORM_OUTPUT=tests/fixtures/station_classes.form
//   build/bv_slow_tests --gtest_filter='StationClassesForm.*'
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/loopback_http_server.h"
#include "support/loopback_sockets.h"

namespace bv::test {
namespace {

// Every sentence of the feed, each sent as one datagram.
std::vector<std::string> feed_sentences() {
  const auto at = [](double degrees) { return raw_position(degrees); };
  const std::vector<Bits> messages = {
      encode_position_report({.mmsi = 244660001, .nav_status = 5, .sog = 0,
                              .longitude = at(4.4521), .latitude = at(51.9012), .cog = 3600,
                              .heading = 511, .time_stamp = 12}),
      encode_static_voyage_data(cargo_ship_static_report()),
      encode_position_report({.type = 3, .mmsi = 248465900, .nav_status = 0, .rate_of_turn = 250,
                              .sog = 143, .longitude = at(3.98), .latitude = at(51.97),
                              .cog = 812, .heading = 80, .time_stamp = 30}),
      encode_base_station_report(kWorkedBaseStation),
      encode_class_b_position_report({.mmsi = 244770002, .sog = 55, .longitude = at(4.31),
                                      .latitude = at(51.93), .cog = 1234, .heading = 120,
                                      .time_stamp = 5}),
      encode_class_b_extended_report({.position = {.mmsi = 244770003, .sog = 70,
                                                   .longitude = at(4.2), .latitude = at(51.95)},
                                      .name = "ZEEHOND 3", .ship_type = 37, .to_bow = 8,
                                      .to_stern = 4, .to_port = 2, .to_starboard = 2}),
      encode_class_b_static_data({.mmsi = 244770002, .part = 0, .name = "SEA BREEZE"}),
      encode_class_b_static_data({.mmsi = 244770002, .part = 1, .ship_type = 36,
                                  .call_sign = "PD1234", .to_bow = 9, .to_stern = 3}),
      encode_aid_to_navigation_report({.mmsi = 992446000, .aid_type = 21, .name = "MAAS WEST",
                                       .longitude = at(3.9), .latitude = at(52.0)}),
      encode_aid_to_navigation_report({.mmsi = 992446123, .aid_type = 30, .name = "WRECK",
                                       .longitude = at(3.7), .latitude = at(51.8),
                                       .virtual_aid = 1}),
      encode_sar_aircraft_report({.mmsi = 111244001, .altitude = 300, .sog = 110,
                                  .longitude = at(4.1), .latitude = at(52.1), .cog = 900}),
      encode_long_range_position({.mmsi = 244660004, .nav_status = 0, .longitude = 2400,
                                  .latitude = 31100, .sog = 10, .cog = 90}),
  };
  std::vector<std::string> sentences;
  for (const Bits& message : messages) {
    for (const std::string& s : make_sentences(message)) sentences.push_back(s);
  }
  // A class B report one bit short, and a group assignment with no room for
  // an MMSI.
  Bits cut = encode_class_b_position_report({.mmsi = 244770009, .longitude = at(4.0),
                                             .latitude = at(52.0)});
  cut.pop_back();
  sentences.push_back(make_sentences(cut).front());
  sentences.push_back("!AIVDM,1,1,,A,GHv=2H,3*1B\r\n");
  return sentences;
}

// The form with what differs between runs and machines masked: the station's
// serial and code, the upload time and each line's time heard.
std::string masked(const std::string& form) {
  std::string out = std::regex_replace(form, std::regex("Reg=[0-9]+"), "Reg=R");
  out = std::regex_replace(out, std::regex("Extracode=[0-9]+"), "Extracode=E");
  out = std::regex_replace(out, std::regex("Tt=[0-9]+"), "Tt=T");
  return std::regex_replace(out, std::regex("(&line[0-9]{4}=[0-9]{9}) [0-9]{10}"), "$1 HEARD");
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(StationClassesForm, EveryClassOnTheFeedLeavesTheFormAsItWas) {
  const char* other_binary = std::getenv("BV_FORM_BINARY");
  const char* output = std::getenv("BV_FORM_OUTPUT");
  const std::string binary = other_binary != nullptr ? other_binary : BV_BINARY;

  LoopbackHttpServer server(HttpServerMode::kReplyAndClose);
  ASSERT_TRUE(server.ok());
  const int input_port = unused_port(SOCK_DGRAM);
  DaemonProcess station(binary, {"--input=udp://127.0.0.1:" + std::to_string(input_port), "-v",
                                 "--server=127.0.0.1:" + std::to_string(server.port())});
  ASSERT_TRUE(station.wait_for_out("Input opened OK.\n----\n", kStartPatienceMs))
      << station.out() << station.err();

  // The feed again and again until the first upload, so that every station
  // is fresh in it.
  const std::vector<std::string> sentences = feed_sentences();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const sockaddr_in to = loopback_address(input_port);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstCyclePatienceMs);
  while (server.requests().empty() && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& s : sentences) {
      sendto(fd, s.data(), s.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    station.collect_waiting();
    server.wait_for_requests(1, 2000);
  }
  close(fd);
  ASSERT_FALSE(server.requests().empty()) << station.out() << station.err();
  const std::string form = masked(LoopbackHttpServer::body_of(server.requests().front()));

  if (output != nullptr) {
    std::ofstream(output, std::ios::binary) << form;
    GTEST_SKIP() << "form written to " << output;
  }
  EXPECT_EQ(form, read_file(BV_SOURCE_DIR "/tests/fixtures/station_classes.form"));
  // The table's stations only: no class B, aid, aircraft or long-range one.
  EXPECT_EQ(form.rfind("Lines=3&", 0), 0u) << form;
  for (const char* absent : {"244770002", "244770003", "992446000", "111244001", "244660004"}) {
    EXPECT_EQ(form.find(absent), std::string::npos) << absent;
  }
}

}  // namespace
}  // namespace bv::test
