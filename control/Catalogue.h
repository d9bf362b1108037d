#pragma once
// Every setting once: its name, its member of the settings record, the values a commit
// accepts, its default, the board field that carries it, its slot in the configuration
// file and its step in the full push. The switches, the two derived scan fields, the
// control registers and the file's spare bytes have their rows here too, so that the
// checks below can prove the file and the register space fully and singly accounted for.
// The codec, the defaults, the tools and the window's tables are derived from these rows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "control/ControllerSettings.h"
#include "control/Switches.h"
#include "device/map/RegisterMap.h"

namespace tarnwick::control {

inline constexpr std::int32_t kMax24 = 16777215;
inline constexpr std::int32_t kMax16 = 65535;
inline constexpr std::int32_t kMinSigned16 = -32768;
inline constexpr std::int32_t kMaxSigned16 = 32767;

inline constexpr std::uint8_t kNoFileSlot = 0xFF;
inline constexpr std::uint8_t kNotPushed = 0;
inline constexpr regs::Field kNoField{0, 0};

struct Setting {
  std::string_view name;                      // as the settings record names it
  std::int32_t ControllerSettings::*setting;  // a number's member; null for a flag
  std::uint8_t ControllerSettings::*flag;     // a byte flag's member; null for a number
  std::int32_t min;                           // what a commit (or tarnwick-config) accepts
  std::int32_t max;
  std::int32_t defaultValue;
  regs::Field field;        // kNoField: no register of its own
  std::uint8_t fileOffset;  // kNoFileSlot: not in the file
  // 1 to 29; kNotPushed: no step of its own (ScanStep and ScanDivider go out within
  // the scan amplitude's and frequency's steps, as their commits send them).
  std::uint8_t pushStep;

