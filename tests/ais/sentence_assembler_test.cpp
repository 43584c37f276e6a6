#include "ais/sentence_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/ais_encoder.h"

namespace bv {
namespace {

using test::Bits;
using test::encode_message;
using test::make_sentence;
using test::make_sentences;
using test::SentenceFields;
using test::SplitOptions;

Bits message_bits(const BitBuffer& buffer) {
  Bits bits;
  for (int p = 0; p < buffer.bit_count; ++p) {
    bits.push_back(static_cast<std::uint8_t>(buffer.bit(p)));
  }
  return bits;
}

// Records the message the BitBuffer holds at every dispatch.
class RecordingSink final : public MessageSink {
 public:
  explicit RecordingSink(const BitBuffer& bits) : bits_(bits) {}
  void dispatch_message() override {
    messages.push_back(message_bits(bits_));
  }
  std::vector<Bits> messages;

 private:
  const BitBuffer& bits_;
};

class SentenceAssemblerTest : public ::testing::Test {
 protected:
  void feed(const std::string& bytes) {
    for (char c : bytes) assembler.feed_byte(c);
  }
  Bits held() const { return message_bits(bits); }

  BitBuffer bits;
  RecordingSink sink{bits};
  ReceptionStats stats;
  SentenceAssembler assembler{bits, sink, stats};
};

// A 168-bit message: 28 characters, no fill bits.
Bits short_message(int seed) {
  return test::encode_position_report({.mmsi = 200000000 + seed, .sog = seed, .cog = 7 * seed});
}

// A 424-bit message: 71 characters, 2 fill bits; two sentences at 60 characters.
Bits long_message(int seed) {
  return test::encode_static_voyage_data(
      {.mmsi = 300000000 + seed, .imo = seed, .name = "SHIP " + std::to_string(seed)});
}

Bits concat(Bits a, const Bits& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(SentenceAssemblerTest, SingleSentenceIsDispatchedOnItsLineFeed) {
  const Bits message = short_message(1);
  const std::string line = encode_message(message);
  feed(line.substr(0, line.size() - 1));
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_EQ(assembler.line_length(), static_cast<int>(line.size()) - 1);

  feed("\n");
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0], message);
  EXPECT_EQ(assembler.line_length(), 0);
  EXPECT_EQ(stats.sentences_accepted, 1u);
  EXPECT_EQ(stats.dropped_lines(), 0u);
}

// Variants of one good single-sentence line, and whether each is taken.
TEST_F(SentenceAssemblerTest, LineChecks) {
  const Bits message = short_message(2);
  const test::ArmouredPayload payload = test::armour(message);
  const std::string good = make_sentence(payload.text, 0);
  const std::string body = good.substr(1, good.size() - 6);  // between "!" and "*"
  auto with_checksum = [](const std::string& text) {
    return "!" + text + "*" + test::nmea_checksum(text) + "\r\n";
  };
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string blanks_inside = good;
  blanks_inside.insert(20, "  ");
  blanks_inside.insert(3, " ");
  std::string blanks_checked = body;
  blanks_checked.insert(10, " ");

  struct Row {
    const char* what;
    std::string line;
    bool taken;
    std::uint64_t ReceptionStats::*counter;
  };
  const Row rows[] = {
      {"well formed", good, true, &ReceptionStats::sentences_accepted},
      {"blanks anywhere are discarded", " " + blanks_inside, true,
       &ReceptionStats::sentences_accepted},
      {"checksum digits in lower case", "!" + body + "*" + lower(test::nmea_checksum(body)) + "\r\n",
       true, &ReceptionStats::sentences_accepted},
      {"own-ship AIVDO", with_checksum("AIVDO" + body.substr(5)), true,
       &ReceptionStats::sentences_accepted},
      {"bare line feed ending", good.substr(0, good.size() - 2) + "\n", false,
       &ReceptionStats::dropped_framing},
      {"wrong checksum", "!" + body + "*00\r\n", false, &ReceptionStats::dropped_checksum},
      {"checksum over text with a blank", "!" + blanks_checked + "*" +
       test::nmea_checksum(blanks_checked) + "\r\n", false, &ReceptionStats::dropped_checksum},
      {"no checksum digits", "!" + body + "*GG\r\n", false, &ReceptionStats::dropped_checksum},
      {"stray bytes before the start, checksum matching",
       "x" + std::string("y!") + body + "*" + test::nmea_checksum("y!" + body) + "\r\n", false,
       &ReceptionStats::dropped_framing},
      {"dollar sentence", "$GPGGA,1,2,3,4,5,6,7*" + test::nmea_checksum("GPGGA,1,2,3,4,5,6,7") +
       "\r\n", false, &ReceptionStats::dropped_framing},
      {"address of six characters", with_checksum("AIVDMX" + body.substr(5)), false,
       &ReceptionStats::dropped_framing},
      {"too few commas", with_checksum("AIVDM,1,1,,A"), false, &ReceptionStats::dropped_framing},
      {"empty payload", with_checksum("AIVDM,1,1,,A,,0"), false, &ReceptionStats::dropped_framing},
      {"empty line", "\r\n", false, &ReceptionStats::dropped_framing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BitBuffer fresh_bits;
    RecordingSink fresh_sink(fresh_bits);
    ReceptionStats counts;
    SentenceAssembler fresh(fresh_bits, fresh_sink, counts);
    for (char c : row.line) fresh.feed_byte(c);
    ASSERT_EQ(fresh_sink.messages.size(), row.taken ? 1u : 0u);
    if (row.taken) {
      EXPECT_EQ(fresh_sink.messages[0], message);
    } else {
      EXPECT_EQ(fresh_bits.bit_count, 0);
    }
    EXPECT_EQ(counts.*row.counter, 1u);
    EXPECT_EQ(counts.sentences_accepted + counts.dropped_lines(), 1u);
    EXPECT_EQ(fresh.line_length(), 0);
  }
}

TEST_F(SentenceAssemblerTest, FillDigitsShortenTheMessage) {
  // "15M" carries 18 bits. An empty fill field moves the payload's end: the
  // last seven characters of a line are taken to close it.
  struct Row {
    const char* fill;
    int bit_count;
  };
  const Row rows[] = {{"0", 18}, {"2", 16}, {"5", 13}, {"6", 18}, {"9", 18}, {"", 12}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("fill ") + row.fill);
    const std::string text = std::string("AIVDM,1,1,,B,15M,") + row.fill;
    feed("!" + text + "*" + test::nmea_checksum(text) + "\r\n");
    EXPECT_EQ(bits.bit_count, row.bit_count);
  }
  EXPECT_EQ(sink.messages.size(), std::size(rows));
}

TEST_F(SentenceAssemblerTest, DeArmouringTakesTheCharacterAsASignedByte) {
  struct Row {
    char c;
    int value;
  };
  // "0".."W" and "`".."w" are the alphabet; the rest follow the same arithmetic.
  const Row rows[] = {{'0', 0},  {'W', 39}, {'`', 40},       {'w', 63},
                      {'X', 32}, {'_', 39}, {'x', 0},        {'!', 49 /* -15 */},
                      {'\x80', 16 /* -128 - 48 */}, {'\xFF', 15 /* -1 - 48 */}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.c));
    feed(make_sentence(std::string(1, row.c), 0));
    ASSERT_FALSE(sink.messages.empty());
    EXPECT_EQ(sink.messages.back(), test::pack_bits({{6, row.value}}));
  }
}

