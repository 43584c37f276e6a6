#include "forward/forwarder.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ais/line_filter.h"
#include "ais/sentence_assembler.h"
#include "support/loopback_sockets.h"
#include "support/ais_encoder.h"
#include "support/captured_output.h"
#include "support/fake_clock.h"
#include "support/fake_name_server.h"

namespace bv {
namespace {

using test::LoopbackSocket;

// ---------------------------------------------------------------------------
// The option values

TEST(ForwardTargetTest, ReadsUdpAndTcpDestinationsAndRefusesTheRest) {
  const struct {
    const char* text;
    bool valid;
    ForwardKind kind;
    const char* host;
    int port;
  } kCases[] = {
      {"udp://127.0.0.1:10111", true, ForwardKind::udp, "127.0.0.1", 10111},
      {"tcp://ais.example.org:5631", true, ForwardKind::tcp, "ais.example.org", 5631},
      {"udp://[2001:db8::20]:5321", true, ForwardKind::udp, "2001:db8::20", 5321},
      {"tcp://[::1]:10110", true, ForwardKind::tcp, "::1", 10110},
      {"udp://2001:db8::20:5321", false, {}, "", 0},
      {"udp://[2001:db8::20]", false, {}, "", 0},
      {"udp://host:0", false, {}, "", 0},
      {"udp://host:65536", false, {}, "", 0},
      {"udp://:10111", false, {}, "", 0},
      {"udp://10111", false, {}, "", 0},
      {"http://host:80", false, {}, "", 0},
      {"tcp://host:", false, {}, "", 0},
      {"", false, {}, "", 0},
  };
  for (const auto& c : kCases) {
    ForwardTarget target;
    EXPECT_EQ(parse_forward_target(c.text, target), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(target.kind, c.kind) << c.text;
    EXPECT_STREQ(target.host, c.host) << c.text;
    EXPECT_EQ(target.port, c.port) << c.text;
    EXPECT_STREQ(target.text, c.text);
  }
}

TEST(ForwardTargetTest, ListeningPortIsOnTheLoopbackAddressUnlessOneIsGiven) {
  const struct {
    const char* text;
    bool valid;
    const char* host;
    int port;
  } kCases[] = {
      {"tcp://10110", true, "127.0.0.1", 10110},
      {"tcp://0.0.0.0:10110", true, "0.0.0.0", 10110},
      {"tcp://[::1]:10110", true, "::1", 10110},
      {"tcp://[::]:10110", true, "::", 10110},
      {"tcp://:::10110", false, "", 0},
      {"udp://10110", false, "", 0},
      {"tcp://", false, "", 0},
      {"10110", false, "", 0},
  };
  for (const auto& c : kCases) {
    ForwardTarget target;
    EXPECT_EQ(parse_listen_target(c.text, target), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_STREQ(target.host, c.host);
    EXPECT_EQ(target.port, c.port);
  }
}

// ---------------------------------------------------------------------------
// A forwarder on loopback sockets

class ForwarderTest : public ::testing::Test {
 protected:
  void add(const std::string& text) {
    ASSERT_TRUE(parse_forward_target(text.c_str(), settings.targets[settings.target_count]));
    ++settings.target_count;
  }
  void start() {
    ASSERT_EQ(lookup_opened, 0);
    ASSERT_EQ(forwarder->start(settings, 134507), 0);
  }
  // As the main loop does: one poll over the forwarder's sockets, then their service.
  // The resolver is served first, as in the loop.
  void pump(int rounds = 5, int timeout_ms = 20) {
    for (int i = 0; i < rounds; ++i) {
      pollfd fds[kLookupPollFds + kForwardPollFds];
      const int asked = lookup.add_poll_fds(fds, kLookupPollFds);
      const int n = forwarder->add_poll_fds(fds + asked, kForwardPollFds);
      ::poll(fds, static_cast<nfds_t>(asked + n), timeout_ms);
      lookup.after_poll(fds, asked, clock.monotonic_ms());
      forwarder->after_poll(fds + asked, n, clock.monotonic_ms());
    }
  }
  void send(const std::string& line) {
    // The assembler hands over the sentence without its line end.
    forwarder->on_sentence(line.data(), static_cast<int>(line.size()) - 2);
  }
  ForwardView view(int i) const { return forwarder->view(i); }

  test::FakeClock clock;
  test::CapturedOutput out;
  test::CapturedOutput err;
  Console console{out.file(), err.file(), {}};
  ForwardSettings settings;
  // Names other than localhost are asked of a name server of the test's own.
  test::FakeNameServer names;
  NameLookup lookup;
  const int lookup_opened = lookup.open(names.address().c_str());
  std::unique_ptr<Forwarder> forwarder = std::make_unique<Forwarder>(clock, console, lookup);
};

std::vector<std::string> sample_sentences() {
  std::vector<std::string> lines = test::make_sentences(
      test::encode_static_voyage_data({.mmsi = 244000001, .name = "NORTH STAR"}),
      {.sequence_id = "3"});
  lines.push_back(test::encode_message(test::encode_position_report({.mmsi = 244000002})));
  lines.push_back(test::encode_message(test::pack_bits({{6, 8}, {2, 0}, {30, 244000003}})));
  return lines;
}

TEST_F(ForwarderTest, EachSentenceIsOneDatagramToEveryUdpDestination) {
  LoopbackSocket first(SOCK_DGRAM);
  LoopbackSocket second(SOCK_DGRAM);
  add("udp://127.0.0.1:" + std::to_string(first.port()));
  add("udp://localhost:" + std::to_string(second.port()));
  start();
  const std::vector<std::string> lines = sample_sentences();
  for (const std::string& line : lines) send(line);
  for (LoopbackSocket* receiver : {&first, &second}) {
    for (const std::string& line : lines) EXPECT_EQ(receiver->receive_datagram(1000), line);
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(view(i).state, "up");
    EXPECT_EQ(view(i).counters.sent, lines.size());
    EXPECT_EQ(view(i).counters.dropped, 0u);
  }
}

TEST_F(ForwarderTest, SentencesOfOneReadLeaveTogetherWhenItHasBeenFedEachStillOneDatagram) {
  LoopbackSocket udp(SOCK_DGRAM);
  LoopbackSocket tcp(SOCK_STREAM);
  add("udp://127.0.0.1:" + std::to_string(udp.port()));
  add("tcp://127.0.0.1:" + std::to_string(tcp.port()));
  start();
  pump();
  ASSERT_STREQ(view(1).state, "up");
  ASSERT_TRUE(tcp.accept_one(1000));
  // More than are held at once, so some leave while the read is fed.
  std::vector<std::string> lines;
  while (lines.size() < 2 * kForwardHeldLines + 7) {
    for (const std::string& line : sample_sentences()) lines.push_back(line);
  }
  forwarder->before_feed();
  std::string stream;
  for (const std::string& line : lines) {
    send(line);
    stream += line;
  }
  forwarder->after_feed();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(udp.receive_datagram(1000), lines[i]) << i;
  }
  EXPECT_EQ(udp.receive_datagram(0), "");
  EXPECT_EQ(tcp.read_accepted(stream.size(), 1000), stream);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(view(i).counters.sent, lines.size());
    EXPECT_EQ(view(i).counters.dropped, 0u);
  }
}

// Long lines (a decoded message as JSON) fill the held bytes before the held
// count: those held leave first, and every line still arrives whole, in order.
TEST_F(ForwarderTest, LongLinesHeldForAReadLeaveWhenTheirBytesAreFull) {
  LoopbackSocket udp(SOCK_DGRAM, 1 << 20);
  add("udp://127.0.0.1:" + std::to_string(udp.port()));
  start();
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) lines.push_back(std::string(1500, static_cast<char>('a' + i % 26)) + "\n");
  ASSERT_GT(lines.size() * lines[0].size(), static_cast<std::size_t>(kForwardHeldBytes));
  forwarder->before_feed();
  for (const std::string& line : lines) forwarder->send_line(line.data(), static_cast<int>(line.size()));
  forwarder->after_feed();
  for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(udp.receive_datagram(1000), lines[i]) << i;
  EXPECT_EQ(view(0).counters.sent, lines.size());
  // A line longer than any the forwarder takes is not sent.
  const std::string too_long(kForwardLongestLine + 1, 'x');
  forwarder->send_line(too_long.data(), static_cast<int>(too_long.size()));
  EXPECT_EQ(udp.receive_datagram(100), "");
}

TEST_F(ForwarderTest, SentencesHeldForAReadAreNotSentBeforeItHasBeenFed) {
  LoopbackSocket udp(SOCK_DGRAM);
  add("udp://127.0.0.1:" + std::to_string(udp.port()));
  start();
  forwarder->before_feed();
  for (const std::string& line : sample_sentences()) send(line);
  EXPECT_EQ(udp.receive_datagram(0), "");
  forwarder->after_feed();
  EXPECT_EQ(udp.receive_datagram(1000), sample_sentences().front());
}

TEST_F(ForwarderTest, UdpPortThatRefusesIsCountedAndNeverStopsTheOthers) {
  LoopbackSocket closed(SOCK_DGRAM);
  const int refusing_port = closed.port();
  closed.close_now();
  LoopbackSocket receiver(SOCK_DGRAM);
  add("udp://127.0.0.1:" + std::to_string(refusing_port));
  add("udp://127.0.0.1:" + std::to_string(receiver.port()));
  start();
  const std::string line = sample_sentences()[2];
  for (int i = 0; i < 6; ++i) {
    send(line);
    EXPECT_EQ(receiver.receive_datagram(1000), line);
  }
  // Each refusal shows in the send after it.
  EXPECT_GE(view(0).counters.errors, 2u);
  EXPECT_EQ(view(1).counters.sent, 6u);
  EXPECT_NE(err.text().find("udp://127.0.0.1:" + std::to_string(refusing_port) + ": Connection refused"),
            std::string::npos);
}

TEST_F(ForwarderTest, RefusingUdpPortIsReportedOncePerHourAndShowsAsRefused) {
  LoopbackSocket closed(SOCK_DGRAM);
  const int refusing_port = closed.port();
  closed.close_now();
  add("udp://127.0.0.1:" + std::to_string(refusing_port));
  start();
  const std::string refusal =
      "udp://127.0.0.1:" + std::to_string(refusing_port) + ": Connection refused\n";
  const std::string line = sample_sentences()[2];
  // Sends alternate between taken and refused (the refusal of one datagram
  // shows in the send after it); that is no news each time.
  for (int i = 0; i < 40; ++i) {
    send(line);
    clock.advance_ms(100);
  }
  EXPECT_GE(view(0).counters.errors, 10u);
  EXPECT_EQ(err.text(), refusal);
  EXPECT_STREQ(view(0).state, "refused");
  // Quiet for a while: nothing is being refused now.
  clock.advance_seconds(11);
  EXPECT_STREQ(view(0).state, "up");
  // Refused again within the hour: still no news; after it, said again.
  for (int i = 0; i < 10; ++i) send(line);
  EXPECT_EQ(err.text(), refusal);
  EXPECT_STREQ(view(0).state, "refused");
  clock.advance_ms(kForwardReportIntervalMs);
  for (int i = 0; i < 10; ++i) send(line);
  EXPECT_EQ(err.text(), refusal + refusal);
}

TEST_F(ForwarderTest, NameThatCannotBeResolvedDropsAndIsTriedAgain) {
  add("udp://name-that-does-not-resolve.test:10111");
  start();
  // The question is out; nothing has waited for the answer.
  EXPECT_STREQ(view(0).state, "unresolved");
  for (int i = 0; i < 100 && view(0).counters.errors == 0; ++i) pump(1, 20);
  const std::uint64_t errors = view(0).counters.errors;
  EXPECT_GE(errors, 1u);
  EXPECT_NE(err.text().find("udp://name-that-does-not-resolve.test:10111: Name or service not known"),
            std::string::npos)
      << err.text();
  send(sample_sentences()[2]);
  EXPECT_EQ(view(0).counters.dropped, 1u);
  const int asked = names.questions();
  clock.advance_seconds(31);
  for (int i = 0; i < 100 && view(0).counters.errors == errors; ++i) pump(1, 20);
  EXPECT_GT(view(0).counters.errors, errors);
  EXPECT_GT(names.questions(), asked);
}

TEST_F(ForwarderTest, NamesAreLookedUpAgainAndAMovedDestinationIsFollowed) {
  LoopbackSocket first(SOCK_DGRAM);
  // The same port on 127.0.0.2, where the name moves.
  LoopbackSocket second(SOCK_DGRAM, 0, first.port(), INADDR_LOOPBACK + 1);
  ASSERT_TRUE(second.bound());
  names.set("feed.example.test", "127.0.0.1");
  add("udp://feed.example.test:" + std::to_string(first.port()));
  start();
  for (int i = 0; i < 100 && std::string(view(0).state) != "up"; ++i) pump(1, 20);
  ASSERT_STREQ(view(0).state, "up");
  const std::vector<std::string> lines = sample_sentences();
  send(lines[0]);
  EXPECT_EQ(first.receive_datagram(1000), lines[0]);

  // Ten minutes on, the name is asked again, and now leads to 127.0.0.2.
  names.set("feed.example.test", "127.0.0.2");
  const int asked = names.questions();
  clock.advance_seconds(9 * 60);
  pump(1, 0);
  EXPECT_EQ(names.questions(), asked);
  clock.advance_seconds(60);
  for (int i = 0; i < 100 && names.questions() == asked; ++i) pump(1, 20);
  pump(5, 20);
  send(lines[1]);
  EXPECT_EQ(second.receive_datagram(1000), lines[1]);
  EXPECT_EQ(first.receive_datagram(100), "");
}

TEST_F(ForwarderTest, TcpDestinationConnectsWithoutWaitingAndGetsTheStreamInOrder) {
  LoopbackSocket server(SOCK_STREAM);
  add("tcp://127.0.0.1:" + std::to_string(server.port()));
  start();
  pump();
  ASSERT_STREQ(view(0).state, "up");
  std::string expected;
  for (const std::string& line : sample_sentences()) {
    send(line);
    expected += line;
  }
  ASSERT_TRUE(server.accept_one(1000));
  EXPECT_EQ(server.read_accepted(expected.size(), 1000), expected);
  EXPECT_EQ(view(0).counters.sent, sample_sentences().size());
}

TEST_F(ForwarderTest, TcpDestinationThatRefusesBacksOffAndReconnectsWhenItIsBack) {
  LoopbackSocket probe(SOCK_STREAM);
  const int port = probe.port();
  probe.close_now();
  add("tcp://127.0.0.1:" + std::to_string(port));
  start();
  pump();
  EXPECT_STREQ(view(0).state, "down");
  send(sample_sentences()[2]);
  EXPECT_EQ(view(0).counters.dropped, 1u);
  const std::uint64_t first_errors = view(0).counters.errors;
  EXPECT_GE(first_errors, 1u);
  // Retries 1 s, then 2 s, then 4 s apart.
  for (int second = 0; second < 7; ++second) {
    clock.advance_seconds(1);
    pump(3);
  }
  EXPECT_EQ(view(0).counters.errors, first_errors + 3);
  // Said once, not at every retry.
  EXPECT_EQ(err.text().find("Connection refused"), err.text().rfind("Connection refused"));

  // The server comes back on the same port.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = test::loopback_address(port);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::listen(fd, 4);
  clock.advance_seconds(9);
  pump();
  EXPECT_STREQ(view(0).state, "up");
  const std::string line = sample_sentences()[0];
  send(line);
  const int accepted = ::accept(fd, nullptr, nullptr);
  EXPECT_EQ(LoopbackSocket::read_stream(accepted, line.size(), 1000), line);
  ::close(accepted);
  ::close(fd);
}

TEST_F(ForwarderTest, TcpPeerThatNeverReadsIsDroppedWhenItsBufferIsFullThenReconnected) {
  LoopbackSocket server(SOCK_STREAM, 4096);
  add("tcp://127.0.0.1:" + std::to_string(server.port()));
  start();
  pump();
  ASSERT_TRUE(server.accept_one(1000));  // accepted, never read
  const std::string line = sample_sentences()[0];
  int sent = 0;
  while (view(0).counters.dropped == 0 && sent < 100000) {
    send(line);
    ++sent;
  }
  // The socket's own buffers fill first, then the forwarder's 16 KB.
  EXPECT_EQ(view(0).counters.dropped, 1u);
  EXPECT_GT(sent * line.size(), static_cast<std::size_t>(kForwardBufferBytes));
  EXPECT_STREQ(view(0).state, "down");
  EXPECT_NE(err.text().find("No buffer space available"), std::string::npos);
  server.drop_accepted();
  clock.advance_seconds(2);
  pump();
  EXPECT_STREQ(view(0).state, "up");

  // Each new connection stalls the same way after living a while: a failure
  // already told, not news at every reconnection.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(server.accept_one(1000));
    clock.advance_seconds(11);
    const std::uint64_t dropped = view(0).counters.dropped;
    for (int i = 0; i < 100000 && view(0).counters.dropped == dropped; ++i) send(line);
    EXPECT_STREQ(view(0).state, "down");
    server.drop_accepted();
    clock.advance_seconds(2);
    pump();
    ASSERT_STREQ(view(0).state, "up");
  }
  const std::string stalled = "No buffer space available";
  EXPECT_EQ(err.text().find(stalled), err.text().rfind(stalled)) << err.text();
}

