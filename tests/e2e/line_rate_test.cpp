// The real binary on a pseudo-terminal fed faster than any receiver's line:
// bytes gather between reads, and still every sentence is decoded, in order.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

TEST(LineRate, EverySentenceOfAFloodIsDecodedInOrder) {
  // About 100 kB, written as fast as the terminal takes it: many times what
  // the line's buffer holds between two of the program's reads.
  constexpr int kSentences = 2000;
  std::string flood;
  std::vector<std::string> mmsis;
  for (int i = 0; i < kSentences; ++i) {
    const int mmsi = 244100000 + i;
    flood += encode_message(encode_position_report(
        {.mmsi = mmsi, .longitude = raw_position(-9.2), .latitude = raw_position(38.7)}));
    mmsis.push_back(std::to_string(mmsi));
  }
  PseudoTerminal receiver;
  ASSERT_TRUE(receiver.ok());
  DaemonProcess station(BV_BINARY, {"--device=" + receiver.slave_path(), "-v"});
  ASSERT_TRUE(station.wait_for_out("Serial port opened OK.\n----\n", kStartPatienceMs))
      << station.out() << station.err();
  ASSERT_TRUE(wait_for_raw_terminal(receiver.slave_path(), kStartPatienceMs));
  // Written beside the reading of its console lines, so it never waits to print.
  bool sent = false;
  std::thread writer([&] { sent = receiver.send(flood); });
  const bool finished = station.wait_for_out(mmsis.back() + ";", kStartPatienceMs);
  if (!finished) station.stop();  // the writer is let go
  writer.join();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(finished) << station.out();
  std::vector<std::string> decoded;
  for (const std::string& line : lines_of(text_after(station.out(), "----\n"))) {
    decoded.push_back(line.substr(0, line.find(';')));
  }
  EXPECT_EQ(decoded, mmsis);
  EXPECT_EQ(station.err(), "");
}

}  // namespace
}  // namespace bv::test
