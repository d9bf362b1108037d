// The idle check's comparison of what the board holds with what the panel sent, and the
// registers each check reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "control/Readback.h"

namespace tarnwick::control {
namespace {

using Bytes = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

BoardImage ImageOf(const Bytes& bytes) {
  BoardImage image{};
  for (const auto& [a, v] : bytes) image[a] = v;
  return image;
}

struct CompareCase {
  const char* name;
  Bytes sent;  // the image
  Bytes held;  // what the board read back, ascending
  std::vector<std::string> differences;
  bool notReadingBack = false;
  bool knownToReadBack = false;
};
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

// The image and the bytes read: the defaults' register 29 (0x1B) and 30 (0x00), and a
// few data fields.
const CompareCase kCases[] = {
    {"Alike",
     {{0, 0}, {1, 0}, {2, 12}, {29, 0x1B}, {30, 0}},
     {{0, 0}, {1, 0}, {2, 12}, {29, 0x1B}, {30, 0}},
     {}},
    {"DataField",
     {{0, 0}, {1, 0}, {2, 12}},
     {{0, 0}, {1, 0}, {2, 0}},
     {"PIDPiezoP: the board holds 0, the panel 12"}},
    {"SignedField",
     {{37, 0xFF}, {38, 0x9C}},
     {{37, 0}, {38, 0}},
     {"InputOffset: the board holds 0, the panel -100"}},
    {"DerivedField",
     {{41, 0}, {42, 1}},
     {{41, 0}, {42, 9}},
     {"ScanStep: the board holds 9, the panel 1"}},
    // A field read in part: the bytes not read are the image's.
    {"PartOfAField",
     {{23, 0}, {24, 0}, {25, 0xFA}},
     {{24, 1}},
     {"PIDCurrentG: the board holds 506, the panel 250"}},
    {"DirectSwitch", {{29, 0x80}}, {{29, 0x00}}, {"Lock: the board has it off"}},
    {"InvertedSwitch", {{29, 0x00}}, {{29, 0x04}}, {"PIDPiezoEnable: the board has it off"}},
    {"SwitchesOfBothRegisters",
     {{29, 0x1B}, {30, 0x00}},
     {{29, 0x9B}, {30, 0x04}},
     {"Lock: the board has it on", "BypassAll: the board has it on"}},
    // Strobes and bits no switch owns differ by design.
    {"StrobesAndSpareBits", {{29, 0x1B}, {30, 0x00}}, {{29, 0x3B}, {30, 0xE2}}, {}},
    {"NothingSentNothingCompared", {{2, 5}}, {{0, 7}, {1, 7}, {2, 5}, {29, 0x80}}, {}},
    {"DifferencesInAddressOrder",
     {{0, 0}, {1, 0}, {2, 1}, {29, 0}, {34, 0}, {35, 1}, {36, 0xF4}},
     {{0, 0}, {1, 0}, {2, 2}, {29, 0x80}, {34, 0}, {35, 0}, {36, 0}},
     {"PIDPiezoP: the board holds 2, the panel 1", "Lock: the board has it on",
      "InputHighPassCutOffFreq: the board holds 0, the panel 500"}},
    // Every data register read the same 0x00 or 0xFF against three different bytes sent:
    // the board does not read back; only its switches compare.
    {"ReadsOnlyZeros",
     {{0, 0}, {1, 0}, {2, 1}, {9, 0}, {10, 0}, {11, 0x64}, {29, 0x80}},
     {{0, 0}, {1, 0}, {2, 0}, {9, 0}, {10, 0}, {11, 0}, {29, 0x00}},
     {"Lock: the board has it off"},
     true},
    {"ReadsOnlyOnes",
     {{0, 0}, {1, 0}, {2, 1}, {9, 0}, {10, 0}, {11, 0x64}},
     {{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {9, 0xFF}, {10, 0xFF}, {11, 0xFF}},
     {},
     true},
    // A board that read its settings back before and now reads zeros lost them.
    {"ZerosFromABoardKnownToReadBack",
     {{0, 0}, {1, 0}, {2, 1}, {9, 0}, {10, 0}, {11, 0x64}},
     {{0, 0}, {1, 0}, {2, 0}, {9, 0}, {10, 0}, {11, 0}},
     {"PIDPiezoP: the board holds 0, the panel 1", "PIDPiezoG: the board holds 0, the panel 100"},
     false,
     true},
    // Two different bytes sent are too few to tell a board that lost them.
    {"TwoBytesSentAreADifference",
     {{0, 0}, {1, 0}, {2, 1}},
     {{0, 0}, {1, 0}, {2, 0}},
     {"PIDPiezoP: the board holds 0, the panel 1"}},
    {"OneOtherByteIsADifference",
     {{0, 0}, {1, 0}, {2, 1}, {9, 0}, {10, 0}, {11, 0x64}},
     {{0, 0}, {1, 0}, {2, 0}, {9, 0}, {10, 0}, {11, 0x01}},
     {"PIDPiezoP: the board holds 0, the panel 1", "PIDPiezoG: the board holds 1, the panel 100"}},
    {"ReadsOnlyAnotherByte",
     {{0, 0}, {1, 0}, {2, 1}, {9, 0}, {10, 0}, {11, 0x64}},
     {{0, 7}, {1, 7}, {2, 7}, {9, 7}, {10, 7}, {11, 7}},
     {"PIDPiezoP: the board holds 460551, the panel 1",
      "PIDPiezoG: the board holds 460551, the panel 100"}},
};

class CompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareTest, NamesWhatDiffers) {
  const CompareCase& c = GetParam();
  std::vector<std::uint8_t> addresses, values;
  for (const auto& [a, v] : c.held) {
    addresses.push_back(a);
    values.push_back(v);
  }
  const Comparison got = CompareWithBoard(ImageOf(c.sent), addresses, values, c.knownToReadBack);
  std::vector<std::string> texts;
  for (const Difference& d : got.differences) texts.push_back(d.text);
  EXPECT_EQ(texts, c.differences);
  EXPECT_EQ(got.notReadingBack, c.notReadingBack);
  // Every difference is at a place compared.
  for (const Difference& d : got.differences)
    EXPECT_NE(std::find(got.places.begin(), got.places.end(), d.address), got.places.end())
        << d.text;
}

// A board proves it reads back only where it was sent enough different bytes to tell.
TEST(CompareTest, ABoardReadsBackWhereItWasSentEnoughToTell) {
  const BoardImage three = ImageOf({{0, 0}, {1, 0}, {2, 1}, {11, 0x64}});
  const std::uint8_t addresses[] = {0, 1, 2, 11};
  const std::uint8_t same[] = {0, 0, 1, 0x64};
  const std::uint8_t zeros[] = {0, 0, 0, 0};
  const std::uint8_t other[] = {0, 0, 2, 0x64};
  EXPECT_TRUE(CompareWithBoard(three, addresses, same).readsBack);
  EXPECT_TRUE(CompareWithBoard(three, addresses, other).readsBack);
  EXPECT_FALSE(CompareWithBoard(three, addresses, zeros).readsBack);
  const BoardImage two = ImageOf({{0, 0}, {1, 0}, {2, 1}, {11, 1}});
  EXPECT_FALSE(CompareWithBoard(two, addresses, std::span(same).first(3)).readsBack);
}

TEST(CompareTest, ThePlacesAreTheFieldsAndControlRegistersRead) {
  const std::uint8_t addresses[] = {1, 25, 29, 41, 42};
  const std::uint8_t values[] = {0, 0, 0, 0, 0};
  EXPECT_EQ(CompareWithBoard(BoardImage{}, addresses, values).places,
            (std::vector<std::uint8_t>{0, 23, 29, 41}));
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The whole image as a push leaves it: every register but 28.
BoardImage WholeImage() {
  BoardImage image{};
  for (std::uint8_t a = 0; a <= kLastRegister; ++a)
    if (a != kUntouchedRegister) image[a] = static_cast<std::uint8_t>(a);
  return image;
}

TEST(ReadbackPlanTest, EveryCheckReadsTheControlRegistersAndNever28OrBeyond48) {
  const std::vector<std::uint8_t> data = WrittenDataRegisters(WholeImage());
  EXPECT_EQ(data.size(), 46u);  // 0 to 48 but 28, 29 and 30
  for (std::size_t perCheck : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    std::size_t cursor = 0;
    std::set<std::uint8_t> seen;
    for (int check = 0; check < 50; ++check) {
      const std::vector<std::uint8_t> read = NextCheck(data, perCheck, cursor);
      EXPECT_TRUE(std::is_sorted(read.begin(), read.end()));
      EXPECT_NE(std::find(read.begin(), read.end(), 29), read.end());
      EXPECT_NE(std::find(read.begin(), read.end(), 30), read.end());
      EXPECT_EQ(std::find(read.begin(), read.end(), 28), read.end());
      EXPECT_LE(read.back(), kLastRegister);
      seen.insert(read.begin(), read.end());
    }
    EXPECT_EQ(seen.size(), 48u) << "in turn, every register is read; perCheck " << perCheck;
  }
  std::size_t cursor = 0;
  EXPECT_EQ(NextCheck({}, 0, cursor), (std::vector<std::uint8_t>{29, 30}));
}

// Below 115200 baud a check stays under 5 % of the line's time over the interval, as far
// as one data register a check allows; at and above it, and on any other link, it reads
// the whole image.
TEST(ReadbackPlanTest, ASlowSerialLineIsComparedInTurnWithinItsShare) {
  using namespace std::chrono_literals;
  EXPECT_EQ(DataRegistersPerCheck(std::nullopt, 2000ms), 0u);
  EXPECT_EQ(DataRegistersPerCheck(115200, 2000ms), 0u);
  const std::vector<std::uint8_t> data = WrittenDataRegisters(WholeImage());
  for (long baud : {57600L, 19200L, 9600L, 4800L}) {
    const std::size_t perCheck = DataRegistersPerCheck(baud, 2000ms);
    ASSERT_GT(perCheck, 0u) << baud;
    std::size_t cursor = 0;
    for (int check = 0; check < 10; ++check) {
      const std::size_t bytes = SerialCheckBytes(NextCheck(data, perCheck, cursor));
      EXPECT_LT(bytes * 10 * 20, static_cast<std::size_t>(baud) * 2) << baud;  // < 5 % of 2 s
    }
  }
  EXPECT_EQ(DataRegistersPerCheck(2400, 2000ms), 1u);
  EXPECT_EQ(DataRegistersPerCheck(300, 2000ms), 1u);
}

TEST(ReadbackPlanTest, SerialBytesCountOneCommandPerRun) {
  const std::uint8_t runs[] = {0, 1, 2, 29, 30, 47};
  EXPECT_EQ(SerialCheckBytes(runs), 3u * 6 + 6u * 4);
}

}  // namespace
}  // namespace tarnwick::control
