#pragma once
// Everything the panel has told the board, the byte flags behind the switches, and the
// bytes of the configuration file that mean nothing but must survive a load and a save.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>


namespace tarnwick {

// A board's name: at most 16 characters and the terminating NUL.
inline constexpr std::size_t kDeviceNameSize = 17;

struct ControllerSettings {
  char DeviceName[kDeviceNameSize] = {};
  std::uint8_t Locked = 0;
  std::uint8_t BypassAll = 0;
  std::uint8_t ScanSetPoint = 0;
  std::int32_t PIDPiezoP = 0;
  std::int32_t PIDPiezoI = 0;
  std::int32_t PIDPiezoD = 0;
  std::int32_t PIDPiezoG = 0;
  std::int32_t PIDPiezoSetPoint = 0;
  std::uint8_t PIDPiezoDisabled = 0;
  std::int32_t PIDCurrentP = 0;
  std::int32_t PIDCurrentI = 0;
  std::int32_t PIDCurrentD = 0;
  std::int32_t PIDCurrentG = 0;
  std::int32_t PIDCurrentReserved = 0;
  std::uint8_t PIDCurrentDisabled = 0;
  std::int32_t PIDCurrentICutOffFrequency = 0;
  std::uint8_t PIDCurrentICutOffDisabled = 0;
  std::uint8_t PIDCurrentPolarityInverted = 0;
  std::int32_t InputLowPassCutOffFreq = 0;
  std::uint8_t InputLowPassDisabled = 0;
  std::int32_t InputHighPassCutOffFreq = 0;
  std::uint8_t InputHighPassDisabled = 0;
  std::uint8_t TestWaveformEnabled = 0;
  std::int32_t TestWaveformIndex = 0;
  std::int32_t InputOffset = 0;
  std::int32_t InputGain = 0;
  std::uint8_t ScanDisabled = 0;
  std::int32_t ScanAmplitude = 0;
  std::int32_t ScanFrequency = 0;
  std::int32_t ScanOffset = 0;
  std::string WorkingDirectory;
  std::string DefaultConfigPath;

  // The file's spare bytes, in file order: 3 after PIDPiezoDisabled, 3 after
  // PIDCurrentDisabled, 2 after PIDCurrentPolarityInverted, 3 after each input filter's
  // flag, 3 after ScanDisabled and 3 after TestWaveformEnabled.
  std::array<std::uint8_t, 20> SpareBytes{};

  bool operator==(const ControllerSettings&) const = default;
};

// The defaults of a fresh start. DeviceName and the two paths are left alone.
void SetDefaults(ControllerSettings& s);

}  // namespace tarnwick
