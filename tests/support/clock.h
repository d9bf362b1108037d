#pragma once
// Clocks for tests: virtual time that moves only when the code under test sleeps, so
// no test waits for real.
#include <chrono>

#include "platform/win/clock.h"

namespace tarnwick {

// Virtual time that advances only by sleeping: no test waits for real.
class ManualClock : public Clock {
 public:
  std::chrono::nanoseconds now() override { return now_; }
  void sleepFor(std::chrono::milliseconds duration) override { now_ += duration; }
  void advance(std::chrono::nanoseconds by) { now_ += by; }

 private:
  std::chrono::nanoseconds now_{0};
};

// Installs a clock for one scope.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) { setClock(&clock); }
  ~ScopedClock() { setClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace tarnwick
