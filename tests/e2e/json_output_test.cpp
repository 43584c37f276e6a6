// The real program on a pseudo-terminal sending its decoded messages as JSON
// lines to a UDP listener, a TCP server and a client of its JSON listening
// port, each object checked against docs/message.schema.json; pushing its
// roster to a webhook receiver; and receiving 200 sentences a second without
// a loss while a JSON destination, a JSON client and the push target are stuck.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/station_classes_feed.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/loopback_http_server.h"
#include "support/loopback_sockets.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

using nlohmann::json;

// Lines read from a stream, each without its line feed, until count have
// come or timeout_ms has passed.
std::vector<std::string> read_lines(int fd, std::size_t count, int timeout_ms) {
  std::vector<std::string> lines;
  std::string pending;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (lines.size() < count && std::chrono::steady_clock::now() < until) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 50) != 1) continue;
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      lines.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  return lines;
}

// Datagrams, each one line, without its line feed.
std::vector<std::string> read_datagrams(LoopbackSocket& socket, std::size_t count, int timeout_ms) {
  std::vector<std::string> lines;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (lines.size() < count && std::chrono::steady_clock::now() < until) {
    std::string datagram = socket.receive_datagram(50);
    if (datagram.empty()) continue;
    EXPECT_EQ(datagram.back(), '\n');
    datagram.pop_back();
    lines.push_back(datagram);
  }
  return lines;
}

// A decoded message the feed carries: its type and its sentences.
struct ExpectedMessage {
  int type;
  std::vector<std::string> raw;  // without line ends
};

// The feed's sentences grouped into their messages, those of a type the
// program decodes only.
std::vector<ExpectedMessage> decoded_messages(const std::vector<std::string>& sentences) {
  std::vector<ExpectedMessage> messages;
  std::vector<std::string> group;
  for (const std::string& sentence : sentences) {
    int total = 0;
    int number = 0;
    std::sscanf(sentence.c_str(), "!AIVDM,%d,%d,", &total, &number);
    group.push_back(sentence.substr(0, sentence.size() - 2));
    if (number != total) continue;
    const std::string& first = group.front();
    std::size_t at = 0;
    for (int comma = 0; comma < 5; ++comma) at = first.find(',', at) + 1;
    int type = first[at] - '0';
    if (type > 40) type -= 8;
    for (int decoded : {1, 2, 3, 4, 5, 9, 18, 19, 21, 24, 27}) {
      if (type == decoded) messages.push_back({type, group});
    }
    group.clear();
  }
  return messages;
}