TEST_F(SentenceAssemblerTest, TwoSentencesWithAnIdentifier) {
  const Bits message = long_message(3);
  const std::vector<std::string> lines = make_sentences(message, {.sequence_id = "3"});
  ASSERT_EQ(lines.size(), 2u);

  feed(lines[0]);
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_EQ(assembler.sequence_slot(3).bit_count, 360);
  EXPECT_EQ(held(), Bits(message.begin(), message.begin() + 360));

  feed(lines[1]);
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0], message);  // 426 bits sent, less 2 fill bits
}

TEST_F(SentenceAssemblerTest, InterleavedIdentifiersAssembleIndependently) {
  const Bits first = long_message(4);
  const Bits second = long_message(5);
  const auto a = make_sentences(first, {.sequence_id = "1"});
  const auto b = make_sentences(second, {.sequence_id = "2", .channel = "B"});
  const Bits single = short_message(6);

  feed(a[0] + b[0] + encode_message(single) + b[1] + a[1]);
  ASSERT_EQ(sink.messages.size(), 3u);
  EXPECT_EQ(sink.messages[0], single);
  EXPECT_EQ(sink.messages[1], second);
  EXPECT_EQ(sink.messages[2], first);
}

// Which sentences join a message. Each row feeds its lines to a fresh
// assembler; `dispatched` lists the messages that reach the sink.
TEST(SentenceAssemblerFragments, OnlyTheNextSentenceOfTheSameTransmissionContinues) {
  const Bits a = long_message(7);
  const Bits b = long_message(8);
  const auto a3 = make_sentences(a, {.sequence_id = "3"});
  const auto b3 = make_sentences(b, {.sequence_id = "3"});
  const auto a3_on_b = make_sentences(a, {.sequence_id = "3", .channel = "B"});
  const auto a_bare = make_sentences(a, {});
  const auto b4 = make_sentences(b, {.sequence_id = "4"});
  const Bits a_in_three_bits = a;
  const auto a_in_three = make_sentences(a, {.sequence_id = "3", .max_payload_chars = 24});
  const test::ArmouredPayload a_payload = test::armour(a);
  const std::string a_as_two_of_three =
      make_sentence(a_payload.text.substr(60), a_payload.fill_bits,
                    {.total = 3, .number = 2, .sequence_id = "3"});
  const std::string zero_of_zero = make_sentence("15M", 0, {.total = 0, .number = 0});
  const std::string three_of_two = make_sentence("15M", 0, {.total = 2, .number = 3, .sequence_id = "3"});
  const std::string unreadable = [] {
    const std::string text = "AIVDM,x,y,,A,15M,0";
    return "!" + text + "*" + test::nmea_checksum(text) + "\r\n";
  }();

  struct Row {
    const char* what;
    std::vector<std::string> lines;
    std::vector<Bits> dispatched;
    std::uint64_t fragments_dropped;
  };
  const Row rows[] = {
      {"in order", {a3[0], a3[1]}, {a}, 0},
      {"second with no first", {a3[1]}, {}, 1},
      {"second after completion", {a3[0], a3[1], a3[1]}, {a}, 1},
      {"a completed message takes nothing more", {a3[0], a3[1], three_of_two}, {a}, 1},
      {"other channel", {a3[0], a3_on_b[1]}, {}, 1},
      {"other total", {a3[0], a_as_two_of_three}, {}, 1},
      {"a break abandons the message", {a3[0], a3_on_b[1], a3[1]}, {}, 2},
      {"a first sentence restarts the slot", {a3[0], b3[0], b3[1]}, {b}, 0},
      {"a number skipped", {a_in_three[0], a_in_three[2]}, {}, 1},
      {"three in order", {a_in_three[0], a_in_three[1], a_in_three[2]}, {a_in_three_bits}, 0},
      {"a repeated first sentence restarts", {a_in_three[0], a_in_three[0], a_in_three[1],
       a_in_three[2]}, {a}, 0},
      {"a repeated middle sentence", {a_in_three[0], a_in_three[1], a_in_three[1],
       a_in_three[2]}, {}, 2},
      {"without identifier", {a_bare[0], a_bare[1]}, {a}, 0},
      {"without identifier, a slot's message in between",
       {a_bare[0], b4[0], b4[1], a_bare[1]}, {b, a}, 0},
      {"sentence 0 of 0", {zero_of_zero}, {}, 1},
      {"unreadable fragment fields", {unreadable}, {}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BitBuffer bits;
    RecordingSink sink(bits);
    ReceptionStats stats;
    SentenceAssembler assembler(bits, sink, stats);
    for (const std::string& line : row.lines) {
      for (char c : line) assembler.feed_byte(c);
    }
    EXPECT_EQ(sink.messages, row.dispatched);
    EXPECT_EQ(stats.dropped_fragment, row.fragments_dropped);
    EXPECT_EQ(stats.dropped_checksum + stats.dropped_framing, 0u);
  }
}

TEST_F(SentenceAssemblerTest, FragmentFieldsAreReadInFullButTheIdentifierByPosition) {
  // Ten sentences of identifier 5: in "!AIVDM,10,n,5," position 11 is the
  // comma for n < 10, so sentences 1 to 9 assemble without an identifier, and
  // for n = 10 it is the "0" of "10", which names slot 0.
  const Bits message = concat(long_message(9), long_message(10));
  const auto lines = make_sentences(message, {.sequence_id = "5", .max_payload_chars = 15});
  ASSERT_EQ(lines.size(), 10u);
  ASSERT_EQ(lines[9].substr(0, 13), "!AIVDM,10,10,");
  for (int i = 0; i < 9; ++i) feed(lines[static_cast<std::size_t>(i)]);
  EXPECT_EQ(assembler.unnumbered_slot().bit_count, 9 * 15 * 6);
  EXPECT_EQ(assembler.sequence_slot(5).bit_count, 0);
  EXPECT_TRUE(sink.messages.empty());  // 9 is not 10

  feed(lines[9]);  // slot 0 has no message under assembly
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_EQ(stats.sentences_accepted, 9u);
  EXPECT_EQ(stats.dropped_fragment, 1u);
}

TEST_F(SentenceAssemblerTest, BitCountStopsAt1024) {
  // 200 characters carry 1200 bits; the count stops at 1024, less the fill bits.
  const std::string payload(200, 'w');
  feed(make_sentence(payload, 3));
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(bits.bit_count, kMaxMessageBits - 3);
  EXPECT_EQ(sink.messages[0], Bits(kMaxMessageBits - 3, 1));
}

// `chars` armoured characters that run through the whole alphabet, and their bits.
struct VariedPayload {
  std::string text;
  Bits bits;
};
VariedPayload varied_payload(int chars, int offset) {
  VariedPayload payload;
  test::BitWriter writer;
  for (int i = 0; i < chars; ++i) {
    const int value = (i * 7 + offset) % 64;
    payload.text += test::armour_char(value);
    writer.field(6, value);
  }
  payload.bits = writer.bits();
  return payload;
}

// A message in two sentences keeps its first 1024 bits, less the fill bits,
// whether the cap falls before, inside or after the second sentence.
TEST(SentenceAssemblerCap, TwoSentencesAroundTheCapKeepTheFirst1024Bits) {
  struct Row {
    int first_chars;   // 170 characters are 1020 bits, 171 are 1026
    int second_chars;
    int fill_bits;     // on the second sentence
  };
  const Row rows[] = {{169, 1, 0}, {170, 0, 0}, {170, 1, 2}, {170, 2, 5},
                      {171, 1, 0}, {100, 70, 4}, {100, 71, 1}, {60, 60, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.first_chars << " + " << row.second_chars
                                    << " characters, fill " << row.fill_bits);
    BitBuffer bits;
    RecordingSink sink(bits);
    ReceptionStats stats;
    SentenceAssembler assembler(bits, sink, stats);
    const VariedPayload first = varied_payload(row.first_chars, 0);
    const VariedPayload second = varied_payload(row.second_chars, 5);
    std::string bytes = make_sentence(first.text, 0, {.total = 2, .number = 1, .sequence_id = "4"});
    if (row.second_chars > 0) {
      bytes += make_sentence(second.text, row.fill_bits,
                             {.total = 2, .number = 2, .sequence_id = "4"});
    }
    for (char c : bytes) assembler.feed_byte(c);

    Bits expected = concat(first.bits, second.bits);
    if (expected.size() > static_cast<std::size_t>(kMaxMessageBits)) {
      expected.resize(kMaxMessageBits);
    }
    const int fill_bits = row.second_chars > 0 ? row.fill_bits : 0;
    expected.resize(expected.size() - static_cast<std::size_t>(fill_bits));
    if (row.second_chars == 0) {
      EXPECT_TRUE(sink.messages.empty());  // the second sentence never came
      EXPECT_EQ(assembler.sequence_slot(4).bit_count, static_cast<int>(expected.size()));
      continue;
    }
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0], expected);
  }
}

