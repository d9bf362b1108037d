#pragma once
// The worked examples of digit steps, typed in by hand: shared by the arithmetic's test
// and the window's, so both check the same rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>

#include "control/DigitStep.h"
#include "control/Catalogue.h"

namespace tarnwick::testing::steps {

using Dir = control::StepDirection;

// A gain such as PIDPiezoP, or a signed field such as InputOffset.
enum class Bounds { Gain, Offset };

inline std::int32_t MinOf(Bounds b) { return b == Bounds::Gain ? 0 : control::kMinSigned16; }
inline std::int32_t MaxOf(Bounds b) {
  return b == Bounds::Gain ? control::kMax24 : control::kMaxSigned16;
}

struct Row {
  Dir dir;
  Bounds bounds;
  std::int32_t stored;  // the fallback, used only when the text is refused
  const char* text;
  int selStart;
  int selLength;
  int p;
  const char* newText;
  int newSelStart;  // as the edit holds it afterwards
  int newSelLength;
};

inline void PrintTo(const Row& r, std::ostream* os) {
  *os << (r.dir == Dir::Up ? "Up" : "Down") << " \"" << r.text << "\" " << r.selStart << ","
      << r.selLength;
}

inline constexpr Dir U = Dir::Up;
inline constexpr Dir D = Dir::Down;
inline constexpr Bounds G = Bounds::Gain;
inline constexpr Bounds O = Bounds::Offset;

// clang-format off
inline constexpr Row kWorkedExamples[] = {
    // dir bounds stored text      s  l  p   new text   s  l
    {U, G,   0, "1234",   0, 0,  4, "11234",  0, 1},  // a new leading digit
    {U, G,   0, "1234",   2, 0,  2, "1334",   1, 1},  // the digit left of the caret
    {U, G,   0, "1234",   4, 0,  0, "1235",   3, 1},  // caret at the end: units
    {U, G,   0, "1234",   2, 1,  1, "1244",   2, 1},  // one digit selected
    {U, G,   0, "1234",   1, 2,  1, "1244",   1, 2},  // several: the last one is stepped
    {U, G,   0, "1234",   0, 4,  0, "1235",   0, 4},  // whole text, as after tabbing in
    {U, G,   0, "99",     2, 0,  0, "100",    2, 1},  // carry adds a digit
    {U, G,   0, "99",     0, 1,  1, "109",    1, 1},  // carry from the tens
    {U, G,   0, "0",      0, 0,  1, "10",     0, 1},  // zero, caret at the left end
    {U, O,   0, "-120",   4, 0,  0, "-119",   3, 1},  // negative value
    {U, O,   0, "-120",   2, 1,  1, "-110",   2, 1},
    {U, O,   0, "-120",   1, 1,  2, "-20",    0, 0},  // the stepped digit vanishes
    {U, O,   0, "-120",   0, 4,  0, "-119",   1, 3},  // began at the minus sign
    {U, O,   0, "-100",   4, 0,  0, "-99",    2, 1},  // a digit vanishes at the front
    {U, O,   0, "-5",     1, 0,  1, "15",     0, 1},  // crossing zero
    {U, O,   0, "-5",     0, 0,  1, "15",     0, 1},  // caret before the minus sign
    {U, O,   0, "-5",     2, 0,  0, "-4",     1, 1},  // no crossing
    {U, O,   0, "-1",     2, 0,  0, "0",      1, 0},  // reaches zero: caret after the 0
    {U, O,   0, "-10",    1, 1,  1, "0",      0, 0},  // reaches zero at the tens
    {U, O,   0, "32767",  5, 0,  0, "32767",  4, 1},  // at the maximum: refused
    {U, O,   0, "32767",  0, 0,  5, "32767",  0, 0},  // refused, no digit at place 5
    {U, O,   0, "-32768", 6, 0,  0, "-32767", 5, 1},  // at the minimum, stepping up
    {U, G, 500, "",       0, 0,  3, "1500",   0, 1},  // stored value restored, caret at 0
    {U, O,   0, "40000",  5, 0,  1, "10",     0, 1},  // out of range: restored to 0 first
    {U, G,   0, "007",    3, 0, -2, "7",      1, 0},  // leading zeros: fractional step
    {U, O,   0, "-007",   4, 0, -2, "-6",     2, 0},
    {D, G,   0, "1234",   0, 0,  4, "1234",   0, 0},  // -11234 refused by the minimum
    {D, O,   0, "1234",   0, 0,  4, "-11234", 1, 1},  // crossing zero
    {D, G,   0, "1234",   2, 0,  2, "1134",   1, 1},
    {D, G,   0, "1234",   4, 0,  0, "1233",   3, 1},
    {D, G,   0, "100",    3, 0,  0, "99",     1, 1},  // borrow removes a digit
    {D, G,   0, "100",    0, 1,  2, "0",      0, 0},  // the stepped digit vanishes
    {D, G,   0, "15",     0, 1,  1, "5",      0, 0},  // no tens digit left
    {D, O,   0, "5",      0, 0,  1, "-15",    1, 1},  // crossing zero
    {D, O,   0, "-5",     2, 0,  0, "-6",     1, 1},
    {D, O,   0, "-5",     1, 0,  1, "-15",    1, 1},  // caret just after the minus sign
    {D, O,   0, "-99",    3, 0,  0, "-100",   3, 1},  // carry adds a digit
    {D, O,   0, "-95",    1, 1,  1, "-105",   2, 1},  // selection follows its digit
    {D, G,   0, "1",      1, 0,  0, "0",      0, 1},  // reaches zero
    {D, G,   0, "0",      1, 0,  0, "0",      0, 1},  // at the minimum: refused
    {D, O,   0, "0",      0, 0,  1, "-10",    1, 1},  // from zero, caret at the left end
    {D, O,   0, "-32768", 6, 0,  0, "-32768", 5, 1},  // at the minimum: refused
    {D, G, 500, "",       0, 0,  3, "500",    0, 0},  // restored, then -1500 refused
    {D, G,   0, "007",    3, 0, -2, "6",      1, 0},  // one unit toward zero
};
// clang-format on

static_assert(std::size(kWorkedExamples) == 44);

inline std::string RowName(const Row& r, std::size_t index) {
  std::string text = *r.text ? r.text : "empty";
  std::replace(text.begin(), text.end(), '-', 'm');
  return std::to_string(index) + "_" + (r.dir == Dir::Up ? "Up" : "Down") + "_" +
         (r.bounds == Bounds::Gain ? "gain" : "offset") + "_" + text + "_" +
         std::to_string(r.selStart) + "_" + std::to_string(r.selLength);
}

}  // namespace tarnwick::testing::steps
