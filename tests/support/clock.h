#pragma once
// Clocks for tests: virtual time that moves only when the code under test sleeps, so
// no test waits for real.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/win/clock.h"

namespace tarnwick {

// Virtual time that advances only by sleeping: no test waits for real. The panel's idle
// probe reads it from its own thread.
class ManualClock : public Clock {
 public:
  std::chrono::nanoseconds now() override { return std::chrono::nanoseconds(now_.load()); }
  void sleepFor(std::chrono::milliseconds duration) override {
    now_ += std::chrono::nanoseconds(duration).count();
  }
  void advance(std::chrono::nanoseconds by) { now_ += by.count(); }

 private:
  std::atomic<std::int64_t> now_{0};
};

}  // namespace tarnwick