TEST_F(SentenceAssemblerTest, OverlongPayloadIsDroppedUntouched) {
  const Bits before = short_message(11);
  feed(encode_message(before));
  feed(make_sentence(std::string(kMaxPayloadLength + 1, '0'), 0));
  EXPECT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(held(), before);
  EXPECT_EQ(stats.dropped_framing, 1u);

  feed(make_sentence(std::string(kMaxPayloadLength, 'w'), 0));  // the longest taken
  EXPECT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(bits.bit_count, kMaxMessageBits);
}

// The line holds 500 characters, its line feed included. The channel field
// is not examined, so it pads a sentence to any length.
TEST_F(SentenceAssemblerTest, LongestLineIsFiveHundredCharacters) {
  const std::string payload(kMaxPayloadLength, '1');
  auto sentence_of_length = [&](int length) {
    const std::string bare = make_sentence(payload, 0, {.channel = ""});
    const int pad = length - static_cast<int>(bare.size());
    return make_sentence(payload, 0, {.channel = std::string(static_cast<std::size_t>(pad), 'A')});
  };
  const std::string longest = sentence_of_length(kMaxLineLength);
  ASSERT_EQ(longest.size(), 500u);
  feed(longest);
  EXPECT_EQ(sink.messages.size(), 1u);

  feed(sentence_of_length(kMaxLineLength + 1));
  EXPECT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(stats.dropped_framing, 1u);
}

