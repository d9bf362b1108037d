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
#include "control/digit_step_examples.h"

namespace tarnwick::control {
namespace {

using namespace tarnwick::testing::steps;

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

// With canonical text and a bare caret or one character selected, a step leaves exactly
// the digit at place p of the new value selected, or the caret at 0 when that value has
// no digit there. The one exception is Up from -1 to 0 at the units, which the edit turns
// into the caret after the 0. Every such start within the signed 16-bit range, and a gain
// near 0 and near its maximum.
TEST(DigitStepTest, TheSelectionFollowsTheSteppedPlace) {
  struct Span {
    Bounds bounds;
    std::int64_t from;
    std::int64_t to;
  } const spans[] = {{Bounds::Offset, kMinSigned16, kMaxSigned16},
                     {Bounds::Gain, 0, 20000},
                     {Bounds::Gain, kMax24 - 20000, kMax24}};
  long failures = 0;
  std::string examples;
  for (const Span& span : spans)
    for (Dir dir : {Dir::Up, Dir::Down})
      for (std::int64_t v = span.from; v <= span.to; ++v) {
        const int length = static_cast<int>(std::to_string(v).size());
        for (int s = 0; s <= length; ++s)
          for (int l = 0; l <= 1 && s + l <= length; ++l) {
            const int p = SteppedPlace(v, {s, l});
            const std::int64_t g = SteppedValue(dir, v, p);
            const std::int64_t a = MinOf(span.bounds) <= g && g <= MaxOf(span.bounds) ? g : v;
            const Selection raw = SteppedSelection(dir, v, a, p, {s, l});
            const int newLength = static_cast<int>(std::to_string(a).size());
            const int start = std::min(raw.start, newLength);
            const Selection shown{start, std::min(raw.length, newLength - start)};
            std::int64_t place = 1;
            for (int i = 0; i < p; ++i) place *= 10;
            Selection expected{newLength - 1 - p, 1};
            if (p > 0 && (a < 0 ? -a : a) < place) expected = {0, 0};
            if (dir == Dir::Up && v == -1 && a == 0 && p == 0) expected = {1, 0};
            if (raw.start >= 0 && raw.length >= 0 && shown == expected) continue;
            if (++failures <= 5)
              examples += (dir == Dir::Up ? " Up " : " Down ") + std::to_string(v) + " at " +
                          std::to_string(s) + "," + std::to_string(l) + " -> " +
                          std::to_string(raw.start) + "," + std::to_string(raw.length) + ";";
          }
      }
  EXPECT_EQ(failures, 0) << examples;
}

}  // namespace
}  // namespace tarnwick::control
