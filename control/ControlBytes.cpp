/*
 * Folds the switch table's masks into one register's byte.
 */
#include "control/ControlBytes.h"

#include "control/Catalogue.h"

namespace tarnwick::control {

std::uint8_t OwnedBits(std::uint8_t address) {
  std::uint8_t bits = 0;
  for (const Switch& s : kSwitches)
    if (s.address == address) bits = static_cast<std::uint8_t>(bits | s.mask);
  return bits;
}

std::uint8_t ImpliedControlByte(const ControllerSettings& settings, std::uint8_t address) {
  std::uint8_t b = 0;
  // Flags go in uninverted, any nonzero value counting as set: ScanDisabled at 1 or 2 sets
  // ScanDisableBit.
  for (const Switch& s : kSwitches)
    if (s.address == address && settings.*s.flag != 0) b = static_cast<std::uint8_t>(b | s.mask);
  return b;
}

}  // namespace tarnwick::control