TEST_F(SentenceAssemblerTest, OverlongLineIsDroppedAndTheNextLineStartsClean) {
  const Bits message = short_message(12);
  // A good sentence whose head is lost in 600 bytes of noise: the line holds
  // 500 characters and its last position takes every further byte.
  feed(std::string(600, 'A') + encode_message(message));
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_EQ(assembler.line_length(), 0);
  feed(encode_message(message));
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0], message);
}

// The checksum and the fragment numbers are taken as the library's "%x" and
// "%d,%d" conversions read them, common two-digit and one-digit forms and odd
// ones alike: each line is dispatched exactly when those readings accept it.
TEST(SentenceAssemblerFields, ChecksumAndFragmentNumbersReadAsTheConversionsDo) {
  const std::string payload = test::armour(short_message(30)).text;
  struct Row {
    const char* fragment;  // the text between "!AIVDM," and ",,"
    const char* checksum;  // two characters, or "%02X" / "%02x" for the true value
  };
  const Row rows[] = {
      {"1,1", "%02X"}, {"1,1", "%02x"}, {"1,1", "0x"}, {"1,1", "+5"}, {"1,1", "-0"},
      {"1,1", "5\r"},  {"1,1", "GG"},   {"1,1", "0G"}, {"+1,1", "%02X"}, {"1,+1", "%02X"},
      {"1,01", "%02X"}, {"01,1", "%02X"}, {"1,2", "%02X"}, {"x,1", "%02X"}, {"1,x", "%02X"},
      {"-1,-1", "%02X"}, {"2,2", "%02X"}, {"2,1", "%02X"},
  };
  for (const Row& row : rows) {
    for (int channel = 'A'; channel <= 'Z'; ++channel) {  // spreads the true checksum
      const std::string text = std::string("AIVDM,") + row.fragment + ",," +
                               static_cast<char>(channel) + "," + payload + ",0";
      unsigned sum = 0;
      for (char c : text) sum ^= static_cast<unsigned char>(c);
      char field[8];
      std::snprintf(field, sizeof field, row.checksum, sum);
      const std::string line = "!" + text + "*" + std::string(field, 2) + "\r\n";
      SCOPED_TRACE(line);

      unsigned declared = 0;
      int total = 0;
      int number = 0;
      std::sscanf(row.fragment, "%d,%d", &total, &number);
      const bool taken = std::sscanf(line.c_str() + line.size() - 4, "%x", &declared) == 1 &&
                         declared == sum && total == number && (total == 1 || number == 1);

      BitBuffer bits;
      RecordingSink sink(bits);
      ReceptionStats stats;
      SentenceAssembler assembler(bits, sink, stats);
      assembler.feed_bytes(line.data(), static_cast<int>(line.size()));
      ASSERT_EQ(sink.messages.size(), taken ? 1u : 0u);
    }
  }
}

