// The byte path takes whole payloads and whole fields at once when they lie
// within the message, and bit by bit at the edges. These tests put messages
// on both sides of each edge and compare with the bits the armouring gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ais/bit_buffer.h"
#include "ais/sentence_assembler.h"
#include "support/ais_encoder.h"
#include "support/fake_clock.h"
#include "vessels/vessels.h"

namespace bv {
namespace {

using test::Bits;
using test::make_sentence;
using test::SentenceFields;

class LastMessageSink final : public MessageSink {
 public:
  explicit LastMessageSink(const BitBuffer& bits) : bits_(bits) {}
  void dispatch_message() override {
    message.assign(bits_.bits.begin(), bits_.bits.begin() + bits_.bit_count);
    ++count;
  }
  Bits message;
  int count = 0;

 private:
  const BitBuffer& bits_;
};

// Six bits per character, most significant first, from the armouring rule.
Bits armoured_bits(const std::string& payload) {
  Bits bits;
  for (char c : payload) {
    int value = static_cast<signed char>(c) - 48;
    if (value > 39) value -= 8;
    for (int shift = 5; shift >= 0; --shift) {
      bits.push_back(static_cast<std::uint8_t>((value >> shift) & 1));
    }
  }
  return bits;
}

// A payload of `length` characters that runs through the whole alphabet.
std::string varied_payload(int length, int offset) {
  static const std::string alphabet =
      "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVW`abcdefghijklmnopqrstuvw";
  std::string payload;
  for (int i = 0; i < length; ++i) payload += alphabet[(i * 7 + offset) % alphabet.size()];
  return payload;
}

TEST(BitPathLimitsTest, TwoSentencesAroundTheCapKeepTheFirst1024Bits) {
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
    LastMessageSink sink(bits);
    ReceptionStats stats;
    SentenceAssembler assembler(bits, sink, stats);
    const std::string first = varied_payload(row.first_chars, 0);
    const std::string second = varied_payload(row.second_chars, 5);
    std::string bytes = make_sentence(first, 0, {.total = 2, .number = 1, .sequence_id = "4"});
    if (row.second_chars > 0) {
      bytes += make_sentence(second, row.fill_bits, {.total = 2, .number = 2, .sequence_id = "4"});
    }
    for (char c : bytes) assembler.feed_byte(c);

    Bits expected = armoured_bits(first + second);
    if (expected.size() > static_cast<std::size_t>(kMaxMessageBits)) {
      expected.resize(kMaxMessageBits);
    }
    const int fill_bits = row.second_chars > 0 ? row.fill_bits : 0;
    expected.resize(expected.size() - static_cast<std::size_t>(fill_bits));
    if (row.second_chars == 0) {
      EXPECT_EQ(sink.count, 0);  // the second sentence never came
      EXPECT_EQ(assembler.sequence_slot(4).bit_count, static_cast<int>(expected.size()));
      continue;
    }
    ASSERT_EQ(sink.count, 1);
    EXPECT_EQ(sink.message, expected);
  }
}

}  // namespace
}  // namespace bv
