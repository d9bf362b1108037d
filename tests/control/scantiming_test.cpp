// Scan step and divider from amplitude and frequency, including stored values that only
// a configuration file can bring.
#include <gtest/gtest.h>

#include <climits>

#include "control/ScanTiming.h"

namespace tarnwick::control {
namespace {

struct Case {
  std::int32_t frequency;
  std::int32_t amplitude;
  ScanTiming expected;
};

class ScanTimingTest : public ::testing::TestWithParam<Case> {};

TEST_P(ScanTimingTest, MatchesTheWorkedExample) {
  const Case& c = GetParam();
  EXPECT_EQ(ComputeScanTiming(c.amplitude, c.frequency), c.expected)
      << "f=" << c.frequency << " b=" << c.amplitude;
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ScanTimingTest,
    ::testing::Values(Case{50, 32767, {1, 152, false}},  // the defaults
                      Case{1000, 32767, {1, 7, false}},
                      Case{10000, 32767, {1, 1, false}},  // q < b, b / q truncates to 1
                      Case{100000, 32767, {13, 1, false}},
                      Case{16777215, 32767, {2340, 1, false}},  // largest accepted frequency
                      Case{16777215, 65535, {4681, 1, false}},  // largest step that can occur
                      Case{1, 32767, {1, 7629, false}}, Case{1000, 100, {1, 2500, false}},
                      Case{50, 1, {1, 5000000, false}},  // divider beyond 16 bits
                      Case{1, 1, {1, 250000000, false}},
                      Case{0, 32767, {0, 1, true}},  // zero frequency restarts
                      Case{50, 0, {0, 1, false}},    // zero amplitude does not
                      Case{0, 0, {0, 1, true}}));

// Frequencies above the scan clock make the quotient 0; with a positive amplitude it is
// taken as 1 so the step division never divides by zero.
INSTANTIATE_TEST_SUITE_P(
    FromAFile, ScanTimingTest,
    ::testing::Values(Case{250000001, 32767, {32767, 1, false}},
                      Case{INT_MAX, 65535, {65535, 1, false}}, Case{INT_MIN, 100, {100, 1, false}},
                      Case{250000000, 1, {1, 1, false}},  // q = 1 exactly, q >= b
                      Case{-1, 32767, {0, 1, false}},    // q = -250000000 < b: b / q truncates to 0
                      Case{50, INT_MIN, {1, 0, false}},  // q / b truncates to 0
                      Case{300000000, INT_MIN, {1, 0, false}},     // q = 1 > b
                      Case{-200000000, INT_MIN, {1, 0, false}}));  // q = -1 >= b

// q = 0 is taken as 1 only where it would be divided by, that is for b > 0. A negative
// amplitude keeps the plain q / b = 0, which differs from q = 1 only at b = -1.
INSTANTIATE_TEST_SUITE_P(
    ZeroQuotient, ScanTimingTest,
    ::testing::Values(Case{250000001, -1, {1, 0, false}},  // 0 / -1, not 1 / -1
                      Case{250000001, 0, {0, 1, false}},   // no division at all
                      Case{250000001, 1, {1, 1, false}},   // q taken as 1: q >= b
                      Case{250000001, 2, {2, 1, false}},   // q taken as 1: q < b
                      Case{INT_MAX, -65535, {1, 0, false}}));

}  // namespace
}  // namespace tarnwick::control
