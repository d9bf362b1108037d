#include "control/ScanTiming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarnwick::control {
namespace {

// a / b formed in floating point and truncated toward zero. b is never 0, so the quotient
// is at most 2^31 in magnitude and fits the 64-bit conversion.
std::int64_t TruncatedQuotient(std::int32_t a, std::int32_t b) {
  return static_cast<std::int64_t>(std::trunc(static_cast<double>(a) / static_cast<double>(b)));
}

std::uint16_t Low16(std::int32_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }

// Three significant digits without an exponent; whole hertz from 100 Hz on.
std::string Hertz(double hz) {
  int decimals = 0;
  if (hz < 100) {
    const int magnitude = static_cast<int>(std::floor(std::log10(hz)));
    decimals = std::max(0, 2 - magnitude);
    // Rounding can reach the next decade (9.996 -> 10.0): one digit fewer then.
    const double scale = std::pow(10.0, decimals);
    if (decimals > 0 && std::round(hz * scale) / scale >= std::pow(10.0, magnitude + 1)) --decimals;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, hz);
  return text;
}

}  // namespace

std::int32_t SentScanValue(std::int64_t quotient) {
  if (quotient > kScanRegisterMax) return kScanRegisterMax;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(quotient));
}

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
    const std::int64_t step = TruncatedQuotient(amplitude, q);
    t.held = step > kScanRegisterMax;
    t.step = SentScanValue(step);
  } else {
    t.step = 1;
    const std::int64_t divider = TruncatedQuotient(q, amplitude);
    t.held = divider > kScanRegisterMax;
    t.divider = SentScanValue(divider);
  }
  return t;
}

// The board moves by step every divider ticks of the scan clock and sweeps the
// amplitude once per period: f (mHz) = clock * step / (amplitude * divider).
ScanRate BoardScanRate(std::int32_t amplitude, std::int32_t frequency) {
  ScanRate rate;
  rate.amplitude = Low16(amplitude);
  if (frequency == 0) {
    rate.kind = ScanRate::Kind::NoFrequency;
    return rate;
  }
  if (rate.amplitude == 0) {
    rate.kind = ScanRate::Kind::NoAmplitude;
    return rate;
  }
  const ScanTiming t = ComputeScanTiming(amplitude, frequency);
  const std::uint16_t step = Low16(t.step);
  const std::uint16_t divider = Low16(t.divider);
  if (step == 0 || divider == 0) return rate;
  rate.hertz = kScanClock / 1000.0 * step / (static_cast<double>(rate.amplitude) * divider);
  if (!t.held)
    rate.kind = ScanRate::Kind::Scanning;
  else if (t.step == 1)
    rate.kind = ScanRate::Kind::Slowest;
  else
    rate.kind = ScanRate::Kind::Fastest;
  return rate;
}

std::string ScanRateSentence(const ScanRate& rate) {
  const auto at = [&rate] { return "The board scans at " + Hertz(rate.hertz) + " Hz"; };
  const std::string amplitude = std::to_string(rate.amplitude);
  switch (rate.kind) {
    case ScanRate::Kind::Scanning:
      return at();
    case ScanRate::Kind::Slowest:
      return at() + ", the slowest it can at amplitude " + amplitude;
    case ScanRate::Kind::Fastest:
      return at() + ", the fastest it can at amplitude " + amplitude;
    case ScanRate::Kind::NoFrequency:
      return "The board does not scan: the frequency is 0";
    case ScanRate::Kind::NoAmplitude:
      return "The board does not scan: the amplitude is 0";
    case ScanRate::Kind::Undefined:
      break;
  }
  return "The board is sent a step or divider of 0; its scan rate is not defined";
}

}  // namespace tarnwick::control