// Collects what the assembler tells its listener, each with the line end put back.
class CollectingListener final : public SentenceListener {
 public:
  void on_sentence(const char* text, int length) override {
    lines.emplace_back(std::string(text, static_cast<std::size_t>(length)) + "\r\n");
  }
  std::vector<std::string> lines;
};

TEST_F(SentenceAssemblerTest, ListenerHearsEveryLineThatPassesItsOwnChecksInOrder) {
  CollectingListener listener;
  assembler.tell_sentences_to(&listener);
  const std::vector<std::string> type5 = make_sentences(long_message(3), {.sequence_id = "4"});
  ASSERT_EQ(type5.size(), 2u);
  // A type the decoders leave alone (8, binary broadcast) is passed on too.
  const std::string type8 =
      encode_message(test::pack_bits({{6, 8}, {2, 0}, {30, 211000001}, {2, 0}, {16, 0x1234}}));
  std::string bad_checksum = encode_message(short_message(5));
  bad_checksum[bad_checksum.size() - 3] = bad_checksum[bad_checksum.size() - 3] == '0' ? '1' : '0';
  // A second fragment with no first is out of sequence, yet a sentence whose
  // own line is sound: it is passed on, though it assembles nothing here.
  const std::string orphan = make_sentence("55NBT", 0, {.total = 2, .number = 2, .sequence_id = "7"});
  const std::string no_bang = make_sentence("15M67N", 0).substr(1);

  const struct {
    std::string line;
    bool passed_on;
  } kLines[] = {
      {type5[0], true},        {type5[1], true},  {type8, true},
      {bad_checksum, false},   {orphan, true},    {no_bang, false},
      {"garbage\r\n", false}, {encode_message(short_message(6)), true},
  };
  std::vector<std::string> expected;
  for (const auto& entry : kLines) {
    feed(entry.line);
    if (entry.passed_on) expected.push_back(entry.line);
  }
  EXPECT_EQ(listener.lines, expected);
  // The decoders still get the type 5, the type 8 and the position report.
  EXPECT_EQ(sink.messages.size(), 3u);
}

