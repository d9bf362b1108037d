#include "app/IdleSchedule.h"

#include <algorithm>

namespace tarnwick::app {

std::chrono::milliseconds IdleCheckDelay(std::chrono::nanoseconds now,
                                         std::chrono::nanoseconds lastAccess,
                                         std::chrono::nanoseconds lastCheck,
                                         std::chrono::milliseconds interval) {
  using std::chrono::ceil;
  using std::chrono::milliseconds;
  const std::chrono::nanoseconds left = std::max(lastAccess, lastCheck) + interval - now;
  // Rounded up, so that the timer never fires before the check is due.
  return std::clamp(ceil<milliseconds>(left), milliseconds(0), interval);
}

}  // namespace tarnwick::app
