#pragma once
// The scan step and divider the board derives its sweep from. One of the two is 1
// while amplitude and frequency are both non-zero.
#include <cstdint>
#include <string>

namespace tarnwick::control {

struct ScanTiming {
  std::int32_t step = 0;
  std::int32_t divider = 1;
  bool restart = false;  // a zero frequency restarts the scan before the values are sent
  bool held = false;     // the quotient was above kScanRegisterMax and is sent as that
  bool operator==(const ScanTiming&) const = default;
};

inline constexpr std::int32_t kScanClock = 250000000;
// The largest step and divider the board's 16-bit registers hold. A larger quotient is
// sent as this, the nearest scan the board can run, rather than wrapped to its low bits.
inline constexpr std::int32_t kScanRegisterMax = 65535;

// A step or divider quotient as it is sent: above kScanRegisterMax, that; otherwise its
// low bits (a negative one comes only from a file).
std::int32_t SentScanValue(std::int64_t quotient);

// amplitude and frequency (mHz) as stored; values outside their bounds can come from
// a configuration file and are taken as they are.
ScanTiming ComputeScanTiming(std::int32_t amplitude, std::int32_t frequency);

// The scan the board runs on what it was sent: the inverse of the timing above, from
// the low 16 bits of the amplitude, step and divider.
struct ScanRate {
  enum class Kind {
    Scanning,     // at hertz
    Slowest,      // at hertz, the divider held at its largest: slower is asked for
    Fastest,      // at hertz, the step held at its largest: faster is asked for
    NoFrequency,  // the frequency is 0: the board does not scan
    NoAmplitude,  // the amplitude is 0: the board does not scan
    Undefined,    // the values sent hold a zero step or divider (only from a file)
  };
  Kind kind = Kind::Undefined;
  double hertz = 0;
  std::uint16_t amplitude = 0;  // as the board holds it
  bool operator==(const ScanRate&) const = default;
};

ScanRate BoardScanRate(std::int32_t amplitude, std::int32_t frequency);

// One sentence for the operator: "The board scans at 0.0763 Hz, the slowest it can at
// amplitude 50". No final stop, so that it reads alone and after a hint.
std::string ScanRateSentence(const ScanRate& rate);

}  // namespace tarnwick::control