TEST_F(SentenceAssemblerTest, BlanksAreLeftOutOfWhatTheListenerHears) {
  CollectingListener listener;
  assembler.tell_sentences_to(&listener);
  const std::string line = encode_message(short_message(9));
  feed(line.substr(0, 10) + "  " + line.substr(10));
  ASSERT_EQ(listener.lines.size(), 1u);
  EXPECT_EQ(listener.lines[0], line);
}


// What an assembler makes of a stream fed in pieces of the given lengths
// (cycled), the last piece cut to what is left.
struct FedResult {
  std::vector<Bits> messages;
  std::vector<std::string> sentences;
  ReceptionStats stats;
};
FedResult feed_in_pieces(const std::string& stream, const std::vector<int>& pieces) {
  FedResult result;
  BitBuffer bits;
  RecordingSink sink(bits);
  CollectingListener listener;
  SentenceAssembler assembler(bits, sink, result.stats);
  assembler.tell_sentences_to(&listener);
  std::size_t at = 0;
  for (std::size_t i = 0; at < stream.size(); ++i) {
    const std::size_t n =
        std::min(stream.size() - at, static_cast<std::size_t>(pieces[i % pieces.size()]));
    assembler.feed_bytes(stream.data() + at, static_cast<int>(n));
    at += n;
  }
  result.messages = sink.messages;
  result.sentences = listener.lines;
  return result;
}

// Good single and two-sentence messages among blanks, NUL bytes, lines
// without a line feed, lines of 499 to 501 characters and a 1200-byte one,
// fed byte by byte, whole, and in random pieces: every way dispatches the
// same messages, tells the same sentences and counts the same.
TEST(SentenceAssemblerPieces, HowTheBytesArePiecedChangesNothing) {
  std::mt19937 rng(515);
  std::string stream;
  const std::string payload(kMaxPayloadLength, '1');
  auto padded = [&](int length) {
    const std::string bare = make_sentence(payload, 0, {.channel = ""});
    const int pad = length - static_cast<int>(bare.size());
    return make_sentence(payload, 0, {.channel = std::string(static_cast<std::size_t>(pad), 'A')});
  };
  for (int round = 0; round < 60; ++round) {
    std::string line;
    switch (rng() % 8) {
      case 1:
        for (const std::string& s : make_sentences(long_message(round), {.sequence_id = "2"})) {
          line += s;
        }
        break;
      case 2: line = padded(kMaxLineLength - 1 + static_cast<int>(rng() % 3)); break;
      case 3: line = std::string(1200, 'B') + "\n"; break;
      case 4: line = "!AIVDM,1,1,,A,15M6"; break;  // cut off: runs into the next line
      default: line = encode_message(short_message(round)); break;  // half of them
    }
    if (rng() % 3 == 0) line.insert(rng() % line.size(), rng() % 2 ? " " : std::string(1, '\0'));
    if (rng() % 4 == 0) line.insert(rng() % line.size(), "   ");
    stream += line;
  }
  const FedResult byte_by_byte = feed_in_pieces(stream, {1});
  ASSERT_GT(byte_by_byte.messages.size(), 20u);
  ASSERT_GT(byte_by_byte.stats.dropped_framing, 5u);
  std::vector<std::vector<int>> piecings = {{static_cast<int>(stream.size())}, {7}, {64, 3, 500}};
  for (int i = 0; i < 20; ++i) {
    std::vector<int> pieces;
    for (int k = 0; k < 5; ++k) pieces.push_back(1 + static_cast<int>(rng() % 700));
    piecings.push_back(pieces);
  }
  for (const std::vector<int>& pieces : piecings) {
    SCOPED_TRACE(pieces[0]);
    const FedResult fed = feed_in_pieces(stream, pieces);
    EXPECT_EQ(fed.messages, byte_by_byte.messages);
    EXPECT_EQ(fed.sentences, byte_by_byte.sentences);
    EXPECT_EQ(std::memcmp(&fed.stats, &byte_by_byte.stats, sizeof fed.stats), 0);
  }
}

}  // namespace
}  // namespace bv
