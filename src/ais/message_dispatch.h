#pragma once
// Hands each complete message to the decoder for its type.
#include <ctime>
#include <optional>

#include "ais/bit_buffer.h"
#include "ais/decoded_message.h"
#include "ais/message_sink.h"
#include "ais/reception_stats.h"
#include "common/clock.h"
#include "common/console.h"
#include "vessels/vessels.h"

namespace bv {

// Reads the six-bit type and the fields of the types decoded here (1 to 5,
// 9, 18, 19, 21, 24, 27) into message, overwriting all of it; any other type
// is left with decoded false.
void decode_message(BitBuffer& bits, DecodedMessage& message);

class MessageDispatcher final : public MessageSink {
 public:
  MessageDispatcher(BitBuffer& bits, Vessels& vessels, Clock& clock, const Console& console,
                    ReceptionStats& stats);

  // Stamps ReceiveTime and decodes the message once; types 1 to 5 go to
  // their console line and the table, every decoded one to the watcher.
  void dispatch_message() override;
  // Tells watcher of every message from now on; null (the default) tells no one.
  void tell_messages_to(MessageWatcher* watcher) { watcher_ = watcher; }

  // UTC moment of the last complete message, "YYYY-MM-DD hh:mm:ss".
  char ReceiveTime[64] = "";

 private:
  BitBuffer& bits_;
  Vessels& vessels_;
  Clock& clock_;
  const Console& console_;
  ReceptionStats& stats_;
  MessageWatcher* watcher_ = nullptr;
  DecodedMessage message_;
  // The second ReceiveTime was last written for, none at first: messages
  // come many a second, and formatting the time costs as much as decoding.
  std::optional<std::time_t> receive_second_;
};

}  // namespace bv
