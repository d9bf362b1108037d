#pragma once
// The 107-byte configuration image: ten runs of settings fields, numbers little-endian,
// no header. A short file overlays only the bytes it has.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "control/Catalogue.h"
#include "control/ControllerSettings.h"

namespace tarnwick::config {

inline constexpr std::size_t kConfigImageSize = control::kFileSize;
using ConfigImage = std::array<std::uint8_t, kConfigImageSize>;

enum class SlotKind : std::uint8_t { Int32, Flag, Spare };

// One field of the image, or one spare byte.
struct ConfigSlot {
  const control::Setting* setting;  // null for a spare byte
  std::string_view name;            // the settings record's name; empty for a spare byte
  std::uint8_t offset;
  SlotKind kind;
  std::int32_t ControllerSettings::*int32 = nullptr;
  std::uint8_t ControllerSettings::*flag = nullptr;
  std::uint8_t spare = 0;  // index into SpareBytes

  constexpr std::size_t size() const { return kind == SlotKind::Int32 ? 4 : 1; }
};

// The layout in file order, from the catalogue; the slots tile the 107 bytes without gaps.
std::span<const ConfigSlot> ConfigLayout();

ConfigImage EncodeConfig(const ControllerSettings& s);
// Replaces the first min(bytes.size(), 107) bytes of the settings' image; every later
// byte keeps its value, so a field cut short keeps its high-order bytes.
void DecodeConfig(std::span<const std::uint8_t> bytes, ControllerSettings& s);

}  // namespace tarnwick::config
