#pragma once
// The configuration file's fields as the tests know them, typed from the file's layout
// rather than taken from the product: name, byte offset, whether it is a flag, and the
// range a strict load accepts.
#include <cstddef>
#include <cstdint>

namespace tarnwick::testing {

struct FileField {
  const char* name;
  std::size_t offset;
  bool flag;
  std::int64_t min;
  std::int64_t max;
};

inline constexpr FileField kFileFields[] = {
    {"PIDPiezoP", 0, false, 0, 16777215},
    {"PIDPiezoI", 4, false, 0, 16777215},
    {"PIDPiezoD", 8, false, 0, 16777215},
    {"PIDPiezoG", 12, false, 0, 16777215},
    {"PIDPiezoSetPoint", 16, false, -32768, 32767},
    {"PIDPiezoDisabled", 20, true, 0, 1},
    {"PIDCurrentP", 24, false, 0, 16777215},
    {"PIDCurrentI", 28, false, 0, 16777215},
    {"PIDCurrentD", 32, false, 0, 16777215},
    {"PIDCurrentG", 36, false, 0, 16777215},
    {"PIDCurrentDisabled", 44, true, 0, 1},
    {"PIDCurrentICutOffFrequency", 48, false, 0, 65535},
    {"PIDCurrentICutOffDisabled", 52, true, 0, 1},
    {"PIDCurrentPolarityInverted", 53, true, 0, 1},
    {"InputLowPassCutOffFreq", 56, false, 0, 16777215},
    {"InputLowPassDisabled", 60, true, 0, 1},
    {"InputHighPassCutOffFreq", 64, false, 0, 16777215},
    {"InputHighPassDisabled", 68, true, 0, 1},
    {"InputOffset", 72, false, -32768, 32767},
    {"InputGain", 76, false, 0, 65535},
    {"ScanDisabled", 80, true, 0, 1},
    {"ScanAmplitude", 84, false, 0, 65535},
    {"ScanFrequency", 88, false, 0, 16777215},
    {"ScanOffset", 92, false, -32768, 32767},
    {"Locked", 96, true, 0, 1},
    {"TestWaveformEnabled", 97, true, 0, 1},
    {"TestWaveformIndex", 101, false, 0, 1},
    {"BypassAll", 105, true, 0, 1},
    {"ScanSetPoint", 106, true, 0, 1},
};

}  // namespace tarnwick::testing
