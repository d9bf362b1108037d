#include "platform/win/clock.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace tarnwick {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::nanoseconds now() override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
  void sleepFor(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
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
