// The real program on a pseudo-terminal forwarding what it receives: two UDP
// listeners, a TCP server and a client of its listening port get the verified
// sentences byte for byte and in order, while destinations that cannot be
// resolved, refuse, or stall never hold reception up.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/loopback_sockets.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

// A port nothing listens on (free a moment ago).
std::string udp(int port) { return "udp://127.0.0.1:" + std::to_string(port); }
std::string tcp(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

TEST(Forwarding, VerifiedSentencesReachEveryDestinationWhileBrokenOnesHoldNothingUp) {
  PseudoTerminal receiver;
  ASSERT_TRUE(receiver.ok());
  LoopbackSocket first(SOCK_DGRAM);
  LoopbackSocket second(SOCK_DGRAM);
  LoopbackSocket server(SOCK_STREAM);
  LoopbackSocket stalling(SOCK_STREAM, 4096);  // accepts, never reads
  const int refusing = unused_port(SOCK_STREAM);
  const int listen_port = unused_port(SOCK_STREAM);

  DaemonProcess station(BV_BINARY,
                        {"--device=" + receiver.slave_path(), "-v", "--stats=1",
                         "--forward=" + udp(first.port()), "--forward=" + udp(second.port()),
                         "--forward=" + tcp(server.port()), "--forward=" + tcp(refusing),
                         "--forward=" + tcp(stalling.port()),
                         "--forward=udp://name-that-does-not-resolve.invalid:10111",
                         "--listen=tcp://" + std::to_string(listen_port)});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(wait_for_raw_terminal(receiver.slave_path(), kStartPatienceMs));
  // The listening port opens a moment after the terminal is set up.
  int plotter = -1;
  const auto patience =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartPatienceMs);
  while ((plotter = connect_loopback(listen_port)) < 0 &&
         std::chrono::steady_clock::now() < patience) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(plotter, 0);
  ASSERT_TRUE(station.wait_for_out("1 clients", kStartPatienceMs));
  ASSERT_TRUE(server.accept_one(kStartPatienceMs));
  ASSERT_TRUE(stalling.accept_one(kStartPatienceMs));
  const int descriptors_before = station.open_descriptors();

  std::vector<std::string> good = make_sentences(
      encode_static_voyage_data(cargo_ship_static_report()), {.sequence_id = "1"});
  ASSERT_EQ(good.size(), 2u);
  good.push_back(encode_message(encode_position_report({.mmsi = 248465900, .sog = 120})));
  // Type 8, which the program does not decode, is forwarded all the same.
  good.push_back(encode_message(pack_bits({{6, 8}, {2, 0}, {30, 248465900}, {2, 0}, {16, 7}})));
  std::string bad = encode_message(encode_position_report({.mmsi = 211000009}));
  bad[bad.size() - 3] = bad[bad.size() - 3] == 'A' ? 'B' : 'A';

  std::string expected;
  // Rounds of the same traffic keep the stalled peer's buffer filling.
  const int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& line : good) {
      ASSERT_TRUE(receiver.send(line));
      expected += line;
      if (line == good[1]) {
        ASSERT_TRUE(receiver.send(bad));
      }
    }
    station.collect_for(25);
  }
  ASSERT_TRUE(station.wait_for_out("Statistics: sentences " + std::to_string(kRounds * 4) + ";",
                                   kStartPatienceMs));

  for (LoopbackSocket* listener : {&first, &second}) {
    std::string got;
    for (std::size_t i = 0; i < kRounds * good.size(); ++i) got += listener->receive_datagram(2000);
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(server.read_accepted(expected.size(), 2000), expected);
  EXPECT_EQ(LoopbackSocket::read_stream(plotter, expected.size(), 2000), expected);
  ::close(plotter);

  station.collect_for(2500);
  const std::string out = station.out();
  const std::string last = out.substr(out.rfind("Statistics:"));
  EXPECT_NE(last.find("forward " + tcp(refusing) + " down sent 0, dropped " +
                      std::to_string(kRounds * 4)),
            std::string::npos)
      << last;
  EXPECT_NE(last.find("forward udp://name-that-does-not-resolve.invalid:10111 unresolved sent 0"),
            std::string::npos)
      << last;
  EXPECT_NE(last.find("forward " + udp(first.port()) + " up sent " + std::to_string(kRounds * 4) +
                      ", dropped 0, errors 0"),
            std::string::npos)
      << last;
  // Decoding went on throughout: every message of every round counted.
  const std::string n = std::to_string(kRounds);
  EXPECT_NE(last.find("messages 1:" + n + " 2:0 3:0 4:0 5:" + n + " other " + n), std::string::npos)
      << last;
  EXPECT_NE(station.err().find(tcp(refusing) + ": Connection refused"), std::string::npos);
  // The refused connection is retried without a descriptor left behind.
  EXPECT_LE(station.open_descriptors(), descriptors_before);
}

