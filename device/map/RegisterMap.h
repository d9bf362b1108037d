#pragma once
// Where every value lives on the board: data fields (first address, width in bytes,
// most significant byte first) and the switch and strobe bits of the two control
// registers. Address 28 and everything above 48 are never touched.
#include <array>
#include <cstdint>

namespace tarnwick::regs {

struct Field {
  std::uint8_t address;  // of the most significant byte
  std::uint8_t width;    // 2 or 3 bytes
};

inline constexpr Field PIDPiezoPField{0, 3};
inline constexpr Field PIDPiezoIField{3, 3};
inline constexpr Field PIDPiezoDField{6, 3};
inline constexpr Field PIDPiezoGField{9, 3};
inline constexpr Field PIDPiezoSetPointField{12, 2};
inline constexpr Field PIDCurrentPField{14, 3};
inline constexpr Field PIDCurrentIField{17, 3};
inline constexpr Field PIDCurrentDField{20, 3};
inline constexpr Field PIDCurrentGField{23, 3};
inline constexpr Field PIDCurrentICutOffFrequencyField{26, 2};
inline constexpr Field InputLowPassCutOffFreqField{31, 3};
inline constexpr Field InputHighPassCutOffFreqField{34, 3};
inline constexpr Field InputOffsetField{37, 2};
inline constexpr Field InputGainField{39, 2};
inline constexpr Field ScanStepField{41, 2};
inline constexpr Field ScanDividerField{43, 2};
inline constexpr Field ScanOffsetField{45, 2};
inline constexpr Field ScanAmplitudeField{47, 2};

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
