/*
 * Ties numeric settings to the range an edit may commit and to the registers that carry them, as
 * compile-time constants. The setting is a pointer to a member, so one routine handed a row can
 * load or store the value in whichever ControllerSettings object it has. The rows share no state
 * and need no set-up order.
 */
#pragma once
// The numeric parameters: which setting, its bounds, and the board field that carries it.
// The bounds are the capacity of the field; the window enforces them on commit.
#include <cstdint>

#include "control/ControllerSettings.h"
#include "device/map/RegisterMap.h"

namespace tarnwick::control {

struct NumericParameter {
  std::int32_t ControllerSettings::*setting;
  // min stands before max here, while AcceptedEditValue takes max first; both are plain 32-bit
  // integers, so a swapped pair compiles without complaint.
  std::int32_t min;
  std::int32_t max;
  regs::Field field;  // for the scan frequency: none of its own (step and divider are derived)
};

// 2^24 - 1, or 0xFFFFFF: one more would need a fourth byte.
inline constexpr std::int32_t kMax24 = 16777215;
inline constexpr std::int32_t kMax16 = 65535;
// Two's complement in two bytes: -1 travels as 0xFFFF, and a signed readback turns that into -1
// again.
inline constexpr std::int32_t kMinSigned16 = -32768;
inline constexpr std::int32_t kMaxSigned16 = 32767;

using S = ControllerSettings;
inline constexpr NumericParameter PIDPiezoP{&S::PIDPiezoP, 0, kMax24, regs::PIDPiezoPField};
inline constexpr NumericParameter PIDPiezoI{&S::PIDPiezoI, 0, kMax24, regs::PIDPiezoIField};
inline constexpr NumericParameter PIDPiezoD{&S::PIDPiezoD, 0, kMax24, regs::PIDPiezoDField};
inline constexpr NumericParameter PIDPiezoG{&S::PIDPiezoG, 0, kMax24, regs::PIDPiezoGField};
inline constexpr NumericParameter PIDPiezoSetPoint{&S::PIDPiezoSetPoint, kMinSigned16, kMaxSigned16,
                                                   regs::PIDPiezoSetPointField};
inline constexpr NumericParameter PIDCurrentP{&S::PIDCurrentP, 0, kMax24, regs::PIDCurrentPField};
inline constexpr NumericParameter PIDCurrentI{&S::PIDCurrentI, 0, kMax24, regs::PIDCurrentIField};
inline constexpr NumericParameter PIDCurrentD{&S::PIDCurrentD, 0, kMax24, regs::PIDCurrentDField};
inline constexpr NumericParameter PIDCurrentG{&S::PIDCurrentG, 0, kMax24, regs::PIDCurrentGField};
inline constexpr NumericParameter PIDCurrentICutOffFrequency{
    &S::PIDCurrentICutOffFrequency, 0, kMax16, regs::PIDCurrentICutOffFrequencyField};
inline constexpr NumericParameter InputLowPassCutOffFreq{&S::InputLowPassCutOffFreq, 0, kMax24,
                                                         regs::InputLowPassCutOffFreqField};
inline constexpr NumericParameter InputHighPassCutOffFreq{&S::InputHighPassCutOffFreq, 0, kMax24,
                                                          regs::InputHighPassCutOffFreqField};
inline constexpr NumericParameter InputOffset{&S::InputOffset, kMinSigned16, kMaxSigned16,
                                              regs::InputOffsetField};
inline constexpr NumericParameter InputGain{&S::InputGain, 0, kMax16, regs::InputGainField};
inline constexpr NumericParameter ScanOffset{&S::ScanOffset, kMinSigned16, kMaxSigned16,
                                             regs::ScanOffsetField};
inline constexpr NumericParameter ScanAmplitude{&S::ScanAmplitude, 0, kMax16,
                                                regs::ScanAmplitudeField};
// Width 0 makes a loop over the field's bytes touch no register. Within these bounds the scan
// clock's quotient stays non-zero: 250000000 / 16777215 gives 14.
inline constexpr NumericParameter ScanFrequency{&S::ScanFrequency, 0, kMax24, regs::Field{0, 0}};

}  // namespace tarnwick::control