TEST_F(ForwarderTest, ListeningPortServesClientsDropsOneThatStallsAndRefusesTheSeventeenth) {
  settings.listen_given = true;
  int free_port = 0;
  {
    LoopbackSocket probe(SOCK_STREAM);
    free_port = probe.port();
  }
  ASSERT_TRUE(parse_listen_target(("tcp://" + std::to_string(free_port)).c_str(), settings.listen));
  start();
  const int port = forwarder->listen_port();
  ASSERT_EQ(port, free_port);
  std::vector<int> clients;
  // One that never reads, with a small window so it fills soon.
  clients.push_back(test::connect_loopback(port, 2048));
  for (int i = 1; i < kMaxListenClients; ++i) clients.push_back(test::connect_loopback(port));
  pump();
  EXPECT_EQ(view(0).clients, kMaxListenClients);

  const int extra = test::connect_loopback(port);
  pump();
  EXPECT_EQ(view(0).clients, kMaxListenClients);
  // Accepted and closed at once: the client reads its end.
  EXPECT_EQ(LoopbackSocket::read_stream(extra, 1, 1000), "");
  ::close(extra);

  const std::string line = sample_sentences()[0];
  std::string expected;
  // Enough for the stalled one to run out of room; a reading client keeps up.
  std::string got;
  while (view(0).clients == kMaxListenClients && expected.size() < 4 * 1024 * 1024) {
    send(line);
    expected += line;
    got += LoopbackSocket::read_stream(clients[1], 0, 0);
    // Drain every other reader as it goes.
    for (int i = 2; i < kMaxListenClients; ++i) {
      char sink[65536];
      while (::recv(clients[i], sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
    }
    while (true) {
      char buffer[65536];
      const ssize_t n = ::recv(clients[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    pump(1, 0);
  }
  EXPECT_EQ(view(0).clients, kMaxListenClients - 1);
  EXPECT_EQ(view(0).counters.dropped, 1u);
  got += LoopbackSocket::read_stream(clients[1], expected.size() - got.size(), 1000);
  EXPECT_EQ(got, expected);
  for (int fd : clients) ::close(fd);
  // Clients are not read, so a client gone shows at the next write: its
  // system answers with a reset, which is a hang-up here.
  send(line);
  pump();
  EXPECT_EQ(view(0).clients, 0);
}

TEST_F(ForwarderTest, ListeningClientsOnlyReceiveWhateverTheySendOrShut) {
  settings.listen_given = true;
  ASSERT_TRUE(parse_listen_target(
      ("tcp://" + std::to_string(test::unused_port(SOCK_STREAM))).c_str(), settings.listen));
  start();
  const int port = forwarder->listen_port();
  const int talker = test::connect_loopback(port);
  const int one_way = test::connect_loopback(port);  // shuts its sending side at once
  const int gone = test::connect_loopback(port);
  ASSERT_GE(talker, 0);
  ASSERT_GE(one_way, 0);
  ASSERT_GE(gone, 0);
  pump();
  ASSERT_EQ(view(0).clients, 3);
  ASSERT_EQ(::shutdown(one_way, SHUT_WR), 0);
  const std::string chatter(64 * 1024, 'q');
  ASSERT_GT(::send(talker, chatter.data(), chatter.size(), MSG_DONTWAIT), 0);
  ::close(gone);

  // What the clients send never makes the loop busy: with nothing to write,
  // none of the forwarder's sockets is ready.
  pump();
  pollfd fds[kForwardPollFds];
  const int n = forwarder->add_poll_fds(fds, kForwardPollFds);
  EXPECT_EQ(::poll(fds, static_cast<nfds_t>(n), 0), 0);

  // The one that shut its side still gets every sentence; the one that went
  // is let go at the next write or its hang-up.
  const std::vector<std::string> lines = sample_sentences();
  std::string expected;
  for (const std::string& line : lines) {
    send(line);
    expected += line;
    pump(2);
  }
  for (int fd : {talker, one_way}) {
    EXPECT_EQ(LoopbackSocket::read_stream(fd, expected.size(), 1000), expected);
  }
  for (int i = 0; i < 20 && view(0).clients != 2; ++i) {
    send(lines[2]);
    pump(1);
  }
  EXPECT_EQ(view(0).clients, 2);
  ::close(talker);
  ::close(one_way);
}

TEST_F(ForwarderTest, ListeningPortQueuesAsManyConnectionsAsTheSystemAllows) {
  settings.listen_given = true;
  ASSERT_TRUE(parse_listen_target(
      ("tcp://" + std::to_string(test::unused_port(SOCK_STREAM))).c_str(), settings.listen));
  start();
  const sockaddr_in address = test::loopback_address(forwarder->listen_port());
  // Programs starting together connect before the loop has accepted any.
  constexpr int kConnections = 48;
  std::vector<int> fds;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    fds.push_back(fd);
  }
  int connected = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLOUT, 0};
    int error = -1;
    socklen_t size = sizeof error;
    if (::poll(&p, 1, 500) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
        error == 0) {
      ++connected;
    }
  }
  EXPECT_EQ(connected, kConnections);
  for (int fd : fds) ::close(fd);
}

// Collects what an assembler passes on, line end restored.
class Collector final : public SentenceListener {
 public:
  void on_sentence(const char* text, int length) override {
    lines.emplace_back(std::string(text, static_cast<std::size_t>(length)) + "\r\n");
  }
  std::vector<std::string> lines;
};

class NoMessages final : public MessageSink {
 public:
  void dispatch_message() override {}
};

TEST_F(ForwarderTest, TagBlocksCarryTimeAndStationAndReadBackToTheSameSentences) {
  LoopbackSocket receiver(SOCK_DGRAM);
  add("udp://127.0.0.1:" + std::to_string(receiver.port()));
  settings.tags = true;
  start();
  const std::vector<std::string> lines = sample_sentences();
  std::string stream;
  for (const std::string& line : lines) {
    send(line);
    const std::string datagram = receiver.receive_datagram(1000);
    ASSERT_EQ(datagram.substr(0, 1), "\\");
    const std::size_t star = datagram.find('*');
    const std::size_t close = datagram.find('\\', 1);
    ASSERT_NE(star, std::string::npos);
    ASSERT_EQ(close, star + 3);
    EXPECT_EQ(datagram.substr(1, star - 1), "c:" + std::to_string(clock.now()) + ",s:BU134507");
    // The tag block's checksum covers what lies between the backslash and the star.
    EXPECT_EQ(datagram.substr(star + 1, 2), test::nmea_checksum(datagram.substr(1, star - 1)));
    EXPECT_EQ(datagram.substr(close + 1), line);
    stream += datagram;
    clock.advance_seconds(1);
  }
  // The project's own reading of a feed: the tag blocks go, the sentences stay.
  BitBuffer bits;
  NoMessages sink;
  ReceptionStats stats;
  SentenceAssembler assembler(bits, sink, stats);
  Collector collector;
  assembler.tell_sentences_to(&collector);
  LineFilter filter(assembler);
  filter.feed_bytes(stream.data(), static_cast<int>(stream.size()));
  EXPECT_EQ(collector.lines, lines);
  EXPECT_EQ(stats.dropped_checksum + stats.dropped_framing, 0u);
}

}  // namespace
}  // namespace bv
