#pragma once
// When the next idle check is due: an interval after the later of the last access and the
// last check. The window arms one single-shot timer for it, so an idle panel wakes only
// when a check is due.
#include <chrono>

namespace tarnwick::app {

// How long from now until the check is due: 0 when it is due already, never more than
// the interval (a clock set back does not postpone it further).
std::chrono::milliseconds IdleCheckDelay(std::chrono::nanoseconds now,
                                         std::chrono::nanoseconds lastAccess,
                                         std::chrono::nanoseconds lastCheck,
                                         std::chrono::milliseconds interval);

}  // namespace tarnwick::app