  constexpr bool isFlag() const { return flag != nullptr; }
  constexpr bool hasField() const { return field.width != 0; }
  // The field holds two's complement; the bounds say so, being the field's capacity.
  constexpr bool isSigned() const { return min < 0; }
  constexpr std::size_t fileSize() const { return isFlag() ? 1 : 4; }
};

namespace catalogue {
using S = ControllerSettings;
constexpr Setting Number(std::string_view name, std::int32_t S::*member, std::int32_t min,
                         std::int32_t max, std::int32_t defaultValue, regs::Field field,
                         std::uint8_t fileOffset, std::uint8_t pushStep) {
  return {name, member, nullptr, min, max, defaultValue, field, fileOffset, pushStep};
}
constexpr Setting Flag(std::string_view name, std::uint8_t S::*member, std::int32_t defaultValue,
                       std::uint8_t fileOffset, std::uint8_t pushStep) {
  return {name, nullptr, member, 0, 1, defaultValue, kNoField, fileOffset, pushStep};
}
// A field the panel computes and sends but does not keep.
constexpr Setting Derived(std::string_view name, regs::Field field) {
  return {name, nullptr, nullptr, 0, kMax16, 0, field, kNoFileSlot, kNotPushed};
}
inline constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
}  // namespace catalogue

// The settings in the record's order. Flags and the waveform choice accept the values the
// panel writes; PIDCurrentReserved, which only the file carries, any value.
inline constexpr Setting kSettings[] = {
    // name, member, min, max, default, field, file offset, push step
    catalogue::Flag("Locked", &ControllerSettings::Locked, 0, 96, 15),
    catalogue::Flag("BypassAll", &ControllerSettings::BypassAll, 0, 105, 28),
    catalogue::Flag("ScanSetPoint", &ControllerSettings::ScanSetPoint, 0, 106, 29),
    catalogue::Number("PIDPiezoP", &ControllerSettings::PIDPiezoP, 0, kMax24, 1, {0, 3}, 0, 1),
    catalogue::Number("PIDPiezoI", &ControllerSettings::PIDPiezoI, 0, kMax24, 1, {3, 3}, 4, 2),
    catalogue::Number("PIDPiezoD", &ControllerSettings::PIDPiezoD, 0, kMax24, 1, {6, 3}, 8, 3),
    catalogue::Number("PIDPiezoG", &ControllerSettings::PIDPiezoG, 0, kMax24, 100, {9, 3}, 12, 4),
    catalogue::Number("PIDPiezoSetPoint", &ControllerSettings::PIDPiezoSetPoint, kMinSigned16,
                      kMaxSigned16, 0, {12, 2}, 16, 5),
    catalogue::Flag("PIDPiezoDisabled", &ControllerSettings::PIDPiezoDisabled, 0, 20, 6),
    catalogue::Number("PIDCurrentP", &ControllerSettings::PIDCurrentP, 0, kMax24, 1, {14, 3}, 24,
                      7),
    catalogue::Number("PIDCurrentI", &ControllerSettings::PIDCurrentI, 0, kMax24, 1, {17, 3}, 28,
                      8),
    catalogue::Number("PIDCurrentD", &ControllerSettings::PIDCurrentD, 0, kMax24, 1, {20, 3}, 32,
                      9),
    catalogue::Number("PIDCurrentG", &ControllerSettings::PIDCurrentG, 0, kMax24, 100, {23, 3}, 36,
                      10),
    catalogue::Number("PIDCurrentReserved", &ControllerSettings::PIDCurrentReserved,
                      catalogue::kInt32Min, catalogue::kInt32Max, 0, kNoField, 40, kNotPushed),
    catalogue::Flag("PIDCurrentDisabled", &ControllerSettings::PIDCurrentDisabled, 1, 44, 11),
    catalogue::Number("PIDCurrentICutOffFrequency", &ControllerSettings::PIDCurrentICutOffFrequency,
                      0, kMax16, 100, {26, 2}, 48, 12),
    catalogue::Flag("PIDCurrentICutOffDisabled", &ControllerSettings::PIDCurrentICutOffDisabled, 0,
                    52, 13),
    catalogue::Flag("PIDCurrentPolarityInverted", &ControllerSettings::PIDCurrentPolarityInverted,
                    0, 53, 14),
    catalogue::Number("InputLowPassCutOffFreq", &ControllerSettings::InputLowPassCutOffFreq, 0,
                      kMax24, 500, {31, 3}, 56, 22),
    catalogue::Flag("InputLowPassDisabled", &ControllerSettings::InputLowPassDisabled, 1, 60, 23),
    catalogue::Number("InputHighPassCutOffFreq", &ControllerSettings::InputHighPassCutOffFreq, 0,
                      kMax24, 500, {34, 3}, 64, 24),
    catalogue::Flag("InputHighPassDisabled", &ControllerSettings::InputHighPassDisabled, 1, 68, 25),
    catalogue::Flag("TestWaveformEnabled", &ControllerSettings::TestWaveformEnabled, 1, 97, 26),
    catalogue::Number("TestWaveformIndex", &ControllerSettings::TestWaveformIndex, 0, 1, 0,
                      kNoField, 101, 27),
    catalogue::Number("InputOffset", &ControllerSettings::InputOffset, kMinSigned16, kMaxSigned16,
                      0, {37, 2}, 72, 20),
    catalogue::Number("InputGain", &ControllerSettings::InputGain, 0, kMax16, 1, {39, 2}, 76, 21),
    catalogue::Flag("ScanDisabled", &ControllerSettings::ScanDisabled, 0, 80, 19),
    catalogue::Number("ScanAmplitude", &ControllerSettings::ScanAmplitude, 0, kMax16, 32767,
                      {47, 2}, 84, 17),
    // No field: the board takes the frequency as the step and divider derived from it.
    catalogue::Number("ScanFrequency", &ControllerSettings::ScanFrequency, 0, kMax24, 50, kNoField,
                      88, 16),
    catalogue::Number("ScanOffset", &ControllerSettings::ScanOffset, kMinSigned16, kMaxSigned16, 0,
                      {45, 2}, 92, 18),
};

// The scan step and divider, derived from ScanAmplitude and ScanFrequency.
inline constexpr Setting kDerivedFields[] = {
    catalogue::Derived("ScanStep", {41, 2}),
    catalogue::Derived("ScanDivider", {43, 2}),
};

struct ControlRegister {
  std::string_view name;
  std::uint8_t address;
};
inline constexpr ControlRegister kControlRegisters[] = {
    {"ControlRegisterA", regs::ControlRegisterA},
    {"ControlRegisterB", regs::ControlRegisterB},
};
inline constexpr std::uint8_t kUntouchedRegister = 28;
inline constexpr std::uint8_t kLastRegister = 48;

// The switches, each by its check box's name without "CheckBox".
inline constexpr Switch kSwitches[] = {
    {"Lock", &ControllerSettings::Locked, regs::ControlRegisterA, regs::LockBit, false},
    {"PIDPiezoEnable", &ControllerSettings::PIDPiezoDisabled, regs::ControlRegisterA,
     regs::PIDPiezoDisableBit, true},
    {"PIDCurrentEnable", &ControllerSettings::PIDCurrentDisabled, regs::ControlRegisterA,
     regs::PIDCurrentDisableBit, true},
    {"PIDCurrentICutOffEnable", &ControllerSettings::PIDCurrentICutOffDisabled,
     regs::ControlRegisterB, regs::PIDCurrentICutOffDisableBit, true},
    {"PIDCurrentPolarity", &ControllerSettings::PIDCurrentPolarityInverted, regs::ControlRegisterB,
     regs::PIDCurrentPolarityBit, false},
    {"ScanSetPoint", &ControllerSettings::ScanSetPoint, regs::ControlRegisterB,
     regs::ScanSetPointBit, false},
    {"InputLowPassEnable", &ControllerSettings::InputLowPassDisabled, regs::ControlRegisterA,
     regs::InputLowPassDisableBit, true},
    {"InputHighPassEnable", &ControllerSettings::InputHighPassDisabled, regs::ControlRegisterA,
     regs::InputHighPassDisableBit, true},
    {"ScanEnable", &ControllerSettings::ScanDisabled, regs::ControlRegisterA, regs::ScanDisableBit,
     true},
    {"TestWaveformEnable", &ControllerSettings::TestWaveformEnabled, regs::ControlRegisterA,
     regs::TestWaveformBit, false},
    {"BypassAll", &ControllerSettings::BypassAll, regs::ControlRegisterB, regs::BypassAllBit,
     false},
};

// The file's spare bytes: runs of bytes that mean nothing but must survive, held in
// ControllerSettings::SpareBytes in file order.
struct SpareRun {
  std::uint8_t offset;
  std::uint8_t count;
};
inline constexpr SpareRun kSpareRuns[] = {{21, 3}, {45, 3}, {54, 2}, {61, 3},
                                          {69, 3}, {81, 3}, {98, 3}};
inline constexpr std::size_t kFileSize = 107;

// --- Lookups -------------------------------------------------------------------------

// The setting of that name (as the record names it); null for any other name.
constexpr const Setting* findSetting(std::string_view name) {
  for (const Setting& s : kSettings)
    if (s.name == name) return &s;
  return nullptr;
}
// The switch of that check box name without "CheckBox" ("Lock"); null for any other name.
constexpr const Switch* findSwitch(std::string_view name) {
  for (const Switch& s : kSwitches)
    if (s.name == name) return &s;
  return nullptr;
}
// A switch's bit as the register map names it.
constexpr std::string_view bitName(const Switch& s) {
  const regs::NamedBit* bit = regs::FindBit(s.address, s.mask);
  return bit ? bit->name : std::string_view{};
}
// The setting behind a switch's flag.
constexpr const Setting& flagSetting(const Switch& s) {
  for (const Setting& setting : kSettings)
    if (setting.flag == s.flag) return setting;
  return kSettings[0];  // unreachable: checked below
}

// Every row with a board field, settings and derived ones, in address order.
inline constexpr std::size_t kRegisterFieldCount = [] {
  std::size_t n = std::size(kDerivedFields);
  for (const Setting& s : kSettings) n += s.hasField() ? 1u : 0u;
  return n;
}();
constexpr std::array<const Setting*, kRegisterFieldCount> RegisterFields() {
  std::array<const Setting*, kRegisterFieldCount> out{};
  std::size_t n = 0;
  for (int address = 0; address <= kLastRegister; ++address) {
    for (const Setting& s : kSettings)
      if (s.hasField() && s.field.address == address) out[n++] = &s;
    for (const Setting& s : kDerivedFields)
      if (s.field.address == address) out[n++] = &s;
  }
  return out;
}

// --- Checks --------------------------------------------------------------------------

namespace catalogue {

// Settings and spare runs tile the file: from offset 0, each next byte starts exactly
// one of them, up to the file's end, and nothing lies beyond.
constexpr bool TilesTheFile(std::span<const Setting> settings, std::span<const SpareRun> spares) {
  std::size_t next = 0;
  std::size_t total = 0;
  for (const Setting& s : settings) total += s.fileOffset == kNoFileSlot ? 0 : s.fileSize();
  for (const SpareRun& r : spares) total += r.count;
  while (next < kFileSize) {
    int starting = 0;
    std::size_t size = 0;
    for (const Setting& s : settings)
      if (s.fileOffset == next) ++starting, size = s.fileSize();
    for (const SpareRun& r : spares)
      if (r.offset == next) ++starting, size = r.count;
    if (starting != 1 || size == 0) return false;
    next += size;
  }
  return next == kFileSize && total == kFileSize;
}
static_assert(TilesTheFile(kSettings, kSpareRuns),
              "the rows tile the 107 bytes of the file without gaps");

constexpr std::size_t SpareByteCount() {
  std::size_t total = 0;
  for (const SpareRun& r : kSpareRuns) total += r.count;
  return total;
}
static_assert(SpareByteCount() == std::tuple_size_v<decltype(ControllerSettings::SpareBytes)>);

// Registers 0 to 48: each one field's or one control register's, except 28, which is no
// one's.
constexpr bool CoversTheRegisters(std::span<const Setting> settings,
                                  std::span<const Setting> derived,
                                  std::span<const ControlRegister> controls) {
  std::array<int, kLastRegister + 1> owners{};
  const auto own = [&](const regs::Field& f) {
    for (int a = f.address; a < f.address + f.width; ++a) {
      if (a > kLastRegister) return false;
      ++owners[static_cast<std::size_t>(a)];
    }
    return true;
  };
  for (const Setting& s : settings)
    if (s.hasField() && !own(s.field)) return false;
  for (const Setting& s : derived)
    if (!own(s.field)) return false;
  for (const ControlRegister& r : controls)
    if (!own({r.address, 1})) return false;
  for (std::size_t a = 0; a < owners.size(); ++a)
    if (owners[a] != (a == kUntouchedRegister ? 0 : 1)) return false;
  return true;
}
static_assert(CoversTheRegisters(kSettings, kDerivedFields, kControlRegisters),
              "registers 0 to 48 are covered without overlap, and 28 is untouched");

// Bounds hold the default and, for a field, are its capacity.
constexpr bool BoundsFit() {
  for (const Setting& s : kSettings) {
    if (s.defaultValue < s.min || s.defaultValue > s.max) return false;
    if (!s.hasField()) continue;
    const std::int64_t span = std::int64_t{1} << (8 * s.field.width);
    const std::int64_t min = s.isSigned() ? -span / 2 : 0;
    if (s.min != min || s.max != min + span - 1) return false;
  }
  return true;
}
static_assert(BoundsFit(), "every field's bounds are its capacity and hold the default");

// The full push's steps are numbered 1 to N, one setting's each, N being the number of
// settings pushed (29 today).
constexpr bool PushStepsAreOneEach() {
  int pushed = 0;
  for (const Setting& s : kSettings) pushed += s.pushStep != kNotPushed ? 1 : 0;
  for (int step = 1; step <= pushed; ++step) {
    int n = 0;
    for (const Setting& s : kSettings) n += s.pushStep == step ? 1 : 0;
    if (n != 1) return false;
  }
  return true;
}
static_assert(PushStepsAreOneEach(), "the push steps are numbered 1 to N, one setting's each");

// Every switch: a flag of the record, a named switch bit of its own; every flag a switch's.
constexpr bool SwitchesFit() {
  for (const Switch& sw : kSwitches) {
    if (flagSetting(sw).flag != sw.flag) return false;
    // Looked up by value: GCC's -fsanitize=undefined makes a test of the pointer FindBit
    // returns no constant expression.
    bool isSwitchBit = false;
    for (const regs::NamedBit& bit : regs::kNamedBits)
      if (bit.address == sw.address && bit.mask == sw.mask) isSwitchBit = !bit.strobe;
    if (!isSwitchBit) return false;
    for (const Switch& other : kSwitches)
      if (&other != &sw &&
          (other.flag == sw.flag || (other.mask == sw.mask && other.address == sw.address)))
        return false;
  }
  std::size_t flags = 0;
  for (const Setting& s : kSettings) flags += s.isFlag() ? 1u : 0u;
  return flags == std::size(kSwitches);
}
static_assert(SwitchesFit(), "each switch owns one flag and one switch bit");

constexpr bool NamesAreUnique() {
  for (const Setting& s : kSettings) {
    if (findSetting(s.name) != &s) return false;
    for (const Setting& d : kDerivedFields)
      if (d.name == s.name) return false;
  }
  for (const Switch& s : kSwitches)
    if (findSwitch(s.name) != &s) return false;
  return true;
}
static_assert(NamesAreUnique());

}  // namespace catalogue

// --- The rows by name, for the window's handlers -------------------------------------

inline constexpr const Setting& PIDPiezoP = *findSetting("PIDPiezoP");
inline constexpr const Setting& PIDPiezoI = *findSetting("PIDPiezoI");
inline constexpr const Setting& PIDPiezoD = *findSetting("PIDPiezoD");
inline constexpr const Setting& PIDPiezoG = *findSetting("PIDPiezoG");
inline constexpr const Setting& PIDPiezoSetPoint = *findSetting("PIDPiezoSetPoint");
inline constexpr const Setting& PIDCurrentP = *findSetting("PIDCurrentP");
inline constexpr const Setting& PIDCurrentI = *findSetting("PIDCurrentI");
inline constexpr const Setting& PIDCurrentD = *findSetting("PIDCurrentD");
inline constexpr const Setting& PIDCurrentG = *findSetting("PIDCurrentG");
inline constexpr const Setting& PIDCurrentICutOffFrequency =
    *findSetting("PIDCurrentICutOffFrequency");
inline constexpr const Setting& InputLowPassCutOffFreq = *findSetting("InputLowPassCutOffFreq");
inline constexpr const Setting& InputHighPassCutOffFreq = *findSetting("InputHighPassCutOffFreq");
inline constexpr const Setting& InputOffset = *findSetting("InputOffset");
inline constexpr const Setting& InputGain = *findSetting("InputGain");
inline constexpr const Setting& ScanOffset = *findSetting("ScanOffset");
inline constexpr const Setting& ScanAmplitude = *findSetting("ScanAmplitude");
inline constexpr const Setting& ScanFrequency = *findSetting("ScanFrequency");
inline constexpr const Setting& ScanStep = kDerivedFields[0];
inline constexpr const Setting& ScanDivider = kDerivedFields[1];

inline constexpr const Switch& LockSwitch = *findSwitch("Lock");
inline constexpr const Switch& PIDPiezoEnableSwitch = *findSwitch("PIDPiezoEnable");
inline constexpr const Switch& PIDCurrentEnableSwitch = *findSwitch("PIDCurrentEnable");
inline constexpr const Switch& PIDCurrentICutOffEnableSwitch =
    *findSwitch("PIDCurrentICutOffEnable");
inline constexpr const Switch& PIDCurrentPolaritySwitch = *findSwitch("PIDCurrentPolarity");
inline constexpr const Switch& ScanSetPointSwitch = *findSwitch("ScanSetPoint");
inline constexpr const Switch& InputLowPassEnableSwitch = *findSwitch("InputLowPassEnable");
inline constexpr const Switch& InputHighPassEnableSwitch = *findSwitch("InputHighPassEnable");
inline constexpr const Switch& ScanEnableSwitch = *findSwitch("ScanEnable");
inline constexpr const Switch& TestWaveformEnableSwitch = *findSwitch("TestWaveformEnable");
inline constexpr const Switch& BypassAllSwitch = *findSwitch("BypassAll");

}  // namespace tarnwick::control
