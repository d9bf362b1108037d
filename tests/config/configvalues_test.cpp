// What a configuration chosen by the operator may hold: every number within its edit's
// bounds, every flag and the test waveform 0 or 1. Driven through the file's bytes, so a
// field checked at the wrong place or against the wrong bounds shows.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "config/ConfigCodec.h"
#include "config/ConfigValues.h"
#include "support/file_fields.h"

namespace tarnwick::config {
namespace {

using Field = tarnwick::testing::FileField;
constexpr const auto& kFields = tarnwick::testing::kFileFields;

ControllerSettings Defaults() {
  ControllerSettings s;
  SetDefaults(s);
  return s;
}

// The settings a file of the defaults with one field changed loads as.
ControllerSettings WithField(const Field& f, std::int64_t value) {
  ControllerSettings s = Defaults();
  ConfigImage image = EncodeConfig(s);
  for (std::size_t i = 0; i < (f.flag ? 1u : 4u); ++i)
    image[f.offset + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  DecodeConfig(image, s);
  return s;
}

TEST(RefusedValue, EachFieldIsTakenAtBothBoundsAndRefusedOnePastThem) {
  EXPECT_EQ(RefusedValue(Defaults()), std::nullopt);
  for (const Field& f : kFields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(RefusedValue(WithField(f, f.min)), std::nullopt);
    EXPECT_EQ(RefusedValue(WithField(f, f.max)), std::nullopt);
    const std::string name = f.name;
    if (f.min == 0 && f.max == 1) {
      for (const int v : {2, 255})
        EXPECT_EQ(RefusedValue(WithField(f, v)),
                  name + " is " + std::to_string(v) + ", not 0 or 1.");
      if (!f.flag) {
        EXPECT_EQ(RefusedValue(WithField(f, -1)), name + " is -1, not 0 or 1.");
      }
      continue;
    }
    EXPECT_EQ(RefusedValue(WithField(f, std::int64_t{f.max} + 1)),
              name + " is " + std::to_string(std::int64_t{f.max} + 1) +
                  ", above its largest value " + std::to_string(f.max) + ".");
    EXPECT_EQ(RefusedValue(WithField(f, std::int64_t{f.min} - 1)),
              name + " is " + std::to_string(std::int64_t{f.min} - 1) +
                  ", below its smallest value " + std::to_string(f.min) + ".");
  }
}

// The reserved field is neither edited nor sent, and spare bytes mean nothing: a file
// that only differs there is taken.
TEST(RefusedValue, TheReservedFieldAndTheSpareBytesTakeAnything) {
  ControllerSettings s = Defaults();
  s.PIDCurrentReserved = INT_MIN;
  s.SpareBytes.fill(0xFF);
  EXPECT_EQ(RefusedValue(s), std::nullopt);
}

// A text file of 107 bytes: the first field in file order is named, with the words.
TEST(RefusedValue, ATextFileIsRefusedAtItsFirstField) {
  const std::string text =
      "# laser settings, not a configuration image: just 107 bytes of text to be refused.....\n";
  ConfigImage image{};
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
  ControllerSettings s = Defaults();
  DecodeConfig(image, s);
  EXPECT_EQ(RefusedValue(s),
            "PIDPiezoP is " + std::to_string(s.PIDPiezoP) + ", above its largest value 16777215.");
}

}  // namespace
}  // namespace tarnwick::config
