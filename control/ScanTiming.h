#pragma once
// The scan step and divider the board derives its sweep from. One of the two is 1
// while amplitude and frequency are both non-zero.
#include <cstdint>

namespace tarnwick::control {

struct ScanTiming {
  std::int32_t step = 0;
  std::int32_t divider = 1;
  bool restart = false;  // a zero frequency restarts the scan before the values are sent
  bool operator==(const ScanTiming&) const = default;
};

inline constexpr std::int32_t kScanClock = 250000000;

// amplitude and frequency (mHz) as stored; values outside their bounds can come from
// a configuration file and are taken as they are.
ScanTiming ComputeScanTiming(std::int32_t amplitude, std::int32_t frequency);

}  // namespace tarnwick::control
