#pragma once
#include <ctime>

#include "ais/decoded_message.h"

namespace bv {

// Receives each complete message once its bits stand in the BitBuffer.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void dispatch_message() = 0;
};

// Told of each complete message after its decoder has run: the message as
// decoded and the wall-clock second it was received in. Whatever it does is
// bounded and allocates nothing: it runs on the byte path.
class MessageWatcher {
 public:
  virtual ~MessageWatcher() = default;
  virtual void after_message(const DecodedMessage& message, std::time_t now) = 0;
};

}  // namespace bv
