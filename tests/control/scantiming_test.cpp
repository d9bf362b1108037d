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
void PrintTo(const Case& c, std::ostream* os) {
  *os << "frequency " << c.frequency << ", amplitude " << c.amplitude;
}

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
                      // dividers of 5000000 and 250000000: held at the register's largest
                      Case{50, 1, {1, 65535, false, true}}, Case{1, 1, {1, 65535, false, true}},
                      Case{0, 32767, {0, 1, true}},  // zero frequency restarts
                      Case{50, 0, {0, 1, false}},    // zero amplitude does not
                      Case{0, 0, {0, 1, true}}));

// The largest dividers the formula reaches on either side of the register's capacity.
INSTANTIATE_TEST_SUITE_P(Capacity, ScanTimingTest,
                         ::testing::Values(Case{1, 3815, {1, 65530, false, false}},
                                           Case{1, 3814, {1, 65535, false, true}},
                                           Case{50, 50, {1, 65535, false, true}}));  // 100000

TEST(SentScanValue, HoldsAtTheRegistersLargestAndKeepsTheLowBitsBelow) {
  struct Row {
    std::int64_t quotient;
    std::int32_t sent;
  };
  for (const Row& r : {Row{0, 0}, Row{1, 1}, Row{65534, 65534}, Row{65535, 65535},
                       Row{65536, 65535}, Row{250000000, 65535}, Row{-1, -1}})
    EXPECT_EQ(SentScanValue(r.quotient), r.sent) << r.quotient;
}

// Frequencies above the scan clock make the quotient 0; with a positive amplitude it is
// taken as 1 so the step division never divides by zero.
INSTANTIATE_TEST_SUITE_P(
    FromAFile, ScanTimingTest,
    ::testing::Values(Case{250000001, 32767, {32767, 1, false}},
                      Case{INT_MAX, 65535, {65535, 1, false}}, Case{INT_MIN, 100, {100, 1, false}},
                      Case{250000000, 65536, {65535, 1, false, true}},  // step held too
                      Case{250000000, 1, {1, 1, false}},                // q = 1 exactly, q >= b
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

// The rate the board runs, from what it is sent, in the words the operator reads.
TEST(BoardScanRate, InvertsTheTimingOfWhatIsSent) {
  struct Row {
    std::int32_t frequency;
    std::int32_t amplitude;
    ScanRate::Kind kind;
    const char* sentence;
  };
  using K = ScanRate::Kind;
  const Row rows[] = {
      {50, 32767, K::Scanning, "The board scans at 0.0502 Hz"},  // the defaults: divider 152
      {50, 50, K::Slowest, "The board scans at 0.0763 Hz, the slowest it can at amplitude 50"},
      // the two dividers that wrapped to 19264 and 45696
      {50, 1, K::Slowest, "The board scans at 3.81 Hz, the slowest it can at amplitude 1"},
      {1, 1, K::Slowest, "The board scans at 3.81 Hz, the slowest it can at amplitude 1"},
      {1, 32767, K::Scanning, "The board scans at 0.00100 Hz"},  // smallest frequency
      {1, 3815, K::Scanning, "The board scans at 0.00100 Hz"},   // divider 65530
      {1, 3814, K::Slowest,
       "The board scans at 0.00100 Hz, the slowest it can at amplitude 3814"},  // held
      {10000, 32767, K::Scanning, "The board scans at 7.63 Hz"},      // step and divider 1
      {16777215, 32767, K::Scanning, "The board scans at 17853 Hz"},  // largest frequency
      {16777215, 65535, K::Scanning, "The board scans at 17857 Hz"},  // largest step
      {100000, 10004, K::Scanning, "The board scans at 100 Hz"},      // 99.96 rounds up a decade
      {0, 32767, K::NoFrequency, "The board does not scan: the frequency is 0"},
      {50, 0, K::NoAmplitude, "The board does not scan: the amplitude is 0"},
      {50, 65536, K::NoAmplitude, "The board does not scan: the amplitude is 0"},  // low bits 0
      // from a file: a step held at its largest
      {250000000, INT_MAX, K::Fastest,
       "The board scans at 250000 Hz, the fastest it can at amplitude 65535"},
      // from a file: a divider of 0 reaches the board
      {50, INT_MIN + 1, K::Undefined,
       "The board is sent a step or divider of 0; its scan rate is not defined"},
  };
  for (const Row& r : rows) {
    const ScanRate rate = BoardScanRate(r.amplitude, r.frequency);
    EXPECT_EQ(rate.kind, r.kind) << "f=" << r.frequency << " b=" << r.amplitude;
    EXPECT_EQ(ScanRateSentence(rate), r.sentence) << "f=" << r.frequency << " b=" << r.amplitude;
  }
}

}  // namespace
}  // namespace tarnwick::control
