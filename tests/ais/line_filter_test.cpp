#include "ais/line_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ais_encoder.h"
#include "support/reception_rig.h"

namespace bv::test {
namespace {

class RecordingSink final : public ByteSink {
 public:
  void feed_byte(char c) override { received.push_back(c); }
  std::string received;
};

// Feeds the pieces one after another, as separate reads would bring them.
std::string filtered(const std::vector<std::string>& pieces, bool end = false) {
  RecordingSink sink;
  LineFilter filter(sink);
  for (const std::string& piece : pieces) {
    filter.feed_bytes(piece.data(), static_cast<int>(piece.size()));
  }
  if (end) filter.end_of_input();
  return sink.received;
}

TEST(LineFilter, RemovesTagBlocksAndSuppliesMissingCarriageReturns) {
  const std::string s1 = "!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26";
  const std::string s2 = "!AIVDM,1,1,,B,H52KMeDU653hhhi0000000000000,0*1A";
  const struct {
    const char* what;
    std::vector<std::string> in;
    std::string out;
  } cases[] = {
      {"CR LF kept as it is", {s1 + "\r\n"}, s1 + "\r\n"},
      {"bare LF gets its CR", {s1 + "\n"}, s1 + "\r\n"},
      {"tag block removed", {"\\s:rcv1,c:1700000000*5B\\" + s1 + "\r\n"}, s1 + "\r\n"},
      {"tag block with a wrong checksum removed all the same",
       {"\\s:rcv1,c:1700000000*00\\" + s1 + "\n"}, s1 + "\r\n"},
      {"tag block without a checksum", {"\\c:1700000000\\" + s1 + "\n"}, s1 + "\r\n"},
      {"two lines, each with its own", {"\\c:1\\" + s1 + "\n\\c:2\\" + s2 + "\r\n"},
       s1 + "\r\n" + s2 + "\r\n"},
      {"two tag blocks back to back", {"\\c:1\\\\c:2\\" + s1 + "\n"}, s1 + "\r\n"},
      {"split across reads inside the tag block and before the LF",
       {"\\s:rc", "v1,c:17", "00000000*5B", "\\", s1.substr(0, 10), s1.substr(10), "\r", "\n"},
       s1 + "\r\n"},
      {"backslash inside a sentence passes", {"!A\\B*00\n"}, "!A\\B*00\r\n"},
      {"a lone CR within a line passes, the line still gets its CR", {"!A\rB\n"}, "!A\rB\r\n"},
      {"CR CR LF gets no third CR", {"!A\r\r\n"}, "!A\r\r\n"},
      {"an unclosed tag block ends at the line feed", {"\\s:rcv1" "\n" + s1 + "\n"},
       "\r\n" + s1 + "\r\n"},
      {"empty line", {"\n"}, "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.out, filtered(c.in));
  }
}

TEST(LineFilter, EndOfInputCompletesOnlyAnUnfinishedLine) {
  const std::string s1 = "!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26";
  EXPECT_EQ(s1 + "\r\n", filtered({"\\c:1\\" + s1}, true));
  EXPECT_EQ(s1 + "\r\n", filtered({s1 + "\r"}, true));
  EXPECT_EQ(s1 + "\r\n", filtered({s1 + "\n"}, true));
  EXPECT_EQ("", filtered({}, true));
  EXPECT_EQ("", filtered({"\\c:1\\"}, true));
}

// Through the real assembler: what a network feed writes decodes like the
// serial line's sentences.
TEST(LineFilter, FeedLinesDecodeLikeSerialLines) {
  const std::string message = encode_message(encode_static_voyage_data(
      {.mmsi = 244670123, .call_sign = "PD1234", .name = "NOORDERLICHT", .destination = "DEN HELDER"}),
      {.sequence_id = "4"});
  ASSERT_GT(message.find("\r\n"), 0u);
  std::string feed;  // the same sentences with tag blocks and bare line feeds
  for (std::size_t start = 0, end; (end = message.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    feed += "\\g:1-2-42,s:rcv1,c:1700000000*00\\" + message.substr(start, end - start) + "\n";
  }

  ReceptionRig serial;
  serial.feed(message);
  ReceptionRig network;
  LineFilter filter(network.assembler);
  for (char c : feed) filter.feed_byte(c);

  ASSERT_NE(nullptr, serial.find(244670123));
  EXPECT_EQ(serial.text(), network.text());
  EXPECT_EQ(serial.stats.sentences_accepted, network.stats.sentences_accepted);
  EXPECT_EQ(0u, network.stats.dropped_lines());
  ASSERT_NE(nullptr, network.find(244670123));
  EXPECT_STREQ(serial.find(244670123)->name, network.find(244670123)->name);
}

}  // namespace
}  // namespace bv::test
