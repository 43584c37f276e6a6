#include "ais/sentence_assembler.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "ais/nmea_fields.h"
#include "ais/six_bits.h"

namespace bv {

SentenceAssembler::SentenceAssembler(BitBuffer& out, MessageSink& sink, ReceptionStats& stats)
    : out_(out), sink_(sink), stats_(stats) {}

void SentenceAssembler::feed_bytes(const char* bytes, int count) {
  const char* run = bytes;
  const char* const end = bytes + count;
  while (run < end) {
    const auto* line_feed =
        static_cast<const char*>(std::memchr(run, '\n', static_cast<std::size_t>(end - run)));
    const char* const next = line_feed != nullptr ? line_feed + 1 : end;
    take_run(run, static_cast<int>(next - run));
    if (line_feed != nullptr) complete_line();
    run = next;
  }
}

// Receivers pad with blanks; they are not part of the sentence or its
// checksum. A full line keeps overwriting its last position, so an endless
// line without a line feed cannot run past the buffer.
void SentenceAssembler::take_run(const char* run, int count) {
  int length = line_length_;
  // Most runs have no blank and fit: copied at once, they land where byte
  // after byte would put them.
  if (length + count <= kMaxLineLength &&
      std::memchr(run, ' ', static_cast<std::size_t>(count)) == nullptr) {
    std::memcpy(&line_[length], run, static_cast<std::size_t>(count));
    line_length_ = length + count;
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (run[i] == ' ') continue;
    line_[length] = run[i];
    if (length < kMaxLineLength) ++length;
  }
  line_length_ = length;
}

// ---------------------------------------------------------------------------
// Checking a completed line

void SentenceAssembler::complete_line() {
  const int length = line_length_;  // the line feed included
  line_[length] = '\0';
  line_length_ = 0;  // whatever follows, the next byte begins a new line

  if (!ending_holds(length)) return;
  LineFields fields;
  if (!start_holds(length, fields) || !find_fields(fields)) {
    ++stats_.dropped_framing;
    return;
  }
  // Checked as a line: passed on as received, whatever its type and whether
  // or not it continues a message here. The line end is the listener's.
  if (listener_ != nullptr) listener_->on_sentence(line_, length - 2);
  take_sentence(fields);
}

bool SentenceAssembler::ending_holds(int length) {
  // "*hh\r\n" ends the line: the star sits five from the end, so a bare
  // line feed ending fails here.
  if (length < 5 || line_[length - 5] != '*') {
    ++stats_.dropped_framing;
    return false;
  }
  // The checksum covers the characters after the first, up to the star.
  const unsigned checksum = nmea_checksum(&line_[1], length - 6);
  unsigned declared = 0;
  if (!read_hex_number(&line_[length - 4], declared) || declared != checksum) {
    ++stats_.dropped_checksum;
    return false;
  }
  return true;
}

bool SentenceAssembler::start_holds(int length, LineFields& fields) {
  fields.fill_bits = 0;
  if (length >= 7 && line_[length - 7] == ',' && line_[length - 6] >= '1' &&
      line_[length - 6] <= '5') {
    fields.fill_bits = line_[length - 6] - '0';
  }
  // A 0 byte received inside the line ends its text early.
  fields.text_length = static_cast<int>(std::strlen(line_));
  if (fields.text_length < 10 || line_[0] != '!' || line_[6] != ',') {
    if (line_[0] == '$' && dollar_listener_ != nullptr) {
      dollar_listener_->on_sentence(line_, length - 2);
    }
    return false;
  }
  return true;
}

bool SentenceAssembler::find_fields(LineFields& fields) {
  // Fragment fields at a fixed position; those not read stay 0. With
  // two-digit fields the identifier position falls inside them.
  fields.total = 0;
  fields.number = 0;
  read_fragment_fields(&line_[7], fields.total, fields.number);
  fields.id = line_[11];

  // The payload follows the fifth comma; the channel lies between the fourth
  // and the fifth.
  int commas = 0;
  int channel_start = 0;
  int payload_start = 0;
  for (int p = 0; p <= fields.text_length - 2 && commas < 5; ++p) {
    if (line_[p] != ',') continue;
    ++commas;
    if (commas == 4) channel_start = p + 1;
    if (commas == 5) payload_start = p + 1;
  }
  if (commas < 5) return false;
  fields.channel_start = channel_start;
  fields.channel_length = payload_start - 1 - channel_start;
  fields.payload_start = payload_start;
  // Seven characters close a well-formed line: ",", fill digit, "*", two
  // checksum digits, carriage return and line feed.
  fields.payload_length = fields.text_length - payload_start - 7;
  return fields.payload_length > 0 && fields.payload_length <= kMaxPayloadLength;
}

void SentenceAssembler::take_sentence(const LineFields& fields) {
  const char id = fields.id;
  SequenceSlot& slot = (id >= '0' && id <= '9') ? SequenceSlots[id - '0'] : unnumbered_;
  if (!accept_fragment(slot, fields.total, fields.number, &line_[fields.channel_start],
                       fields.channel_length)) {
    ++stats_.dropped_fragment;
    return;
  }
  ++stats_.sentences_accepted;
  append_payload(slot, &line_[fields.payload_start], fields.payload_length, fields.fill_bits);

  // The decoders read from the BitBuffer alone; it gets the message so far
  // after every sentence.
  const int words = std::max(0, (slot.bit_count + 63) / 64);
  std::memcpy(out_.words.data(), slot.words.data(),
              static_cast<std::size_t>(words) * sizeof(std::uint64_t));
  out_.bit_count = slot.bit_count;
  out_.own_ship = line_[5] == 'O';  // "!AIVDO"

  if (fields.number == fields.total) {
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

// The six low bits of armoured_value for every byte, looked up per character.
static constexpr std::array<std::uint8_t, 256> kArmouredSixBits = [] {
  std::array<std::uint8_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    table[static_cast<std::size_t>(byte)] =
        static_cast<std::uint8_t>(armoured_value(static_cast<char>(byte)) & 63);
  }
  return table;
}();

void SentenceAssembler::append_payload(SequenceSlot& slot, const char* payload, int length,
                                       int fill_bits) {
  const int count = slot.bit_count;
  // Characters from the one that reaches the cap on would only write bits at
  // or after it, which are never read: they are left out, and the count stays
  // at the cap.
  const int below_cap = count < kMaxMessageBits ? (kMaxMessageBits - count + 5) / 6 : 0;
  const int taken = std::min(length, below_cap);
  SixBitAppender appender(slot.words.data(), count);
  int i = 0;
  for (; i + 8 <= taken; i += 8) appender.append_eight(armoured_six_bits_of_eight(payload + i));
  for (; i < taken; ++i) {
    appender.append(kArmouredSixBits[static_cast<unsigned char>(payload[i])]);
  }
  appender.finish();
  // Fill bits of an earlier sentence are overwritten by the next one's bits.
  slot.bit_count = std::min(count + 6 * taken, kMaxMessageBits) - fill_bits;
}

}  // namespace bv
