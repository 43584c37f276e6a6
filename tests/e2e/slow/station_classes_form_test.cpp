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
#include "e2e/station_classes_feed.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/loopback_http_server.h"
#include "support/loopback_sockets.h"

namespace bv::test {
namespace {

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