// Runs the schema check over the lines; 0 when all are valid, 77 without
// python3-jsonschema.
int validate(const std::vector<std::string>& lines, std::string& said) {
  char name[] = "/tmp/bv_json_linesXXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return -1;
  ::close(fd);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  write_text(name, text);
  const std::string command = std::string("/usr/bin/python3 ") + BV_SOURCE_DIR +
                              "/tests/e2e/validate_json_lines.py " + BV_SOURCE_DIR +
                              "/docs/message.schema.json " + name + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
  const int status = ::pclose(pipe);
  ::unlink(name);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int connect_with_patience(int port) {
  int fd = -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartPatienceMs);
  while ((fd = connect_loopback(port, 4096)) < 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fd;
}

std::string json_udp(int port) { return "json+udp://127.0.0.1:" + std::to_string(port); }
std::string json_tcp(int port) { return "json+tcp://127.0.0.1:" + std::to_string(port); }

TEST(JsonOutput, EveryDestinationAndClientGetsEachDecodedMessageWithItsSentencesAndTheSchema) {
  PseudoTerminal receiver;
  ASSERT_TRUE(receiver.ok());
  LoopbackSocket datagrams(SOCK_DGRAM, 1 << 20);
  LoopbackSocket server(SOCK_STREAM);
  LoopbackSocket sentences(SOCK_DGRAM, 1 << 20);
  const int listen_port = unused_port(SOCK_STREAM);
  DaemonProcess station(
      BV_BINARY, {"--device=" + receiver.slave_path(), "--stats=1",
                  "--forward=" + json_udp(datagrams.port()), "--forward=" + json_tcp(server.port()),
                  "--listen=json+tcp://" + std::to_string(listen_port),
                  "--forward=udp://127.0.0.1:" + std::to_string(sentences.port())});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(wait_for_raw_terminal(receiver.slave_path(), kStartPatienceMs));
  const int client = connect_with_patience(listen_port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(station.wait_for_out("listen " + json_tcp(listen_port) + " 1 clients", kStartPatienceMs))
      << station.out();
  ASSERT_TRUE(server.accept_one(kStartPatienceMs));

  const std::vector<std::string> feed = feed_sentences();
  const std::vector<ExpectedMessage> expected = decoded_messages(feed);
  ASSERT_GE(expected.size(), 12u);
  for (const std::string& line : feed) ASSERT_TRUE(receiver.send(line));

  const std::vector<std::string> by_udp = read_datagrams(datagrams, expected.size(), kStartPatienceMs);
  const std::vector<std::string> by_tcp = read_lines(server.accepted_fd(), expected.size(), kStartPatienceMs);
  const std::vector<std::string> by_client = read_lines(client, expected.size(), kStartPatienceMs);
  ::close(client);
  ASSERT_EQ(by_udp.size(), expected.size());
  EXPECT_EQ(by_tcp, by_udp);
  EXPECT_EQ(by_client, by_udp);
  const std::time_t now = std::time(nullptr);
  int short_ones = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json object = json::parse(by_udp[i]);
    EXPECT_EQ(object["type"], expected[i].type) << by_udp[i];
    EXPECT_EQ(object["raw"], json(expected[i].raw)) << by_udp[i];
    EXPECT_LE(std::abs(object["received"].get<long long>() - now), 60) << by_udp[i];
    short_ones += object["complete"] == false ? 1 : 0;
  }
  EXPECT_EQ(short_ones, 1) << "the class B report one bit short";
  // The sentences went on as before, beside the JSON.
  std::size_t forwarded = 0;
  while (!sentences.receive_datagram(forwarded < feed.size() ? 2000 : 0).empty()) ++forwarded;
  EXPECT_EQ(forwarded, feed.size());

  const std::string count = std::to_string(expected.size());
  EXPECT_TRUE(station.wait_for_out("forward " + json_udp(datagrams.port()) + " up sent " + count +
                                       ", dropped 0, errors 0",
                                   kStartPatienceMs))
      << station.out();
  EXPECT_TRUE(station.wait_for_out("forward " + json_tcp(server.port()) + " up sent " + count,
                                   kStartPatienceMs));

  std::string said;
  const int valid = validate(by_udp, said);
  if (valid == 77) GTEST_SKIP() << said;
  EXPECT_EQ(valid, 0) << said;
}

TEST(JsonOutput, PushPostsTheRosterToAWebhookAndTheStatusTellsHowItWent) {
  LoopbackHttpServer::Options options;
  options.on_request = [](const std::string&) { return 204; };
  LoopbackHttpServer webhook(options);
  ASSERT_TRUE(webhook.ok());
  PseudoTerminal receiver;
  ASSERT_TRUE(receiver.ok());
  char dir[] = "/tmp/bv_push_testXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string status_path = std::string(dir) + "/status.json";
  const std::string url = "http://127.0.0.1:" + std::to_string(webhook.port()) + "/ingest/roster";
  DaemonProcess station(BV_BINARY, {"--device=" + receiver.slave_path(), "--push=" + url,
                                    "--push-interval=1", "--status-file=" + status_path});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(wait_for_raw_terminal(receiver.slave_path(), kStartPatienceMs));
  for (const std::string& line : feed_sentences()) ASSERT_TRUE(receiver.send(line));

  // A push after the feed has been taken in carries every station of it.
  std::vector<int> pushed;
  const auto every_station_pushed = [&] {
    const std::vector<std::string> requests = webhook.requests();
    if (requests.empty()) return false;
    const std::string& last = requests.back();
    EXPECT_EQ(last.rfind("POST /ingest/roster HTTP/1.1\r\n", 0), 0u) << last;
    EXPECT_EQ(LoopbackHttpServer::header_value(last, "Content-Type"), "application/json");
    const json roster = json::parse(LoopbackHttpServer::body_of(last));
    pushed.clear();
    for (const json& s : roster["stations"]) pushed.push_back(s["mmsi"].get<int>());
    return pushed.size() == std::size(kFeedStations);
  };
  ASSERT_TRUE(eventually(every_station_pushed, kStartPatienceMs)) << station.err();
  for (const FeedStation& s : kFeedStations) {
    EXPECT_NE(std::find(pushed.begin(), pushed.end(), s.mmsi), pushed.end()) << s.mmsi;
  }

  // The status file, rewritten every 10 s, says so.
  json push;
  ASSERT_TRUE(eventually(
      [&] {
        const std::string text = read_text(status_path);
        if (text.empty()) return false;
        const json status = json::parse(text, nullptr, false);
        if (status.is_discarded() || !status.contains("push")) return false;
        push = status["push"];
        return push["ok"].get<int>() >= 1;
      },
      30000));
  EXPECT_EQ(push["url"], url);
  EXPECT_EQ(push["last_result"], "ok");
  EXPECT_EQ(push["last_http_status"], 204);
  EXPECT_EQ(push["failed"], 0);
  EXPECT_TRUE(push["last_error"].is_null());
  EXPECT_EQ(station.err(), "");
  station.stop();
  for (const std::string& file : names_in(dir)) ::unlink((std::string(dir) + "/" + file).c_str());
  ::rmdir(dir);
}

TEST(JsonOutput, ReceptionAt200SentencesASecondLosesNothingWhileJsonPeersAndThePushAreStuck) {
  PseudoTerminal receiver;
  ASSERT_TRUE(receiver.ok());
  LoopbackSocket stalled(SOCK_STREAM, 2048);  // accepts, never reads
  LoopbackSocket datagrams(SOCK_DGRAM, 1 << 20);
  LoopbackHttpServer silent(HttpServerMode::kNeverAnswer);
  ASSERT_TRUE(silent.ok());
  const int listen_port = unused_port(SOCK_STREAM);
  const std::string push_url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/roster";
  DaemonProcess station(BV_BINARY,
                        {"--device=" + receiver.slave_path(), "-v", "--stats=1",
                         "--forward=" + json_tcp(stalled.port()),
                         "--forward=" + json_udp(datagrams.port()),
                         "--listen=json+tcp://" + std::to_string(listen_port), "--push=" + push_url,
                         "--push-interval=1"});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(wait_for_raw_terminal(receiver.slave_path(), kStartPatienceMs));
  ASSERT_TRUE(stalled.accept_one(kStartPatienceMs));
  // A client of the listening port that never reads either.
  const int sleeper = connect_with_patience(listen_port);
  ASSERT_GE(sleeper, 0);
  ASSERT_TRUE(station.wait_for_out("listen " + json_tcp(listen_port) + " 1 clients", kStartPatienceMs));
  ASSERT_TRUE(silent.wait_for_requests(1, kStartPatienceMs)) << station.err();

  // 1000 sentences, 200 a second, in steps of 10 every 50 ms; the working
  // destination drained as they go.
  constexpr int kSentences = 1000;
  std::vector<std::string> objects;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kSentences; i += 10) {
    std::string batch;
    for (int j = i; j < i + 10; ++j) {
      batch += encode_message(encode_position_report(
          {.mmsi = 200000000 + j, .sog = 87, .longitude = raw_position(-8.87),
           .latitude = raw_position(37.95)}));
    }
    ASSERT_TRUE(receiver.send(batch));
    next += std::chrono::milliseconds(50);
    for (std::string d = datagrams.receive_datagram(0); !d.empty(); d = datagrams.receive_datagram(0)) {
      objects.push_back(d);
    }
    std::this_thread::sleep_until(next);
  }
  ASSERT_TRUE(station.wait_for_out(std::to_string(200000000 + kSentences - 1) + ";", kStartPatienceMs))
      << station.err();
  for (int j = 0; j < kSentences; ++j) {
    ASSERT_EQ(1, count_of(station.out(), std::to_string(200000000 + j) + ";")) << j;
  }
  for (std::string d = datagrams.receive_datagram(1000); !d.empty() && objects.size() < kSentences;
       d = datagrams.receive_datagram(1000)) {
    objects.push_back(d);
  }
  ASSERT_EQ(objects.size(), static_cast<std::size_t>(kSentences));
  for (int j = 0; j < kSentences; ++j) {
    EXPECT_EQ(json::parse(objects[j])["mmsi"], 200000000 + j);
  }
  // The stuck destination lost lines and was let go; the push timed out.
  ASSERT_TRUE(station.wait_for_out("Statistics: sentences " + std::to_string(kSentences) + ";",
                                   kStartPatienceMs));
  const std::string out = station.out();
  const std::string last = out.substr(out.rfind("Statistics:"));
  const std::size_t at = last.find("forward " + json_tcp(stalled.port()));
  ASSERT_NE(at, std::string::npos) << last;
  EXPECT_GT(std::stoul(last.substr(last.find(", dropped ", at) + 10)), 0u) << last;
  EXPECT_TRUE(station.wait_for_err(push_url + ": timed out waiting for the reply", kStartPatienceMs))
      << station.err();
  ::close(sleeper);
}

}  // namespace
}  // namespace bv::test
