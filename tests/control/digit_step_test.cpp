// Digit steps without a window: the place a caret or selection picks, the stepped value
// and the selection afterwards, checked against the worked examples typed in by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "control/DigitStep.h"
#include "control/EditValue.h"
#include "control/Parameters.h"

namespace tarnwick::control {
namespace {

using Dir = StepDirection;

// A gain such as PIDPiezoP, or a signed field such as InputOffset.
enum class Bounds { Gain, Offset };

std::int32_t MinOf(Bounds b) { return b == Bounds::Gain ? 0 : kMinSigned16; }
std::int32_t MaxOf(Bounds b) { return b == Bounds::Gain ? kMax24 : kMaxSigned16; }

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

void PrintTo(const Row& r, std::ostream* os) {
  *os << (r.dir == Dir::Up ? "Up" : "Down") << " \"" << r.text << "\" " << r.selStart << ","
      << r.selLength;
}

struct Outcome {
  int p;
  std::string text;
  Selection selection;
};

// A step as the window runs it, with a string for the edit: the text is read (a refused
// text shows the stored value, caret at 0), stepped, written back as canonical text
// only if within bounds, and the selection is set the way an edit takes it, cut at the
// end of the new text. The expected selections are the edit's, so the cut belongs here.
Outcome RunStep(const Row& r) {
  const std::int32_t min = MinOf(r.bounds);
  const std::int32_t max = MaxOf(r.bounds);
  std::string text = r.text;
  Selection before{r.selStart, r.selLength};
  std::int64_t v = r.stored;
  if (const std::optional<std::int32_t> typed = AcceptedEditValue(std::string_view(text), max, min))
    v = *typed;
  else {
    text = std::to_string(r.stored);
    before = {0, 0};
  }
  const int p = SteppedPlace(v, before);
  const std::int64_t g = SteppedValue(r.dir, v, p);
  std::int64_t a = v;
  if (min <= g && g <= max) {
    a = g;
    text = std::to_string(g);
  }
  const Selection after = SteppedSelection(r.dir, v, a, p, before);
  const int length = static_cast<int>(text.size());
  const int start = std::min(after.start, length);
  return {p, text, {start, std::min(after.length, length - start)}};
}

class WorkedExampleTest : public ::testing::TestWithParam<Row> {};

TEST_P(WorkedExampleTest, GivesThePlaceTextAndSelection) {
  const Row& r = GetParam();
  const Outcome out = RunStep(r);
  EXPECT_EQ(out.p, r.p);
  EXPECT_EQ(out.text, r.newText);
  EXPECT_EQ(out.selection, (Selection{r.newSelStart, r.newSelLength}))
      << "got " << out.selection.start << "," << out.selection.length;
}

constexpr Dir U = Dir::Up;
constexpr Dir D = Dir::Down;
constexpr Bounds G = Bounds::Gain;
constexpr Bounds O = Bounds::Offset;

// clang-format off
const Row kWorkedExamples[] = {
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

std::string RowName(const Row& r, std::size_t index) {
  std::string text = *r.text ? r.text : "empty";
  std::replace(text.begin(), text.end(), '-', 'm');
  return std::to_string(index) + "_" + (r.dir == Dir::Up ? "Up" : "Down") + "_" +
         (r.bounds == Bounds::Gain ? "gain" : "offset") + "_" + text + "_" +
         std::to_string(r.selStart) + "_" + std::to_string(r.selLength);
}

INSTANTIATE_TEST_SUITE_P(Table, WorkedExampleTest, ::testing::ValuesIn(kWorkedExamples),
                         [](const auto& param_info) {
                           return RowName(param_info.param, param_info.index);
                         });

// --- The pieces on their own ----------------------------------------------------------

TEST(DigitStepTest, SignAndLeadingPlaceAreExactAtTheEdges) {
  constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(Sign(0), 0);
  EXPECT_EQ(Sign(7), 1);
  EXPECT_EQ(Sign(-7), -1);
  EXPECT_EQ(Sign(kI32Min), -1);
  struct {
    std::int64_t v;
    int e;
  } const places[] = {{0, 0},       {1, 0},          {9, 0},         {10, 1},       {-10, 1},
                      {999, 2},     {1000, 3},       {-1000, 3},     {16777215, 7}, {99999999, 7},
                      {kI32Min, 9}, {2147483647, 9}, {1000000000, 9}};
  for (const auto& c : places) EXPECT_EQ(LeadingPlace(c.v), c.e) << c.v;
}

// Across zero the sign flips and the step adds to the magnitude; exactly 0 is no crossing.
TEST(DigitStepTest, SteppedValueAcrossZeroAndFractionalPlaces) {
  struct {
    Dir dir;
    std::int64_t v;
    int p;
    std::int64_t g;
  } const cases[] = {
      {U, -5, 1, 15},  {D, 5, 1, -15}, {D, 3, 1, -13},  {U, -13, 1, -3}, {U, -10, 1, 0},
      {D, 10, 1, 0},   {U, 0, 0, 1},   {D, 0, 0, -1},   {D, 0, 2, -100}, {U, 7, -1, 7},
      {U, -7, -3, -6}, {D, 7, -1, 6},  {D, -7, -2, -7}, {D, 0, -1, 0},   {U, 0, -1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SteppedValue(c.dir, c.v, c.p), c.g)
        << (c.dir == U ? "Up " : "Down ") << c.v << " at " << c.p;
}

// A stored value at the 32-bit limits (only a file brings one) steps in 64 bits, to a
// value the bounds refuse, instead of wrapping into one they accept.
TEST(DigitStepTest, ValuesAtThe32BitLimitsDoNotWrap) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(SteppedValue(U, kMax, 0), kMax + 1);
  EXPECT_EQ(SteppedValue(D, kMin, 0), kMin - 1);
  EXPECT_EQ(SteppedValue(U, kMax, SteppedPlace(kMax, {0, 0})), kMax + 10000000000);
  EXPECT_EQ(SteppedValue(D, kMin, SteppedPlace(kMin, {0, 0})), kMin - 10000000000);
  EXPECT_EQ(SteppedValue(D, kMax, SteppedPlace(kMax, {0, 0})), -kMax - 10000000000);
  EXPECT_EQ(SteppedPlace(kMin, {0, 0}), 10);
  EXPECT_EQ(SteppedPlace(kMin, {1, 0}), 10);  // just after the minus sign
}

}  // namespace
}  // namespace tarnwick::control
