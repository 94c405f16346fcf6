#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace tollgard::metrics {

// One instrument per set of label values, found by the labels' text
// (`route="GET /healthz",status="200"`). Finding one that exists, the
// common case, takes no lock: a fixed table probed by hash. The first use of
// a label set claims a free slot with one compare-and-swap. Label sets past
// the table's room share one overflow instrument, labelled `overflow="true"`,
// so a flood of odd values cannot grow the memory.
template <typename Instrument, std::size_t kSlots = 1024>
class Family {
 public:
  Family() = default;
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;

  Instrument& At(std::string_view labels) {
    const std::size_t start = std::hash<std::string_view>{}(labels) % kSlots;
    for (std::size_t probe = 0; probe < kSlots; ++probe) {
      Slot& slot = slots_[(start + probe) % kSlots];
      int state = slot.state.load(std::memory_order_acquire);
      if (state == kEmpty) {
        if (slot.state.compare_exchange_strong(state, kFilling, std::memory_order_acquire)) {
          slot.labels = std::string(labels);
          slot.state.store(kReady, std::memory_order_release);
          return slot.instrument;
        }
      }
      // Another thread is writing this slot's labels: a few instructions away.
      while (state == kFilling) {
        std::this_thread::yield();
        state = slot.state.load(std::memory_order_acquire);
      }
      if (slot.labels == labels) return slot.instrument;
    }
    overflowed_.store(true, std::memory_order_relaxed);
    return overflow_;
  }

  // Calls `fn(labels, instrument)` for each label set in use, the overflow last when used.
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    for (const Slot& slot : slots_) {
      if (slot.state.load(std::memory_order_acquire) == kReady)
        fn(std::string_view(slot.labels), slot.instrument);
    }
    if (overflowed_.load(std::memory_order_relaxed)) fn(std::string_view("overflow=\"true\""), overflow_);
  }

 private:
  static constexpr int kEmpty = 0, kFilling = 1, kReady = 2;
  struct Slot {
    std::atomic<int> state{kEmpty};
    std::string labels;
    Instrument instrument;
  };

  std::array<Slot, kSlots> slots_{};
  Instrument overflow_;
  std::atomic<bool> overflowed_{false};
};

}  // namespace tollgard::metrics
