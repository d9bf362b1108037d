// Any 32-bit value, with or without leading zeros, any selection within its text, either
// direction and any bounds: no overflow (the sanitizers watch), the stepped value moves by
// exactly the step, and the selection never goes negative. For canonical text with a
// caret or one character selected, the selection lands on the stepped place.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/DigitStep.h"

namespace {

using tarnwick::control::Selection;
using tarnwick::control::StepDirection;

template <typename T>
T take(const std::uint8_t*& data, std::size_t& size) {
  T v{};
  const std::size_t n = std::min(sizeof v, size);
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::int64_t v = take<std::int32_t>(data, size);
  std::int64_t min = take<std::int32_t>(data, size);
  std::int64_t max = take<std::int32_t>(data, size);
  if (min > max) std::swap(min, max);
  const auto flags = take<std::uint8_t>(data, size);
  const auto rawStart = take<std::uint8_t>(data, size);
  const auto rawLength = take<std::uint8_t>(data, size);
  const StepDirection dir = (flags & 1) ? StepDirection::Up : StepDirection::Down;
  const int zeros = (flags >> 1) & 3;  // typed leading zeros

  const std::string digits = std::to_string(magnitude(v));
  const std::string text = (v < 0 ? "-" : "") + std::string(std::size_t(zeros), '0') + digits;
  const int length = static_cast<int>(text.size());
  const int s = rawStart % (length + 1);
  const int l = rawLength % (length - s + 1);

  const int p = tarnwick::control::SteppedPlace(v, {s, l});
  const std::int64_t g = tarnwick::control::SteppedValue(dir, v, p);
  const bool up = dir == StepDirection::Up;
  if (p < 0) {
    // Only a unit toward zero, or nothing.
    check(g == (up ? (v < 0 ? v + 1 : v) : (v > 0 ? v - 1 : v)));
  } else {
    std::int64_t step = 1;
    for (int i = 0; i < p; ++i) step *= 10;
    const bool crossed = tarnwick::control::Sign(g) * tarnwick::control::Sign(v) < 0;
    if (crossed)
      check(magnitude(g) == magnitude(v) + step);
    else
      check(g == (up ? v + step : v - step));
  }

  const std::int64_t a = min <= g && g <= max ? g : v;
  const Selection after = tarnwick::control::SteppedSelection(dir, v, a, p, {s, l});
  check(after.start >= 0 && after.length >= 0);

  if (zeros == 0 && l <= 1) {
    const int newLength = static_cast<int>(std::to_string(a).size());
    const int start = std::min(after.start, newLength);
    const Selection shown{start, std::min(after.length, newLength - start)};
    std::int64_t place = 1;
    for (int i = 0; i < p; ++i) place *= 10;
    Selection expected{newLength - 1 - p, 1};
    if (p > 0 && magnitude(a) < place) expected = {0, 0};
    if (up && v == -1 && a == 0 && p == 0) expected = {1, 0};  // the edit's "0" holds no 1,1
    check(shown == expected);
  }
  return 0;
}
