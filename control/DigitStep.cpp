#include "control/DigitStep.h"

namespace tarnwick::control {
namespace {

std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

// 10^p for 0 <= p <= 18; the places that occur stay below 11.
std::int64_t powerOfTen(int p) {
  std::int64_t r = 1;
  for (int i = 0; i < p; ++i) r *= 10;
  return r;
}

}  // namespace

int Sign(std::int64_t x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

int LeadingPlace(std::int64_t v) {
  int e = 0;
  for (std::int64_t m = magnitude(v); m >= 10; m /= 10) ++e;
  return e;
}

int SteppedPlace(std::int64_t v, Selection selection) {
  const int e = LeadingPlace(v);
  const int s = selection.start;
  const int l = selection.length;
  if (v >= 0) return e + 1 - s - l;
  if (s == 0 && l == 0) return e + 1;  // caret before the minus sign
  return e + 2 - s - l;
}

std::int64_t SteppedValue(StepDirection direction, std::int64_t v, int p, SignFunction sign) {
  const bool up = direction == StepDirection::Up;
  if (p < 0) {
    // A fraction of a unit, truncated toward zero: only a move toward zero is left.
    if (up) return v < 0 ? v + 1 : v;
    return v > 0 ? v - 1 : v;
  }
  const std::int64_t step = powerOfTen(p);
  std::int64_t g = up ? v + step : v - step;
  if (sign(g) * sign(v) < 0) g = up ? step - v : -v - step;
  return g;
}

Selection SteppedSelection(StepDirection direction, std::int64_t v, std::int64_t a, int p,
                           Selection before) {
  const bool up = direction == StepDirection::Up;
  const int e = LeadingPlace(v);
  const int e2 = LeadingPlace(a);
  int s = before.start;
  int l = before.length;
  if (a >= 0) {
    // (i) a digit came or went at the front; (ii) a bare caret selects the digit left of it.
    if (up && e2 > e && v >= 0) ++s;
    if (!up && e2 < e && s > 0) --s;
    if (l == 0) {
      if (s > 0) --s;
      l = 1;
    }
  } else {
    if (up && e2 < e && s > 0) --s;
    if (!up && e2 > e) ++s;
    // (ii) never the minus sign; (iii) a selection from the minus sign starts at the digit.
    if (l == 0) {
      s = s <= 1 ? 1 : s - 1;
      l = 1;
    }
    if (s == 0) {
      s = 1;
      if (l > 1) --l;
    }
  }
  if (p > 0 && magnitude(a) < powerOfTen(p)) return {0, 0};  // no digit left at place p
  return {s, l};
}

}  // namespace tarnwick::control
