// The real program reading feeds instead of a serial port: a file, standard
// input, a UDP port and a TCP feed server (dropped and restarted on the way).
// The feeds write a tag block before each sentence and end lines in a bare
// line feed; each must print the same decoder lines as the serial line does
// for the same sentences.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/loopback_sockets.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/loopback_feed_server.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

// Sentences as the receiver sends them, CR LF after each: one message of each
// decoded type, the type 5 in two sentences.
std::vector<std::string> receiver_sentences() {
  std::vector<std::string> sentences;
  const auto add = [&](const std::vector<std::string>& more) {
    sentences.insert(sentences.end(), more.begin(), more.end());
  };
  add(make_sentences(encode_position_report({.type = 1, .mmsi = 255805923, .nav_status = 0,
                                             .sog = 143, .longitude = raw_position(-9.41),
                                             .latitude = raw_position(38.52), .cog = 1834,
                                             .heading = 183, .time_stamp = 41})));
  add(make_sentences(encode_base_station_report({.mmsi = 2630123, .year = 2025, .month = 2,
                                                 .day = 11, .hour = 13, .minute = 5,
                                                 .second = 9, .longitude = raw_position(-8.87),
                                                 .latitude = raw_position(37.95),
                                                 .fix_type = 1})));
  add(make_sentences(encode_static_voyage_data({.mmsi = 255805923, .imo = 9321483,
                                                .call_sign = "CQKX7", .name = "SERRA DA ARRABIDA",
                                                .ship_type = 60, .to_bow = 80, .to_stern = 20,
                                                .to_port = 8, .to_starboard = 8,
                                                .eta_month = 3, .eta_day = 1, .eta_hour = 6,
                                                .eta_minute = 45, .draught = 52,
                                                .destination = "FUNCHAL"}),
                     {.sequence_id = "2"}));
  add(make_sentences(encode_position_report({.type = 3, .mmsi = 263401560, .nav_status = 5,
                                             .longitude = raw_position(-8.66),
                                             .latitude = raw_position(41.18), .heading = 511})));
  return sentences;
}

// The same sentence as a feed writes it: a tag block first, a bare line feed.
std::string as_feed_line(const std::string& sentence, int n) {
  const std::string tag = "s:rcv1,c:" + std::to_string(1739279100 + n);
  return "\\" + tag + "*" + nmea_checksum(tag) + "\\" +
         sentence.substr(0, sentence.size() - 2) + "\n";
}

std::string feed_text() {
  std::string text;
  int n = 0;
  for (const std::string& s : receiver_sentences()) text += as_feed_line(s, n++);
  return text;
}

// The decoder lines under -vvv, each without the receive time that ends it.
std::vector<std::string> decoder_lines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(out)) {
    if (line.size() > 19 && parse_utc(line.substr(line.size() - 19)) > 0) {
      lines.push_back(line.substr(0, line.size() - 19));
    }
  }
  return lines;
}

constexpr int kDecoderLineCount = 4;

std::vector<std::string> serial_lines() {
  PseudoTerminal receiver;
  EXPECT_TRUE(receiver.ok());
  DaemonProcess station(BV_BINARY, {"--device=" + receiver.slave_path(), "-vvv"});
  EXPECT_TRUE(station.wait_for_out("Serial port opened OK.\n----\n", kStartPatienceMs));
  EXPECT_TRUE(wait_for_raw_terminal(receiver.slave_path(), kStartPatienceMs));
  std::string all;
  for (const std::string& s : receiver_sentences()) all += s;
  EXPECT_TRUE(receiver.send(all));
  EXPECT_TRUE(station.wait_for_out("263401560;", kStartPatienceMs)) << station.out();
  station.collect_for(200);
  EXPECT_EQ("", station.err());
  const std::vector<std::string> lines = decoder_lines(station.out());
  EXPECT_EQ(static_cast<std::size_t>(kDecoderLineCount), lines.size()) << station.out();
  return lines;
}

class FeedInputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { expected_ = new std::vector<std::string>(serial_lines()); }
  static void TearDownTestSuite() {
    delete expected_;
    expected_ = nullptr;
  }
  static std::string write_feed_file() {
    char path[] = "/tmp/bv_feed_XXXXXX";
    const int fd = mkstemp(path);
    const std::string text = feed_text();
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    close(fd);
    return path;
  }
  static std::vector<std::string>* expected_;
};
std::vector<std::string>* FeedInputs::expected_ = nullptr;

TEST_F(FeedInputs, FileAndStandardInputEndWithStatusZeroAfterTheLastLine) {
  const std::string path = write_feed_file();
  const std::string quoted_binary = std::string("'") + BV_BINARY + "'";
  const struct {
    const char* what;
    std::string binary;
    std::vector<std::string> args;
  } runs[] = {
      {"file", BV_BINARY, {"--input=" + path, "-vvv"}},
      {"standard input", "/bin/sh", {"-c", "exec " + quoted_binary + " --input=- -vvv < " + path}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    DaemonProcess station(run.binary, run.args);
    ASSERT_TRUE(station.started());
    EXPECT_EQ(0, station.wait_for_exit(kStartPatienceMs)) << station.out() << station.err();
    EXPECT_EQ(*expected_, decoder_lines(station.out())) << station.out();
    EXPECT_EQ("", station.err());
    // Under -v only the start-up lines and the decoder lines: no upload cycle.
    EXPECT_EQ(std::string::npos, station.out().find("Share uploading")) << station.out();
  }
  unlink(path.c_str());
}

TEST_F(FeedInputs, MissingFileEndsWithStatus255) {
  const std::string path = "/tmp/bv_no_such_feed_" + std::to_string(getpid());
  DaemonProcess station(BV_BINARY, {"--input=" + path});
  EXPECT_EQ(255, station.wait_for_exit(kStartPatienceMs));
  EXPECT_EQ(path + ": " + std::strerror(ENOENT) + "\n", station.err());
}

TEST_F(FeedInputs, UdpDatagramsOnLoopback) {
  const int port = unused_port(SOCK_DGRAM);
  DaemonProcess station(BV_BINARY, {"--input=udp://" + std::to_string(port), "-vvv"});
  ASSERT_TRUE(station.wait_for_out("Input opened OK.\n----\n", kStartPatienceMs))
      << station.out() << station.err();
  EXPECT_NE(std::string::npos,
            station.out().find("Completed initialization: udp://" + std::to_string(port) + ";"));
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // One sentence per datagram, as feeds usually send them.
  int n = 0;
  for (const std::string& sentence : receiver_sentences()) {
    const std::string line = as_feed_line(sentence, n++);
    ASSERT_EQ(static_cast<ssize_t>(line.size()),
              sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
  }
  close(fd);
  ASSERT_TRUE(station.wait_for_out("263401560;", kStartPatienceMs)) << station.out();
  station.collect_for(200);
  EXPECT_EQ(*expected_, decoder_lines(station.out()));
  EXPECT_EQ("", station.err());
}

TEST_F(FeedInputs, TcpFeedServerDroppedAndRestarted) {
  auto server = std::make_unique<LoopbackFeedServer>();
  ASSERT_TRUE(server->ok());
  const int port = server->port();
  const std::string name = "tcp://127.0.0.1:" + std::to_string(port);
  DaemonProcess station(BV_BINARY, {"--input=" + name, "-vvv"});
  ASSERT_TRUE(server->accept_client(kStartPatienceMs));
  ASSERT_TRUE(station.wait_for_out("Input opened OK.\n----\n", kStartPatienceMs))
      << station.out() << station.err();

  // The first two messages, then the server goes away.
  const std::vector<std::string> sentences = receiver_sentences();
  std::string before;
  for (int i = 0; i < 2; ++i) before += as_feed_line(sentences[i], i);
  ASSERT_TRUE(server->send(before));
  ASSERT_TRUE(station.wait_for_out("002630123;", kStartPatienceMs)) << station.out();
  server->stop();
  ASSERT_TRUE(station.wait_for_err(name + ": connection closed by the server\n", kStartPatienceMs))
      << station.err();

  server = std::make_unique<LoopbackFeedServer>(port);
  ASSERT_TRUE(server->ok());
  ASSERT_TRUE(server->accept_client(40000)) << "no reconnection";
  ASSERT_TRUE(station.wait_for_out("Input reconnected: " + name + "\n", kStartPatienceMs))
      << station.out();
  std::string after;
  for (std::size_t i = 2; i < sentences.size(); ++i) {
    after += as_feed_line(sentences[i], static_cast<int>(i));
  }
  ASSERT_TRUE(server->send(after));
  ASSERT_TRUE(station.wait_for_out("263401560;", kStartPatienceMs)) << station.out();
  station.collect_for(200);
  EXPECT_EQ(*expected_, decoder_lines(station.out()));
  EXPECT_EQ(name + ": connection closed by the server\n", station.err());
}

// A feed server that closes in the middle of a sentence: the half line is
// dropped with the connection, and every sentence of the next one counts.
TEST_F(FeedInputs, TcpFeedClosedMidSentenceLosesNothingOfTheNextConnection) {
  auto server = std::make_unique<LoopbackFeedServer>();
  ASSERT_TRUE(server->ok());
  const int port = server->port();
  const std::string name = "tcp://127.0.0.1:" + std::to_string(port);
  DaemonProcess station(BV_BINARY, {"--input=" + name, "-vvv"});
  ASSERT_TRUE(server->accept_client(kStartPatienceMs));

  const std::vector<std::string> sentences = receiver_sentences();
  const std::string half = as_feed_line(sentences[2], 2).substr(0, 20);
  ASSERT_TRUE(server->send(as_feed_line(sentences[0], 0) + as_feed_line(sentences[1], 1) + half));
  ASSERT_TRUE(station.wait_for_out("002630123;", kStartPatienceMs)) << station.out();
  server->stop();
  ASSERT_TRUE(station.wait_for_err(name + ": connection closed by the server\n", kStartPatienceMs));

  server = std::make_unique<LoopbackFeedServer>(port);
  ASSERT_TRUE(server->ok());
  ASSERT_TRUE(server->accept_client(40000)) << "no reconnection";
  std::string after;
  for (std::size_t i = 2; i < sentences.size(); ++i) {
    after += as_feed_line(sentences[i], static_cast<int>(i));
  }
  ASSERT_TRUE(server->send(after));
  ASSERT_TRUE(station.wait_for_out("263401560;", kStartPatienceMs)) << station.out();
  station.collect_for(200);
  EXPECT_EQ(*expected_, decoder_lines(station.out()));
}

// A feed server that accepts and closes at once, over and over: the loss is
// reported once, not once per connection, and the waits between attempts grow.
TEST_F(FeedInputs, AServerThatAcceptsAndClosesIsReportedOnce) {
  LoopbackFeedServer server;
  ASSERT_TRUE(server.ok());
  const std::string name = "tcp://127.0.0.1:" + std::to_string(server.port());
  DaemonProcess station(BV_BINARY, {"--input=" + name, "-v"});
  // Attempts 1, 2, 4 and 8 s apart: five connections in about 15 s.
  int connections = 0;
  while (connections < 5 && server.accept_client(kStartPatienceMs)) {
    ++connections;
    server.drop_client();
  }
  ASSERT_EQ(5, connections);
  station.collect_for(500);
  EXPECT_EQ(name + ": connection closed by the server\n", station.err());
  EXPECT_EQ(1, count_of(station.out(), "Input reconnected: " + name + "\n")) << station.out();
}

}  // namespace
}  // namespace bv::test
