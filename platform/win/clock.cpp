#include "platform/win/clock.h"

#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tarnwick {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::nanoseconds now() override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
  // To a deadline taken now rather than for a span: a sleep that a signal interrupts
  // resumes to the same end, and no sleep ends before it was asked to.
  void sleepFor(std::chrono::milliseconds duration) override {
    if (duration <= std::chrono::milliseconds::zero()) return;
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    deadline.tv_sec += static_cast<time_t>(seconds.count());
    deadline.tv_nsec += static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds).count());
    if (deadline.tv_nsec >= 1'000'000'000L) {
      deadline.tv_nsec -= 1'000'000'000L;
      ++deadline.tv_sec;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
  }
};

Clock* installed = nullptr;

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

Clock& currentClock() { return installed ? *installed : systemClock(); }

void setClock(Clock* clock) { installed = clock; }

// The kernel may otherwise end each sleep up to 50 us late, and a full push makes 40.
// A kernel that refuses only lets the sleeps run a little longer.
void SleepPrecisely() { ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

void Sleep(std::uint32_t milliseconds) {
  currentClock().sleepFor(std::chrono::milliseconds(milliseconds));
}

// getcwd with a buffer that grows: a directory deeper than PATH_MAX still has a path,
// which std::filesystem::current_path refuses to report.
std::string GetCurrentDir(int* error) {
  std::string buffer(4096, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size())) {
      buffer.resize(buffer.find('\0'));
      if (error) *error = 0;
      return buffer;
    }
    if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 24)) break;
    buffer.resize(buffer.size() * 2);
  }
  if (error) *error = errno;
  return std::string();
}

}  // namespace tarnwick
