#pragma once
// The decoded messages told to each of several watchers, in the order added.
#include "ais/message_sink.h"

namespace bv {

class MessageFanOut final : public MessageWatcher {
 public:
  static constexpr int kCapacity = 4;
  void add(MessageWatcher& watcher) {
    if (count_ < kCapacity) watchers_[count_++] = &watcher;
  }
  // Who the dispatcher tells: nobody, the only watcher directly, or this.
  MessageWatcher* dispatch_target() {
    if (count_ <= 1) return watchers_[0];
    return this;
  }
  void after_message(const DecodedMessage& message, std::time_t now) override {
    for (int i = 0; i < count_; ++i) watchers_[i]->after_message(message, now);
  }

 private:
  MessageWatcher* watchers_[kCapacity] = {};
  int count_ = 0;
};

}  // namespace bv
