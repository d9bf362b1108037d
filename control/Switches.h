#pragma once
// The on/off switches: each owns one bit of a control register and one byte flag.
// Six boxes say "Enable" but drive bits and flags that mean disabled (inverted); the
// other five drive bits that mean what the box says (direct).
#include <cstdint>

#include "control/ControllerSettings.h"
#include "device/map/RegisterMap.h"

namespace tarnwick::control {

struct Switch {
  std::uint8_t ControllerSettings::*flag;
  std::uint8_t address;
  std::uint8_t mask;
  bool inverted;  // bit set and flag 1 while the box is unchecked
};

inline constexpr Switch LockSwitch{&S::Locked, regs::ControlRegisterA, regs::LockBit, false};
inline constexpr Switch PIDPiezoEnableSwitch{&S::PIDPiezoDisabled, regs::ControlRegisterA,
                                             regs::PIDPiezoDisableBit, true};
inline constexpr Switch PIDCurrentEnableSwitch{&S::PIDCurrentDisabled, regs::ControlRegisterA,
                                               regs::PIDCurrentDisableBit, true};
inline constexpr Switch PIDCurrentICutOffEnableSwitch{
    &S::PIDCurrentICutOffDisabled, regs::ControlRegisterB, regs::PIDCurrentICutOffDisableBit, true};
inline constexpr Switch PIDCurrentPolaritySwitch{
    &S::PIDCurrentPolarityInverted, regs::ControlRegisterB, regs::PIDCurrentPolarityBit, false};
inline constexpr Switch ScanSetPointSwitch{&S::ScanSetPoint, regs::ControlRegisterB,
                                           regs::ScanSetPointBit, false};
inline constexpr Switch InputLowPassEnableSwitch{&S::InputLowPassDisabled, regs::ControlRegisterA,
                                                 regs::InputLowPassDisableBit, true};
inline constexpr Switch InputHighPassEnableSwitch{&S::InputHighPassDisabled, regs::ControlRegisterA,
                                                  regs::InputHighPassDisableBit, true};
inline constexpr Switch ScanEnableSwitch{&S::ScanDisabled, regs::ControlRegisterA,
                                         regs::ScanDisableBit, true};
inline constexpr Switch TestWaveformEnableSwitch{&S::TestWaveformEnabled, regs::ControlRegisterA,
                                                 regs::TestWaveformBit, false};
inline constexpr Switch BypassAllSwitch{&S::BypassAll, regs::ControlRegisterB, regs::BypassAllBit,
                                        false};

// The flag a box state stands for: 1 when the bit is to be set.
constexpr std::uint8_t FlagFor(const Switch& s, bool checked) {
  return checked != s.inverted ? 1 : 0;
}
// The register byte after the switch: the byte read, with only this bit changed.
constexpr std::uint8_t SwitchedByte(const Switch& s, std::uint8_t read, bool checked) {
  return FlagFor(s, checked) ? static_cast<std::uint8_t>(read | s.mask)
                             : static_cast<std::uint8_t>(read & ~s.mask);
}
// The box state a stored flag shows; any non-zero byte counts as set.
constexpr bool CheckedFor(const Switch& s, std::uint8_t flag) { return (flag != 0) != s.inverted; }

}  // namespace tarnwick::control
