// Forwarding beside the upload cycle: with destinations that cannot be
// resolved, refuse, or never read, the real program still decodes everything,
// sends every sentence to a UDP listener, and uploads on time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/loopback_sockets.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/loopback_http_server.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

TEST(ForwardingUpload, BrokenDestinationsNeverHoldTheUploadCycleOrReception) {
  PseudoTerminal receiver;
  ASSERT_TRUE(receiver.ok());
  LoopbackHttpServer server(HttpServerMode::kReplyAndClose);
  ASSERT_TRUE(server.ok());
  LoopbackSocket listener(SOCK_DGRAM);
  LoopbackSocket stalling(SOCK_STREAM, 2048);
  int refusing = 0;
  {
    LoopbackSocket probe(SOCK_STREAM);
    refusing = probe.port();
  }
  DaemonProcess station(
      BV_BINARY,
      {"--device=" + receiver.slave_path(), "-v", "--stats=20",
       "--server=127.0.0.1:" + std::to_string(server.port()),
       "--forward=udp://127.0.0.1:" + std::to_string(listener.port()),
       "--forward=tcp://127.0.0.1:" + std::to_string(refusing),
       "--forward=tcp://127.0.0.1:" + std::to_string(stalling.port()),
       "--forward=udp://name-that-does-not-resolve.invalid:10111"});
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(wait_for_raw_terminal(receiver.slave_path(), kStartPatienceMs));
  ASSERT_TRUE(stalling.accept_one(kStartPatienceMs));
  station.collect_for(500);
  const int descriptors_before = station.open_descriptors();

  // A report every second until the cycle, so the upload has fresh stations
  // and the forwarder keeps retrying the refusing destination meanwhile.
  int sent = 0;
  std::string datagrams;
  std::string expected;
  const auto start = std::chrono::steady_clock::now();
  while (station.out().find("Share uploading - ") == std::string::npos &&
         std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kFirstCyclePatienceMs)) {
    const std::string line =
        encode_message(encode_position_report({.mmsi = 263000000 + sent % 3, .sog = sent,
                                               .longitude = raw_position(-9.14),
                                               .latitude = raw_position(38.69)}));
    ASSERT_TRUE(receiver.send(line));
    expected += line;
    ++sent;
    station.collect_for(1000);
    for (std::string d; !(d = listener.receive_datagram(0)).empty();) datagrams += d;
  }
  ASSERT_TRUE(station.wait_for_out("Share uploading - 3 - complete\n", kStartPatienceMs))
      << station.out();
  for (std::string d; !(d = listener.receive_datagram(500)).empty();) datagrams += d;
  EXPECT_EQ(datagrams, expected);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_NE(station.err().find(":" + std::to_string(refusing) + ": Connection refused"),
            std::string::npos)
      << station.err();
  // Every report was decoded: one line each.
  EXPECT_EQ(count_of(station.out(), "26300000"), sent) << station.out();
  EXPECT_LE(station.open_descriptors(), descriptors_before);
}

}  // namespace
}  // namespace bv::test
