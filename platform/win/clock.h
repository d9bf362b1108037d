#pragma once
// Stand-ins for the Windows calls the panel makes: sleeping the calling thread and
// the process's current directory. Sleep goes through a replaceable clock so tests
// can check the waits without waiting.
#include <chrono>
#include <cstdint>
#include <string>

namespace tarnwick {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::nanoseconds now() = 0;
  virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

// steady_clock and std::this_thread::sleep_for.
Clock& systemClock();
// The clock in force: the system clock unless a test installed another.
Clock& currentClock();
// nullptr restores the system clock.
void setClock(Clock* clock);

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

void Sleep(std::uint32_t milliseconds);
std::string GetCurrentDir();

}  // namespace tarnwick
