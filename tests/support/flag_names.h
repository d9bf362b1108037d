#pragma once
// Every switch's two names, written out here rather than taken from the catalogue, so
// that a wrong name or sense shows: the settings record's name (0 or 1), the window's
// switch name (on or off), and whether the record's 1 is the switch's off.
namespace tarnwick::testing {

struct FlagNames {
  const char* record;
  const char* window;
  bool inverted;
};

inline constexpr FlagNames kFlagNames[] = {
    {"Locked", "Lock", false},
    {"PIDPiezoDisabled", "PIDPiezoEnable", true},
    {"PIDCurrentDisabled", "PIDCurrentEnable", true},
    {"PIDCurrentICutOffDisabled", "PIDCurrentICutOffEnable", true},
    {"PIDCurrentPolarityInverted", "PIDCurrentPolarity", false},
    {"ScanSetPoint", "ScanSetPoint", false},
    {"InputLowPassDisabled", "InputLowPassEnable", true},
    {"InputHighPassDisabled", "InputHighPassEnable", true},
    {"ScanDisabled", "ScanEnable", true},
    {"TestWaveformEnabled", "TestWaveformEnable", false},
    {"BypassAll", "BypassAll", false},
};

}  // namespace tarnwick::testing
