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

// steady_clock, and sleeps on CLOCK_MONOTONIC (the same clock) that end on time.
Clock& systemClock();
// The clock in force: the system clock unless a test installed another.
Clock& currentClock();
// nullptr restores the system clock.
void setClock(Clock* clock);

// Installs a clock for one scope (tests and benchmarks).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) { setClock(&clock); }
  ~ScopedClock() { setClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

// Sets the calling thread's timer slack to 1 ns, so that its sleeps end as close to their
// deadline as the kernel allows; threads it starts afterwards inherit it. At start-up,
// on the thread that sleeps.
void SleepPrecisely();

void Sleep(std::uint32_t milliseconds);
// The current directory as the system reports it, bytes unchanged; "" when there is
// none (it was deleted, or a parent cannot be searched), with the errno in *error.
std::string GetCurrentDir(int* error = nullptr);

}  // namespace tarnwick
