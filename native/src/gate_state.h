// The process-wide consent flag: false at start, set by accept_eula, never stored.
#pragma once

#include <atomic>

namespace zarn {

class GateState {
 public:
  bool accepted() const { return accepted_.load(std::memory_order_relaxed); }
  void set(bool value) { accepted_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<bool> accepted_{false};
};

}  // namespace zarn
