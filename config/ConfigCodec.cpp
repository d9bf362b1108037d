/*
 * Translates between the settings record and its byte image by walking one table of slots. The
 * table is built at compile time from the catalogue, and the build fails unless its slots cover
 * the image exactly. Encoding and decoding switch over the same slot kinds, so a new kind needs a
 * case in both. Decoding starts from an encoding of the current settings, which is how bytes
 * absent from the input keep their values.
 */
#include "config/ConfigCodec.h"

#include <algorithm>

namespace tarnwick::config {
namespace {

using Kind = SlotKind;
using Slot = ConfigSlot;

constexpr std::size_t kSlotCount =
    std::size(control::kSettings) + control::catalogue::SpareByteCount();

// The catalogue's settings and spare bytes, in file order.
constexpr std::array<Slot, kSlotCount> BuildLayout() {
  // Slots left unfilled keep offset 0 and so fail the coverage check below.
  std::array<Slot, kSlotCount> out{};
  std::size_t n = 0;
  std::uint8_t spare = 0;
  for (std::size_t offset = 0; offset < kConfigImageSize; ++offset) {
    const auto at = static_cast<std::uint8_t>(offset);
    for (const control::Setting& s : control::kSettings) {
      if (s.fileOffset != offset) continue;
      out[n++] = {&s, s.name, at, s.isFlag() ? Kind::Flag : Kind::Int32, s.setting, s.flag, 0};
    }
    for (const control::SpareRun& r : control::kSpareRuns) {
      if (offset < r.offset || offset >= r.offset + r.count) continue;
      out[n++] = {nullptr, {}, at, Kind::Spare, nullptr, nullptr, spare++};
    }
  }
  return out;
}
constexpr std::array<Slot, kSlotCount> kLayout = BuildLayout();

constexpr bool LayoutCoversImage() {
  std::size_t next = 0;
  for (const Slot& slot : kLayout) {
    // A 4-byte number at offset 8 requires the next slot at 12; 11 would be an overlap, 13 a gap.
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
        // Shifting the unsigned form gives the low byte first: -2 becomes FE FF FF FF.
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
  // Input beyond the image is ignored. If only the bytes 01 02 reach a field holding 0x11223344,
  // it becomes 0x11220201.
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
        // Flags are copied as raw bytes, not reduced to 0 or 1.
        s.*slot.flag = image[slot.offset];
        break;
      case Kind::Spare:
        s.SpareBytes[slot.spare] = image[slot.offset];
        break;
    }
  }
}

}  // namespace tarnwick::config
