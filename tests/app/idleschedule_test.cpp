// When the idle check's timer fires: an interval after the later of the last access and
// the last check, never early, never more than an interval away.
#include <gtest/gtest.h>

#include "app/IdleSchedule.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

struct DelayCase {
  const char* name;
  nanoseconds now, lastAccess, lastCheck;
  milliseconds delay;
};

const DelayCase kDelayCases[] = {
    {"JustAccessed", 10s, 10s, 0s, 2000ms},
    {"PartWayThrough", 10s + 500ms, 10s, 0s, 1500ms},
    {"FromTheLaterCheck", 11s, 9s, 10s, 1000ms},
    {"FromTheLaterAccess", 11s, 10s, 9s, 1000ms},
    {"DueNow", 12s, 10s, 0s, 0ms},
    {"Overdue", 60s, 10s, 0s, 0ms},
    // Rounded up: a timer a fraction early would find nothing due and arm again.
    {"AFractionLeftIsAWholeMillisecond", 12s - 300us, 10s, 0s, 1ms},
    // A clock set back puts the check no further off than an interval.
    {"ClockSetBack", 5s, 10s, 0s, 2000ms},
};

class IdleCheckDelayTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(IdleCheckDelayTest, IsTheRestOfTheInterval) {
  const DelayCase& c = GetParam();
  EXPECT_EQ(app::IdleCheckDelay(c.now, c.lastAccess, c.lastCheck, 2000ms), c.delay);
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleCheckDelayTest, ::testing::ValuesIn(kDelayCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tarnwick::testing
