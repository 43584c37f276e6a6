#pragma once
// A set of MMSIs of fixed size: open addressing in one array reserved at
// start-up, so adding one never allocates. Past its limit nothing more is
// taken and the overflow is counted instead.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace bv {

class MmsiSet {
 public:
  // Holds up to limit MMSIs, in twice as many slots (a power of two).
  explicit MmsiSet(std::uint32_t limit) : limit_(limit) {
    slots_count_ = 1;
    while (slots_count_ < 2 * limit) slots_count_ <<= 1;
    // calloc: large sets come as fresh zero pages, not written at start-up.
    slots_.reset(static_cast<std::uint32_t*>(std::calloc(slots_count_, sizeof(std::uint32_t))));
    if (!slots_) throw std::bad_alloc();
  }

  // True when mmsi (1 and up) was not in the set and has been added.
  bool insert(std::uint32_t mmsi) {
    if (mmsi == 0) return false;
    std::uint32_t index = (mmsi * 2654435761u) & (slots_count_ - 1);
    while (slots_[index] != 0) {
      if (slots_[index] == mmsi) return false;
      index = (index + 1) & (slots_count_ - 1);
    }
    if (size_ >= limit_) {
      ++overflow_;
      return false;
    }
    slots_[index] = mmsi;
    ++size_;
    return true;
  }
  bool contains(std::uint32_t mmsi) const {
    if (mmsi == 0) return false;
    std::uint32_t index = (mmsi * 2654435761u) & (slots_count_ - 1);
    while (slots_[index] != 0) {
      if (slots_[index] == mmsi) return true;
      index = (index + 1) & (slots_count_ - 1);
    }
    return false;
  }
  void clear() {
    // Only insert writes a slot, and it counts each: an empty set is zero.
    if (size_ != 0) std::memset(slots_.get(), 0, slots_count_ * sizeof(std::uint32_t));
    size_ = 0;
    overflow_ = 0;
  }
  std::uint32_t size() const { return size_; }
  std::uint32_t limit() const { return limit_; }
  // MMSIs turned away since the last clear, a repeat counted each time.
  std::uint32_t overflow() const { return overflow_; }
  // Every member, in slot order; the slots after the last member are not read.
  template <typename Visit>
  void for_each(Visit visit) const {
    std::uint32_t left = size_;
    for (std::uint32_t i = 0; left != 0 && i < slots_count_; ++i) {
      if (slots_[i] != 0) {
        visit(slots_[i]);
        --left;
      }
    }
  }

 private:
  std::uint32_t limit_;
  std::uint32_t slots_count_;
  struct FreeSlots {
    void operator()(std::uint32_t* slots) const { std::free(slots); }
  };
  std::unique_ptr<std::uint32_t[], FreeSlots> slots_;
  std::uint32_t size_ = 0;
  std::uint32_t overflow_ = 0;
};

}  // namespace bv
