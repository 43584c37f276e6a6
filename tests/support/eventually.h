#pragma once
// Waiting in a test for something another thread or process brings about.
#include <chrono>
#include <thread>

namespace bv::test {

// Polls a condition that another thread makes true; false if it never does.
template <typename Condition>
bool eventually(Condition condition, int timeout_ms = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace bv::test
