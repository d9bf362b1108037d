// The text-to-integer conversion: what converts, what is refused, and the text back.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/vcl/core/exception.h"
#include "platform/vcl/core/strtoint.h"

namespace tarnwick {
namespace {

using namespace std::string_view_literals;

// Runs a table of texts through both forms of parseInt32 and through StrToInt, and checks that
// they agree on the value or on the refusal. A case without a value expects nullopt from
// parseInt32 and a ConvertError that quotes the text from StrToInt. A separate test checks the
// text IntToStr writes, up to both ends of the 32-bit range.
struct ParseCase {
  const char* name;
  std::string_view text;
  std::optional<std::int32_t> value;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, BothTextTypesAndStrToIntAgree) {
  const ParseCase& c = GetParam();
  // Passing the size keeps the NUL of embedded_nul, which a length found by strlen would cut to a
  // valid "1". The lone byte of high_byte is not valid UTF-8, so the QString holds a replacement
  // character there and must be refused too.
  const QString qtext = QString::fromUtf8(c.text.data(), static_cast<qsizetype>(c.text.size()));
  EXPECT_EQ(parseInt32(c.text), c.value);
  EXPECT_EQ(parseInt32(qtext), c.value);
  if (c.value) {
    EXPECT_EQ(StrToInt(qtext), *c.value);
  } else {
    try {
      StrToInt(qtext);
      ADD_FAILURE() << "no ConvertError";
    } catch (const ConvertError& e) {
      EXPECT_EQ(e.Message(), "\"" + qtext + "\" is not a valid integer value");
    }
  }
}

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Each case name becomes part of a test name, so it must be unique and hold just letters, digits
// and underscores. The value of huge is ten times 2^64, so a 64-bit sum that wrapped would end at
// 0 and look in range.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(
        ParseCase{"zero", "0", 0}, ParseCase{"minus_zero", "-0", 0},
        ParseCase{"plain", "1234", 1234}, ParseCase{"negative", "-120", -120},
        ParseCase{"leading_zeros", "0012", 12}, ParseCase{"negative_leading_zeros", "-007", -7},
        ParseCase{"max", "2147483647", kMax}, ParseCase{"min", "-2147483648", kMin},
        ParseCase{"max_after_many_zeros", "000000000000000000002147483647", kMax},
        ParseCase{"max_plus_1", "2147483648", std::nullopt},
        ParseCase{"min_minus_1", "-2147483649", std::nullopt},
        ParseCase{"eleven_digits", "99999999999", std::nullopt},
        ParseCase{"huge", "184467440737095516160", std::nullopt},
        ParseCase{"empty", "", std::nullopt}, ParseCase{"minus_only", "-", std::nullopt},
        ParseCase{"plus_sign", "+1", std::nullopt}, ParseCase{"double_minus", "--1", std::nullopt},
        ParseCase{"trailing_minus", "1-", std::nullopt},
        ParseCase{"leading_blank", " 1", std::nullopt},
        ParseCase{"trailing_blank", "1 ", std::nullopt},
        ParseCase{"trailing_junk", "12abc", std::nullopt},
        ParseCase{"fraction", "1.5", std::nullopt}, ParseCase{"hex", "0x10", std::nullopt},
        ParseCase{"grouping", "1,000", std::nullopt},
        ParseCase{"embedded_nul", "1\0"sv, std::nullopt},
        ParseCase{"fullwidth_digits", "\xEF\xBC\x91\xEF\xBC\x92", std::nullopt},
        ParseCase{"high_byte", "1\xB2", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(IntToStrTest, WritesCanonicalText) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-1), "-1");
  EXPECT_EQ(IntToStr(16777215), "16777215");
  EXPECT_EQ(IntToStr(kMax), "2147483647");
  EXPECT_EQ(IntToStr(kMin), "-2147483648");
  // The round trip does not restore leading zeros: "-0012" parses to -12 and is written as "-12".
  EXPECT_EQ(IntToStr(StrToInt("-0012")), "-12");
}

}  // namespace
}  // namespace tarnwick