// A TCP destination that accepts and never reads fills its 16 KB and is
// dropped and reconnected, again and again, while every sentence is still
// received, decoded and sent to a UDP listener, and no descriptor is left behind.
TEST(Forwarding, StalledPeerIsDroppedAndReconnectedWhileReceptionGoesOn) {
  PseudoTerminal receiver;
  ASSERT_TRUE(receiver.ok());
  LoopbackSocket listener(SOCK_DGRAM, 1 << 20);
  LoopbackSocket stalling(SOCK_STREAM, 2048);
  DaemonProcess station(BV_BINARY, {"--device=" + receiver.slave_path(), "--stats=1",
                                    "--forward=" + tcp(stalling.port()),
                                    "--forward=" + udp(listener.port())});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(wait_for_raw_terminal(receiver.slave_path(), kStartPatienceMs));
  ASSERT_TRUE(stalling.accept_one(kStartPatienceMs));
  station.collect_for(300);
  const int descriptors_before = station.open_descriptors();

  const std::string line =
      encode_message(encode_position_report({.mmsi = 248465900, .sog = 99, .cog = 1234}));
  // Several times what the peer's socket and the forwarder's buffer hold.
  const int kSentences = 20000;
  int accepted_again = 0;
  std::size_t datagrams = 0;
  // Drained as it goes, so the listener's own buffer loses nothing.
  const auto drain = [&] {
    while (listener.receive_datagram(0) == line) ++datagrams;
  };
  for (int i = 0; i < kSentences; ++i) {
    ASSERT_TRUE(receiver.send(line));
    if (i % 100 == 99) {
      station.collect_for(20);
      // Each reconnection is accepted and left unread too.
      while (stalling.accept_one(0)) ++accepted_again;
    }
    if (i % 20 == 19) drain();
  }
  const std::string total = std::to_string(kSentences);
  ASSERT_TRUE(station.wait_for_out("Statistics: sentences " + total + ";", kStartPatienceMs));
  station.collect_for(1200);
  while (stalling.accept_one(0)) ++accepted_again;
  const std::string out = station.out();
  const std::string last = out.substr(out.rfind("Statistics:"));
  EXPECT_NE(last.find("messages 1:" + total + " "), std::string::npos) << last;
  EXPECT_NE(last.find("forward " + udp(listener.port()) + " up sent " + total + ", dropped 0"),
            std::string::npos)
      << last;
  drain();
  while (listener.receive_datagram(500) == line) ++datagrams;
  EXPECT_EQ(datagrams, static_cast<std::size_t>(kSentences));
  // The stalled destination lost sentences and was let go at least once.
  const std::size_t at = last.find("forward " + tcp(stalling.port()));
  ASSERT_NE(at, std::string::npos) << last;
  const std::size_t dropped_at = last.find(", dropped ", at);
  ASSERT_NE(dropped_at, std::string::npos) << last;
  EXPECT_GT(std::stoul(last.substr(dropped_at + 10)), 0u) << last;
  EXPECT_NE(station.err().find(tcp(stalling.port()) + ": No buffer space available"),
            std::string::npos)
      << station.err();
  EXPECT_GE(accepted_again, 1);
  EXPECT_LE(station.open_descriptors(), descriptors_before);
}

}  // namespace
}  // namespace bv::test
