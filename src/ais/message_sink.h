#pragma once

namespace bv {

// Receives each complete message once its bits stand in the BitBuffer.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void dispatch_message() = 0;
};

}  // namespace bv
