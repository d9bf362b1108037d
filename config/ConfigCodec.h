#pragma once
// The 107-byte configuration image: ten runs of settings fields, numbers little-endian,
// no header. A short file overlays only the bytes it has.
#include <array>
#include <cstdint>
#include <span>

#include "control/ControllerSettings.h"

namespace tarnwick::config {

inline constexpr std::size_t kConfigImageSize = 107;
using ConfigImage = std::array<std::uint8_t, kConfigImageSize>;

ConfigImage EncodeConfig(const ControllerSettings& s);
// Replaces the first min(bytes.size(), 107) bytes of the settings' image; every later
// byte keeps its value, so a field cut short keeps its high-order bytes.
void DecodeConfig(std::span<const std::uint8_t> bytes, ControllerSettings& s);

}  // namespace tarnwick::config
