#pragma once
// The on/off switches: each owns one bit of a control register and one byte flag.
// Six boxes say "Enable" but drive bits and flags that mean disabled (inverted); the
// other five drive bits that mean what the box says (direct).
#include <cstdint>
#include <string_view>

#include "control/ControllerSettings.h"

namespace tarnwick::control {

struct Switch {
  std::string_view name;  // its check box's name without "CheckBox": "Lock", "ScanEnable"
  std::uint8_t ControllerSettings::*flag;
  std::uint8_t address;
  std::uint8_t mask;
  bool inverted;  // bit set and flag 1 while the box is unchecked
};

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
