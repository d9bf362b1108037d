#pragma once
// The arithmetic of a digit step: which power of ten the caret or selection picks, the
// stepped value, and where the selection goes afterwards. All in 64 bits: a stored value
// near the 32-bit limits (only from a file) gives a value the bounds refuse, never an
// overflow.
#include <cstdint>

namespace tarnwick::control {

enum class StepDirection { Up, Down };

struct Selection {
  int start = 0;
  int length = 0;
  bool operator==(const Selection&) const = default;
};

// +1, -1 or 0.
int Sign(std::int64_t x);

// The place of the leading digit of |v|: its number of decimal digits, minus one; 0 for 0.
int LeadingPlace(std::int64_t v);

// The place p that a step changes, from the value and the selection as the edit has it
// (a minus sign occupies position 0). Negative only for text with leading zeros.
int SteppedPlace(std::int64_t v, Selection selection);

// v plus or minus 10^p. Across zero the sign flips and the step adds to the magnitude;
// a fractional step (p < 0) is truncated toward zero. The crossing is found with sign,
// which the window passes as its own.
using SignFunction = int (*)(std::int64_t);
std::int64_t SteppedValue(StepDirection direction, std::int64_t v, int p, SignFunction sign = Sign);

// The selection after a step from v to a (a = v when the step was refused), starting
// from the selection the step read.
Selection SteppedSelection(StepDirection direction, std::int64_t v, std::int64_t a, int p,
                           Selection before);

}  // namespace tarnwick::control
