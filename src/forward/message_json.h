#pragma once
// Each decoded message as one line of JSON (docs/message.schema.json): what
// its decoder read, the second it was received and the sentences that carried
// it, written into a fixed buffer and handed to a forwarder whose
// destinations take JSON ("--forward=json+udp://...", "--listen=json+tcp://...").
#include <ctime>

#include "ais/decoded_message.h"
#include "ais/message_sink.h"
#include "ais/sentence_listener.h"
#include "forward/forwarder.h"

namespace bv {

// The sentences of one message as received, up to their checksum digits.
inline constexpr int kJsonRawBytes = 512;
inline constexpr int kJsonRawSentences = 9;

struct RawSentences {
  char bytes[kJsonRawBytes] = {};
  int starts[kJsonRawSentences] = {};
  int lengths[kJsonRawSentences] = {};
  int count = 0;
  int used = 0;
};

// A second as "YYYY-MM-DDThh:mm:ssZ", written again only when it changes:
// messages come many a second, and the calendar costs as much as the rest.
class UtcText {
 public:
  const char* of(std::time_t second);

 private:
  std::time_t second_ = -1;
  char text_[80] = "";
};

// The message as one JSON object and a line feed in out; its length, or 0
// when it does not fit in capacity. received_utc is received as UtcText gives it.
int format_message_json(const DecodedMessage& message, std::time_t received,
                        const char* received_utc, const RawSentences& raw, char* out, int capacity);

// Told of every checked sentence and of every decoded message after it: keeps
// the sentences of each message under assembly (one set per sequential
// message identifier, as the assembler does) and sends each decoded message
// with its own.
class MessageJsonOutput final : public SentenceListener, public MessageWatcher {
 public:
  explicit MessageJsonOutput(Forwarder& forwarder) : forwarder_(forwarder) {}

  void on_sentence(const char* text, int length) override;
  void after_message(const DecodedMessage& message, std::time_t now) override;

 private:
  // Identifier digits 0 to 9, then the sentences without one.
  static constexpr int kSlots = 11;

  Forwarder& forwarder_;
  RawSentences slots_[kSlots];
  int last_slot_ = -1;  // the slot of the last sentence told
  UtcText received_utc_;
  char line_[kForwardLongestLine] = {};
};

}  // namespace bv
