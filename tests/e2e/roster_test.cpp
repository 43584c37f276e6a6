// The roster of the real program: every station of every class on the feed in
// /roster.json with its class, and the public page's form of it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/station_classes_feed.h"
#include "report/json_document.h"
#include "support/daemon_process.h"
#include "support/eventually.h"
#include "support/loopback_sockets.h"
#include "web/http_library.h"

namespace bv::test {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The body of GET path, empty unless the answer was 200.
std::string served(int port, const std::string& path) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "";
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: station\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const std::string reply = LoopbackSocket::read_stream(fd, std::string::npos, 5000);
  ::close(fd);
  if (reply.rfind("HTTP/1.1 200 ", 0) != 0) return "";
  const std::size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

// The recording kept for the tests that read a file is this feed. To make it
// again: BV_FEED_OUTPUT=tests/fixtures/station_classes.nmea
// build/bv_e2e_tests --gtest_filter='Roster.FixtureIsTheFeed'
TEST(Roster, FixtureIsTheFeed) {
  std::string feed;
  for (const std::string& sentence : feed_sentences()) feed += sentence;
  if (const char* output = std::getenv("BV_FEED_OUTPUT")) {
    std::ofstream(output, std::ios::binary) << feed;
    GTEST_SKIP() << "feed written to " << output;
  }
  EXPECT_EQ(feed, read_file(BV_SOURCE_DIR "/tests/fixtures/station_classes.nmea"));
}

bool http_library_present() {
  void* handle = dlopen(kHttpLibrarySoname, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Every whole station of the feed is in /roster.json with its class, the
// short report and the group assignment are not; the public page's form has
// no distance or bearing, the private one has them for each placed station.
TEST(Roster, EveryClassOnTheFeedIsInTheServedRoster) {
  if (!http_library_present()) GTEST_SKIP() << kHttpLibrarySoname << " is not installed";
  for (const bool public_view : {false, true}) {
    SCOPED_TRACE(public_view ? "public" : "private");
    const int input_port = unused_port(SOCK_DGRAM);
    const int web_port = unused_port(SOCK_STREAM);
    std::vector<std::string> args = {"--input=udp://127.0.0.1:" + std::to_string(input_port), "-v",
                                     "--web=" + std::to_string(web_port),
                                     "--station-position=51.9,4.0"};
    if (public_view) args.push_back("--web-public");
    DaemonProcess station(BV_BINARY, args);
    ASSERT_TRUE(station.wait_for_out("Station page at", kStartPatienceMs)) << station.err();

    LoopbackSocket sender(SOCK_DGRAM);
    const sockaddr_in to = loopback_address(input_port);
    const std::vector<std::string> sentences = feed_sentences();
    JsonDocument roster;
    // Datagrams may be lost: the feed again until every station is in.
    ASSERT_TRUE(eventually(
        [&] {
          for (const std::string& s : sentences) {
            ::sendto(sender.fd(), s.data(), s.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
          }
          roster = JsonDocument::parse(served(web_port, "/roster.json"), nullptr, false);
          return roster.is_object() &&
                 roster["stations_kept"] == static_cast<int>(std::size(kFeedStations));
        },
        20000))
        << roster.dump();

    EXPECT_EQ(roster["capacity"], 4096);
    for (const FeedStation& expected : kFeedStations) {
      const JsonDocument* found = nullptr;
      for (const JsonDocument& s : roster["stations"]) {
        if (s["mmsi"] == expected.mmsi) found = &s;
      }
      ASSERT_NE(found, nullptr) << expected.mmsi;
      EXPECT_EQ((*found)["class"], expected.station_class) << expected.mmsi;
      EXPECT_GE((*found)["messages"].get<int>(), 1);
      if (public_view || (*found)["latitude"].is_null()) {
        EXPECT_TRUE((*found)["distance_nm"].is_null()) << expected.mmsi;
        EXPECT_TRUE((*found)["bearing"].is_null()) << expected.mmsi;
      } else {
        EXPECT_TRUE((*found)["distance_nm"].is_number()) << expected.mmsi;
        EXPECT_TRUE((*found)["bearing"].is_number()) << expected.mmsi;
      }
    }
    const std::string text = roster.dump();
    EXPECT_EQ(text.find("244770009"), std::string::npos);  // one bit short
    EXPECT_EQ(public_view ? 51.9 : 51.9, roster["station_position"]["latitude"].get<double>());
    EXPECT_TRUE(station.running());
  }
}

}  // namespace
}  // namespace bv::test
