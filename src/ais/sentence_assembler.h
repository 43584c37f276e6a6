#pragma once
// Turns the receiver's byte stream into checked sentences, and sentences into
// the bits of complete messages.
#include <array>
#include <cstdint>

#include "ais/bit_buffer.h"
#include "ais/message_sink.h"
#include "ais/reception_stats.h"
#include "ais/byte_sink.h"
#include "ais/sentence_listener.h"

namespace bv {

inline constexpr int kMaxLineLength = 500;     // characters counted in one line
inline constexpr int kMaxPayloadLength = 255;  // payload characters one sentence may carry
inline constexpr int kSequenceSlotCount = 10;  // one per sequential message identifier digit

// A message under assembly, packed as BitBuffer packs it. The count never
// exceeds the cap; the bits of the character that reaches it may lie past it.
struct SequenceSlot {
  static constexpr int kWords = (kMaxMessageBits + 6 + 63) / 64;
  std::array<std::uint64_t, kWords> words{};
  int bit_count = 0;

  // The sentence that may continue this message: the number after the last one
  // appended (0 once the message is complete or abandoned), with the same total
  // and radio channel field. Only the first kChannelKept characters of the
  // channel are kept; its length is compared in full.
  static constexpr int kChannelKept = 7;
  int next_number = 0;
  int total = 0;
  int channel_length = 0;
  char channel[kChannelKept] = {};
};

class SentenceAssembler final : public ByteSink {
 public:
  SentenceAssembler(BitBuffer& out, MessageSink& sink, ReceptionStats& stats);

  // Collects the byte; a line feed completes the line, which is then checked
  // and, when it completes a message, dispatched before this returns.
  void feed_byte(char c) override { feed_bytes(&c, 1); }
  // The bytes in order, each as feed_byte takes it.
  void feed_bytes(const char* bytes, int count) override;

  // The line in progress is dropped; sequence slots stay, since a message's
  // sentences may still arrive whole on the new stream.
  void start_new_stream() override { line_length_ = 0; }

  // Told of every sentence that passes the checks of its own line, before
  // the fragment sequence is looked at; null (the default) tells no one.
  void tell_sentences_to(SentenceListener* listener) { listener_ = listener; }

  // Told of every line starting with "$" whose checksum matches (a GPS
  // sentence from the receiver); it still counts as dropped for its framing.
  void tell_dollar_lines_to(SentenceListener* listener) { dollar_listener_ = listener; }

  // The slot of identifier digit 0..9, for inspection.
  const SequenceSlot& sequence_slot(int id) const { return SequenceSlots[id]; }
  // Multi-sentence messages that carry no identifier assemble here.
  const SequenceSlot& unnumbered_slot() const { return unnumbered_; }
  // Characters counted since the last line feed.
  int line_length() const { return line_length_; }

 private:
  // Where the fields of a line lie, once its start and ending have passed.
  struct LineFields {
    int text_length;
    int fill_bits;
    int total;
    int number;
    char id;
    int channel_start;
    int channel_length;
    int payload_start;
    int payload_length;
  };

  // Adds a run of bytes to the line; only its last may be a line feed.
  void take_run(const char* run, int count);
  // Checks the line just completed and takes its sentence when it passes.
  void complete_line();
  // The "*" five from the end and the checksum it declares.
  bool ending_holds(int length);
  // The fill bits, the text length, and the "!" and comma that open the line.
  bool start_holds(int length, LineFields& fields);
  // The fragment fields, the channel and a payload of an allowed length.
  bool find_fields(LineFields& fields);
  // Reassembly: the payload appended to its slot, the message so far in the
  // BitBuffer, and dispatched when its last sentence has come.
  void take_sentence(const LineFields& fields);
  // Whether the sentence starts or continues the slot's message; on a break
  // in the sequence the unfinished message is abandoned.
  bool accept_fragment(SequenceSlot& slot, int total, int number, const char* channel,
                       int channel_length);
  // Appends the six-bit values of the payload, less the fill bits.
  void append_payload(SequenceSlot& slot, const char* payload, int length, int fill_bits);

  BitBuffer& out_;
  MessageSink& sink_;
  ReceptionStats& stats_;
  SentenceListener* listener_ = nullptr;
  SentenceListener* dollar_listener_ = nullptr;

  char line_[kMaxLineLength + 1] = {};
  int line_length_ = 0;
  std::array<SequenceSlot, kSequenceSlotCount> SequenceSlots{};
  SequenceSlot unnumbered_;
};

}  // namespace bv
