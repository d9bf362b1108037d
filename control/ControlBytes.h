#pragma once
// The bytes of the control registers 29 and 30 as the switches see them.
#include <cstdint>

#include "control/ControllerSettings.h"

namespace tarnwick::control {

// The bits of the register that some switch owns; 0 for a register no switch is on.
std::uint8_t OwnedBits(std::uint8_t address);
// The bits of the register that the stored flags set; bits no switch owns are 0.
std::uint8_t ImpliedControlByte(const ControllerSettings& settings, std::uint8_t address);

}  // namespace tarnwick::control
