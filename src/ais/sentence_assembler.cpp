#include "ais/sentence_assembler.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace bv {

SentenceAssembler::SentenceAssembler(BitBuffer& out, MessageSink& sink, ReceptionStats& stats)
    : out_(out), sink_(sink), stats_(stats) {}

// ---------------------------------------------------------------------------
// Collecting a line

void SentenceAssembler::feed_byte(char c) {
  // Receivers pad with blanks; they are not part of the sentence or its checksum.
  if (c == ' ') return;
  // A full line keeps overwriting its last position, so an endless line
  // without a line feed cannot run past the buffer.
  line_[line_length_] = c;
  if (line_length_ < kMaxLineLength) ++line_length_;
  if (c == '\n') complete_line();
}

// ---------------------------------------------------------------------------
// Checking a completed line

void SentenceAssembler::complete_line() {
  const int length = line_length_;  // the line feed included
  line_[length] = '\0';
  line_length_ = 0;  // whatever follows, the next byte begins a new line

  // "*hh\r\n" ends the line: the star sits five from the end, so a bare
  // line feed ending fails here.
  if (length < 5 || line_[length - 5] != '*') {
    ++stats_.dropped_framing;
    return;
  }
  // The checksum covers the characters after the first, up to the star.
  unsigned checksum = 0;
  for (int p = 1; p < length - 5; ++p) checksum ^= static_cast<unsigned char>(line_[p]);
  unsigned declared = 0;
  if (std::sscanf(&line_[length - 4], "%x", &declared) != 1 || declared != checksum) {
    ++stats_.dropped_checksum;
    return;
  }
  int fill_bits = 0;
  if (length >= 7 && line_[length - 7] == ',' && line_[length - 6] >= '1' &&
      line_[length - 6] <= '5') {
    fill_bits = line_[length - 6] - '0';
  }

  // A 0 byte received inside the line ends its text early.
  const int text_length = static_cast<int>(std::strlen(line_));
  if (text_length < 10 || line_[0] != '!' || line_[6] != ',') {
    if (line_[0] == '$' && dollar_listener_ != nullptr) {
      dollar_listener_->on_sentence(line_, length - 2);
    }
    ++stats_.dropped_framing;
    return;
  }

  // Fragment fields at a fixed position; those not read stay 0. With
  // two-digit fields the identifier position falls inside them.
  int total = 0;
  int number = 0;
  std::sscanf(&line_[7], "%d,%d", &total, &number);
  const char id = line_[11];

  // The payload follows the fifth comma; the channel lies between the fourth
  // and the fifth.
  int commas = 0;
  int channel_start = 0;
  int payload_start = 0;
  for (int p = 0; p <= text_length - 2 && commas < 5; ++p) {
    if (line_[p] != ',') continue;
    ++commas;
    if (commas == 4) channel_start = p + 1;
    if (commas == 5) payload_start = p + 1;
  }
  if (commas < 5) {
    ++stats_.dropped_framing;
    return;
  }
  // Seven characters close a well-formed line: ",", fill digit, "*", two
  // checksum digits, carriage return and line feed.
  const int payload_length = text_length - payload_start - 7;
  if (payload_length <= 0 || payload_length > kMaxPayloadLength) {
    ++stats_.dropped_framing;
    return;
  }

  // Checked as a line: passed on as received, whatever its type and whether
  // or not it continues a message here. The line end is the listener's.
  if (listener_ != nullptr) listener_->on_sentence(line_, length - 2);

  SequenceSlot& slot = (id >= '0' && id <= '9') ? SequenceSlots[id - '0'] : unnumbered_;
  if (!accept_fragment(slot, total, number, &line_[channel_start],
                       payload_start - 1 - channel_start)) {
    ++stats_.dropped_fragment;
    return;
  }
  ++stats_.sentences_accepted;
  append_payload(slot, &line_[payload_start], payload_length, fill_bits);

  // The decoders read from the BitBuffer alone; it gets the message so far
  // after every sentence.
  std::memcpy(out_.bits.data(), slot.bits.data(), static_cast<std::size_t>(slot.bit_count));
  out_.bit_count = slot.bit_count;
  out_.own_ship = line_[5] == 'O';  // "!AIVDO"

  if (number == total) {
    slot.next_number = 0;
    sink_.dispatch_message();
  }
}

// ---------------------------------------------------------------------------
// Reassembly

bool SentenceAssembler::accept_fragment(SequenceSlot& slot, int total, int number,
                                        const char* channel, int channel_length) {
  const int kept = channel_length < SequenceSlot::kChannelKept ? channel_length
                                                               : SequenceSlot::kChannelKept;
  if (number == 1 || total == 1) {
    slot.bit_count = 0;
    slot.next_number = number + 1;
    slot.total = total;
    slot.channel_length = channel_length;
    std::memcpy(slot.channel, channel, static_cast<std::size_t>(kept));
    return true;
  }
  // Every sentence of one message is one transmission on one channel, in order.
  // Anything else would splice two messages into one.
  const bool continues = slot.next_number > 1 && number == slot.next_number &&
                         total == slot.total && channel_length == slot.channel_length &&
                         std::memcmp(slot.channel, channel, static_cast<std::size_t>(kept)) == 0;
  if (!continues) {
    slot.next_number = 0;
    return false;
  }
  ++slot.next_number;
  return true;
}

// The six-bit value of an armoured character, from the character as a signed
// byte; characters outside the alphabet give whatever the six low bits say.
static int armoured_value(char character) {
  const int value = static_cast<signed char>(character) - 48;
  return value > 39 ? value - 8 : value;
}

void SentenceAssembler::append_payload(SequenceSlot& slot, const char* payload, int length,
                                       int fill_bits) {
  int count = slot.bit_count;
  for (int i = 0; i < length; ++i) {
    const int value = armoured_value(payload[i]);
    for (int shift = 5; shift >= 0; --shift) {
      slot.bits[count] = static_cast<std::uint8_t>((value >> shift) & 1);
      if (count < kMaxMessageBits) ++count;
    }
  }
  // Fill bits of an earlier sentence are overwritten by the next one's bits.
  slot.bit_count = count - fill_bits;
}

}  // namespace bv
