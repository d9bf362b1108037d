#include "config/ConfigCodec.h"

#include <algorithm>

namespace tarnwick::config {
namespace {

using S = ControllerSettings;
using Kind = SlotKind;
using Slot = ConfigSlot;

constexpr Slot I(std::string_view name, std::uint8_t offset, std::int32_t S::*field) {
  return {name, offset, Kind::Int32, field, nullptr, 0};
}
constexpr Slot F(std::string_view name, std::uint8_t offset, std::uint8_t S::*field) {
  return {name, offset, Kind::Flag, nullptr, field, 0};
}
constexpr Slot X(std::uint8_t offset, std::uint8_t spare) {
  return {{}, offset, Kind::Spare, nullptr, nullptr, spare};
}

// The file layout, in file order.
constexpr Slot kLayout[] = {
    I("PIDPiezoP", 0, &S::PIDPiezoP),
    I("PIDPiezoI", 4, &S::PIDPiezoI),
    I("PIDPiezoD", 8, &S::PIDPiezoD),
    I("PIDPiezoG", 12, &S::PIDPiezoG),
    I("PIDPiezoSetPoint", 16, &S::PIDPiezoSetPoint),
    F("PIDPiezoDisabled", 20, &S::PIDPiezoDisabled),
    X(21, 0),
    X(22, 1),
    X(23, 2),
    I("PIDCurrentP", 24, &S::PIDCurrentP),
    I("PIDCurrentI", 28, &S::PIDCurrentI),
    I("PIDCurrentD", 32, &S::PIDCurrentD),
    I("PIDCurrentG", 36, &S::PIDCurrentG),
    I("PIDCurrentReserved", 40, &S::PIDCurrentReserved),
    F("PIDCurrentDisabled", 44, &S::PIDCurrentDisabled),
    X(45, 3),
    X(46, 4),
    X(47, 5),
    I("PIDCurrentICutOffFrequency", 48, &S::PIDCurrentICutOffFrequency),
    F("PIDCurrentICutOffDisabled", 52, &S::PIDCurrentICutOffDisabled),
    F("PIDCurrentPolarityInverted", 53, &S::PIDCurrentPolarityInverted),
    X(54, 6),
    X(55, 7),
    I("InputLowPassCutOffFreq", 56, &S::InputLowPassCutOffFreq),
    F("InputLowPassDisabled", 60, &S::InputLowPassDisabled),
    X(61, 8),
    X(62, 9),
    X(63, 10),
    I("InputHighPassCutOffFreq", 64, &S::InputHighPassCutOffFreq),
    F("InputHighPassDisabled", 68, &S::InputHighPassDisabled),
    X(69, 11),
    X(70, 12),
    X(71, 13),
    I("InputOffset", 72, &S::InputOffset),
    I("InputGain", 76, &S::InputGain),
    F("ScanDisabled", 80, &S::ScanDisabled),
    X(81, 14),
    X(82, 15),
    X(83, 16),
    I("ScanAmplitude", 84, &S::ScanAmplitude),
    I("ScanFrequency", 88, &S::ScanFrequency),
    I("ScanOffset", 92, &S::ScanOffset),
    F("Locked", 96, &S::Locked),
    F("TestWaveformEnabled", 97, &S::TestWaveformEnabled),
    X(98, 17),
    X(99, 18),
    X(100, 19),
    I("TestWaveformIndex", 101, &S::TestWaveformIndex),
    F("BypassAll", 105, &S::BypassAll),
    F("ScanSetPoint", 106, &S::ScanSetPoint),
};

constexpr bool LayoutCoversImage() {
  std::size_t next = 0;
  for (const Slot& slot : kLayout) {
    if (slot.offset != next) return false;
    next += slot.size();
  }
  return next == kConfigImageSize;
}
static_assert(LayoutCoversImage(), "the layout must tile the 107 bytes without gaps");

}  // namespace

std::span<const ConfigSlot> ConfigLayout() { return kLayout; }

ConfigImage EncodeConfig(const ControllerSettings& s) {
  ConfigImage image{};
  for (const Slot& slot : kLayout) {
    switch (slot.kind) {
      case Kind::Int32: {
        const auto v = static_cast<std::uint32_t>(s.*slot.int32);
        for (std::size_t i = 0; i < 4; ++i)
          image[slot.offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
        break;
      }
      case Kind::Flag:
        image[slot.offset] = s.*slot.flag;
        break;
      case Kind::Spare:
        image[slot.offset] = s.SpareBytes[slot.spare];
        break;
    }
  }
  return image;
}

void DecodeConfig(std::span<const std::uint8_t> bytes, ControllerSettings& s) {
  ConfigImage image = EncodeConfig(s);
  std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
  for (const Slot& slot : kLayout) {
    switch (slot.kind) {
      case Kind::Int32: {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{image[slot.offset + i]} << (8 * i);
        s.*slot.int32 = static_cast<std::int32_t>(v);
        break;
      }
      case Kind::Flag:
        s.*slot.flag = image[slot.offset];
        break;
      case Kind::Spare:
        s.SpareBytes[slot.spare] = image[slot.offset];
        break;
    }
  }
}

}  // namespace tarnwick::config
