#include "platform/win/clock.h"

#include <filesystem>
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

std::string GetCurrentDir() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  return ec ? std::string() : path.string();
}

}  // namespace tarnwick
