#include "control/ScanTiming.h"

#include <cmath>

namespace tarnwick::control {
namespace {

// a / b formed in floating point and truncated toward zero. b is never 0, so the quotient
// is at most 2^31 in magnitude and fits the 64-bit conversion; only its low bits reach
// the board.
std::int32_t TruncatedQuotient(std::int32_t a, std::int32_t b) {
  const double q = std::trunc(static_cast<double>(a) / static_cast<double>(b));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(q)));
}

}  // namespace

ScanTiming ComputeScanTiming(std::int32_t amplitude, std::int32_t frequency) {
  ScanTiming t;
  if (amplitude == 0 || frequency == 0) {
    t.restart = frequency == 0;
    return t;
  }
  std::int32_t q = kScanClock / frequency;
  // A frequency above the clock (only from a file) makes q 0; with a positive amplitude
  // b / q would then divide by zero. A negative amplitude takes the plain q / b = 0.
  if (q == 0 && amplitude > 0) q = 1;
  if (q < amplitude) {
    t.divider = 1;
    t.step = TruncatedQuotient(amplitude, q);
  } else {
    t.step = 1;
    t.divider = TruncatedQuotient(q, amplitude);
  }
  return t;
}

}  // namespace tarnwick::control
