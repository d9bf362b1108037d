// The bounds of every numeric parameter, at both ends: the commit accepts the bound and
// refuses one past it. The bounds are typed here from the register widths, not taken
// from the table under test.
#include <gtest/gtest.h>

#include <string>

#include "control/EditValue.h"
#include "control/Parameters.h"

namespace tarnwick::control {
namespace {

// One row pairs a parameter with the limits expected of it; the name becomes the test's suffix, so
// it must be unique and made of letters and digits.
struct BoundsCase {
  const char* name;
  // Dereferenced without a check, so a row must never leave it null.
  const NumericParameter* parameter;
  std::int64_t min;
  std::int64_t max;
};

class BoundsTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(BoundsTest, AcceptsBothBoundsAndRefusesOnePastEach) {
  const BoundsCase& c = GetParam();
  const NumericParameter& p = *c.parameter;
  // Uses the parameter's own bounds, not the row's: were its max 65534 where the row says 65535,
  // accepting c.max would fail.
  const auto accepted = [&](std::int64_t v) {
    return AcceptedEditValue(std::to_string(v), p.max, p.min).has_value();
  };
  EXPECT_TRUE(accepted(c.min));
  EXPECT_TRUE(accepted(c.max));
  // Catches bounds that are too wide: with a min of 0 this tries "-1", with a max of 65535 the
  // next tries "65536".
  EXPECT_FALSE(accepted(c.min - 1));
  EXPECT_FALSE(accepted(c.max + 1));
  // Acceptance alone does not show which number was read; an empty optional compares unequal here,
  // so a refusal fails without being dereferenced.
  EXPECT_EQ(AcceptedEditValue(std::to_string(c.max), p.max, p.min), c.max);
}

// 2^24 - 1, and below it 2^16 - 1.
constexpr std::int64_t k24 = 16777215;
constexpr std::int64_t k16 = 65535;

// Rows are listed by hand, so a new parameter goes untested until it gets one.
INSTANTIATE_TEST_SUITE_P(
    Parameters, BoundsTest,
    ::testing::Values(BoundsCase{"PIDPiezoP", &PIDPiezoP, 0, k24},
                      BoundsCase{"PIDPiezoI", &PIDPiezoI, 0, k24},
                      BoundsCase{"PIDPiezoD", &PIDPiezoD, 0, k24},
                      BoundsCase{"PIDPiezoG", &PIDPiezoG, 0, k24},
                      BoundsCase{"PIDPiezoSetPoint", &PIDPiezoSetPoint, -32768, 32767},
                      BoundsCase{"PIDCurrentP", &PIDCurrentP, 0, k24},
                      BoundsCase{"PIDCurrentI", &PIDCurrentI, 0, k24},
                      BoundsCase{"PIDCurrentD", &PIDCurrentD, 0, k24},
                      BoundsCase{"PIDCurrentG", &PIDCurrentG, 0, k24},
                      BoundsCase{"PIDCurrentICutOffFrequency", &PIDCurrentICutOffFrequency, 0, k16},
                      BoundsCase{"InputLowPassCutOffFreq", &InputLowPassCutOffFreq, 0, k24},
                      BoundsCase{"InputHighPassCutOffFreq", &InputHighPassCutOffFreq, 0, k24},
                      BoundsCase{"InputOffset", &InputOffset, -32768, 32767},
                      BoundsCase{"InputGain", &InputGain, 0, k16},
                      BoundsCase{"ScanOffset", &ScanOffset, -32768, 32767},
                      BoundsCase{"ScanAmplitude", &ScanAmplitude, 0, k16},
                      BoundsCase{"ScanFrequency", &ScanFrequency, 0, k24}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tarnwick::control
