// The control registers' bytes the stored switch flags imply, and the bits switches own.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "control/ControlBytes.h"

namespace tarnwick::control {
namespace {

struct ImpliedCase {
  const char* name;
  std::function<void(ControllerSettings&)> set;
  std::uint8_t byte29;
  std::uint8_t byte30;
};
void PrintTo(const ImpliedCase& c, std::ostream* os) { *os << c.name; }

void AllFlags(ControllerSettings& s, std::uint8_t v) {
  for (std::uint8_t* f :
       {&s.Locked, &s.BypassAll, &s.ScanSetPoint, &s.PIDPiezoDisabled, &s.PIDCurrentDisabled,
        &s.PIDCurrentICutOffDisabled, &s.PIDCurrentPolarityInverted, &s.InputLowPassDisabled,
        &s.InputHighPassDisabled, &s.TestWaveformEnabled, &s.ScanDisabled})
    *f = v;
}

class ImpliedControlByteTest : public ::testing::TestWithParam<ImpliedCase> {};

// Each flag sets its own bit in its own register and no other; the strobe bits (reset,
// latch, scan restart) and register 30's top bits are never implied.
TEST_P(ImpliedControlByteTest, SetsTheBitsOfTheFlagsThatAreSet) {
  const ImpliedCase& c = GetParam();
  ControllerSettings s;
  c.set(s);
  EXPECT_EQ(ImpliedControlByte(s, 29), c.byte29);
  EXPECT_EQ(ImpliedControlByte(s, 30), c.byte30);
  EXPECT_EQ(ImpliedControlByte(s, 28), 0);  // no switch is on any other register
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ImpliedControlByteTest,
    ::testing::Values(
        ImpliedCase{"NoneSet", [](ControllerSettings&) {}, 0x00, 0x00},
        ImpliedCase{"AllSet", [](ControllerSettings& s) { AllFlags(s, 1); }, 0xDF, 0x1D},
        ImpliedCase{"AnyNonZeroByteCounts", [](ControllerSettings& s) { AllFlags(s, 0xFF); }, 0xDF,
                    0x1D},
        ImpliedCase{"Locked", [](ControllerSettings& s) { s.Locked = 1; }, 0x80, 0x00},
        ImpliedCase{"ScanDisabled", [](ControllerSettings& s) { s.ScanDisabled = 1; }, 0x40, 0x00},
        ImpliedCase{"InputLowPassDisabled",
                    [](ControllerSettings& s) { s.InputLowPassDisabled = 1; }, 0x01, 0x00},
        ImpliedCase{"PIDCurrentICutOffDisabled",
                    [](ControllerSettings& s) { s.PIDCurrentICutOffDisabled = 1; }, 0x00, 0x01},
        ImpliedCase{"ScanSetPoint", [](ControllerSettings& s) { s.ScanSetPoint = 1; }, 0x00, 0x10},
        ImpliedCase{"BypassAndPolarity",
                    [](ControllerSettings& s) {
                      s.BypassAll = 1;
                      s.PIDCurrentPolarityInverted = 1;
                    },
                    0x00, 0x0C}),
    [](const auto& row) { return std::string(row.param.name); });

// The bits the image keeps of 29 and 30: every switch bit, no strobe bit.
TEST(OwnedBitsTest, AreTheSwitchBitsOfEachRegister) {
  EXPECT_EQ(OwnedBits(29), 0xDF);
  EXPECT_EQ(OwnedBits(30), 0x1D);
  EXPECT_EQ(OwnedBits(28), 0x00);
}

}  // namespace
}  // namespace tarnwick::control
