#pragma once
// How values live on the board: data fields (first address, width in bytes, most
// significant byte first) and the switch and strobe bits of the two control registers.
// Which setting has which field is the settings catalogue's (control/Catalogue.h).
#include <array>
#include <cstdint>
#include <string_view>

namespace tarnwick::regs {

struct Field {
  std::uint8_t address;  // of the most significant byte
  std::uint8_t width;    // 2 or 3 bytes
};

inline constexpr std::uint8_t ControlRegisterA = 29;
inline constexpr std::uint8_t ControlRegisterB = 30;

// ControlRegisterA
inline constexpr std::uint8_t InputLowPassDisableBit = 0x01;
inline constexpr std::uint8_t InputHighPassDisableBit = 0x02;
inline constexpr std::uint8_t PIDPiezoDisableBit = 0x04;
inline constexpr std::uint8_t PIDCurrentDisableBit = 0x08;
inline constexpr std::uint8_t TestWaveformBit = 0x10;
inline constexpr std::uint8_t ResetBit = 0x20;  // strobe
inline constexpr std::uint8_t ScanDisableBit = 0x40;
inline constexpr std::uint8_t LockBit = 0x80;

// ControlRegisterB; bits 6 and 7 belong to the board.
inline constexpr std::uint8_t PIDCurrentICutOffDisableBit = 0x01;
inline constexpr std::uint8_t LatchBit = 0x02;  // strobe
inline constexpr std::uint8_t BypassAllBit = 0x04;
inline constexpr std::uint8_t PIDCurrentPolarityBit = 0x08;
inline constexpr std::uint8_t ScanSetPointBit = 0x10;
inline constexpr std::uint8_t ScanRestartBit = 0x20;  // strobe

// The fourteen named bits, by their names, for tools that show register traffic.
struct NamedBit {
  std::string_view name;
  std::uint8_t address;
  std::uint8_t mask;
  bool strobe;
};
inline constexpr NamedBit kNamedBits[] = {
    {"InputLowPassDisableBit", ControlRegisterA, InputLowPassDisableBit, false},
    {"InputHighPassDisableBit", ControlRegisterA, InputHighPassDisableBit, false},
    {"PIDPiezoDisableBit", ControlRegisterA, PIDPiezoDisableBit, false},
    {"PIDCurrentDisableBit", ControlRegisterA, PIDCurrentDisableBit, false},
    {"TestWaveformBit", ControlRegisterA, TestWaveformBit, false},
    {"ResetBit", ControlRegisterA, ResetBit, true},
    {"ScanDisableBit", ControlRegisterA, ScanDisableBit, false},
    {"LockBit", ControlRegisterA, LockBit, false},
    {"PIDCurrentICutOffDisableBit", ControlRegisterB, PIDCurrentICutOffDisableBit, false},
    {"LatchBit", ControlRegisterB, LatchBit, true},
    {"BypassAllBit", ControlRegisterB, BypassAllBit, false},
    {"PIDCurrentPolarityBit", ControlRegisterB, PIDCurrentPolarityBit, false},
    {"ScanSetPointBit", ControlRegisterB, ScanSetPointBit, false},
    {"ScanRestartBit", ControlRegisterB, ScanRestartBit, true},
};

// The named bit at a register's mask; null for a bit that belongs to the board.
constexpr const NamedBit* FindBit(std::uint8_t address, std::uint8_t mask) {
  for (const NamedBit& bit : kNamedBits)
    if (bit.address == address && bit.mask == mask) return &bit;
  return nullptr;
}

constexpr bool BitsAreDistinct() {
  for (const NamedBit& a : kNamedBits) {
    if (a.address != ControlRegisterA && a.address != ControlRegisterB) return false;
    if (a.mask == 0 || (a.mask & (a.mask - 1)) != 0) return false;
    if (FindBit(a.address, a.mask) != &a) return false;
  }
  return true;
}
static_assert(BitsAreDistinct(), "each named bit is one bit of 29 or 30, named once");
// Bits 6 and 7 of register 30 are the board's.
static_assert(!FindBit(ControlRegisterB, 0x40) && !FindBit(ControlRegisterB, 0x80));

// The bytes of v for a field, most significant first; only the low 8 * width bits of
// v survive, so signed values arrive in two's complement.
struct FieldBytes {
  std::array<std::uint8_t, 3> bytes{};
  std::uint8_t count = 0;
};

constexpr FieldBytes SplitBytes(std::int32_t v, std::uint8_t width) {
  FieldBytes out;
  out.count = width;
  for (std::uint8_t i = 0; i < width; ++i) {
    const int shift = 8 * (width - 1 - i);
    out.bytes[i] = static_cast<std::uint8_t>((v >> shift) & 255);
  }
  return out;
}

}  // namespace tarnwick::regs
