// The settings catalogue: the bounds of every numeric parameter at both ends (the commit
// accepts the bound and refuses one past it; the bounds are typed here from the register
// widths, not taken from the table under test), the lookups by outside name, and the
// checks that hold the file and the register space together.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "control/Catalogue.h"
#include "control/EditValue.h"

namespace tarnwick::control {
namespace {

// The expected range stands beside a pointer to the catalogue entry, so a wrong bound in the table
// can't also alter the expectation. The 64-bit type lets the test form values one past either end
// without overflow.
struct BoundsCase {
  const char* name;
  const Setting* parameter;
  std::int64_t min;
  std::int64_t max;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// BoundsCase; otherwise a failure prints the parameter as raw bytes.
void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class BoundsTest : public ::testing::TestWithParam<BoundsCase> {};

// Runs once per row of the suite below. For a signed 16-bit row the four probes are -32768 and
// 32767, taken, then -32769 and 32768, refused.
TEST_P(BoundsTest, AcceptsBothBoundsAndRefusesOnePastEach) {
  const BoundsCase& c = GetParam();
  const Setting& p = *c.parameter;
  // The value goes in as decimal text, the way an edit would supply it, and is judged against the
  // entry's own limits. Note the argument order: max comes before min.
  const auto accepted = [&](std::int64_t v) {
    return AcceptedEditValue(std::to_string(v), p.max, p.min).has_value();
  };
  EXPECT_TRUE(accepted(c.min));
  EXPECT_TRUE(accepted(c.max));
  EXPECT_FALSE(accepted(c.min - 1));
  EXPECT_FALSE(accepted(c.max + 1));
  // Acceptance alone would not show a changed number, so the result must also equal the bound
  // itself. An empty optional compares unequal and fails here too.
  EXPECT_EQ(AcceptedEditValue(std::to_string(c.max), p.max, p.min), c.max);
}

// The largest unsigned values of 24 and 16 bits: 2^24 - 1 = 16777215 and 2^16 - 1 = 65535.
constexpr std::int64_t k24 = 16777215;
constexpr std::int64_t k16 = 65535;

// The lambda at the end turns each row's name into part of the test name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Parameters, BoundsTest,
    ::testing::Values(BoundsCase{"PIDPiezoP", &PIDPiezoP, 0, k24},
                      BoundsCase{"PIDPiezoI", &PIDPiezoI, 0, k24},
                      BoundsCase{"PIDPiezoD", &PIDPiezoD, 0, k24},
                      BoundsCase{"PIDPiezoG", &PIDPiezoG, 0, k24},
                      BoundsCase{"PIDPiezoSetPoint", &PIDPiezoSetPoint, -32768, 32767},
                      BoundsCase{"PIDCurrentP", &PIDCurrentP, 0, k24},
                      BoundsCase{"PIDCurrentI", &PIDCurrentI, 0, k24},
                      BoundsCase{"PIDCurrentD", &PIDCurrentD, 0, k24},
                      BoundsCase{"PIDCurrentG", &PIDCurrentG, 0, k24},
                      BoundsCase{"PIDCurrentICutOffFrequency", &PIDCurrentICutOffFrequency, 0, k16},
                      BoundsCase{"InputLowPassCutOffFreq", &InputLowPassCutOffFreq, 0, k24},
                      BoundsCase{"InputHighPassCutOffFreq", &InputHighPassCutOffFreq, 0, k24},
                      BoundsCase{"InputOffset", &InputOffset, -32768, 32767},
                      BoundsCase{"InputGain", &InputGain, 0, k16},
                      BoundsCase{"ScanOffset", &ScanOffset, -32768, 32767},
                      BoundsCase{"ScanAmplitude", &ScanAmplitude, 0, k16},
                      BoundsCase{"ScanFrequency", &ScanFrequency, 0, k24}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tarnwick::control

// --- Lookups by the outside names --------------------------------------------------

namespace tarnwick::control {
namespace {

// One row of the lookup table. At most one of the two member pointers is set, and which one tells
// whether the setting is a number or a flag.
struct SettingLookup {
  const char* name;
  std::int32_t ControllerSettings::*number;  // expected member, or
  std::uint8_t ControllerSettings::*flag;    // expected flag; both null: not found
};

TEST(FindSettingTest, FindsEverySettingByItsRecordNameAndNothingElse) {
  using S = ControllerSettings;
  const SettingLookup cases[] = {
      {"PIDPiezoD", &S::PIDPiezoD, nullptr},
      {"ScanFrequency", &S::ScanFrequency, nullptr},
      {"PIDCurrentReserved", &S::PIDCurrentReserved, nullptr},
      {"TestWaveformIndex", &S::TestWaveformIndex, nullptr},
      {"Locked", nullptr, &S::Locked},
      {"ScanDisabled", nullptr, &S::ScanDisabled},
      // Not settings: other spellings, the controls' names, derived fields, the rest of
      // the record.
      {"pidpiezod", nullptr, nullptr},
      {"PIDPiezoDEdit", nullptr, nullptr},
      {"PIDPiezo", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"ScanStep", nullptr, nullptr},
      {"DeviceName", nullptr, nullptr},
      {"SpareBytes", nullptr, nullptr},
  };
  for (const SettingLookup& c : cases) {
    const Setting* s = findSetting(c.name);
    if (!c.number && !c.flag) {
      EXPECT_EQ(s, nullptr) << c.name;
      continue;
    }
    // ASSERT rather than EXPECT: a null result ends the test here, before the lines below
    // dereference it.
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->name, c.name);
    // Both pointers are compared on each found row, so a number must also have a null flag and a
    // flag a null number.
    EXPECT_EQ(s->setting, c.number) << c.name;
    EXPECT_EQ(s->flag, c.flag) << c.name;
  }
}

// One row of the switch table. Where flag is null, the address, bit and inverted values are
// placeholders that are not compared.
struct SwitchLookup {
  const char* name;
  std::uint8_t ControllerSettings::*flag;  // null: not found
  std::uint8_t address;
  const char* bit;
  bool inverted;
};

TEST(FindSwitchTest, FindsEverySwitchByItsBoxNameWithItsBitAndFlag) {
  using S = ControllerSettings;
  // Inverted marks a box whose sense is opposite to its stored flag: ScanEnable goes with
  // ScanDisabled, while Lock goes with Locked and is not inverted.
  const SwitchLookup cases[] = {
      {"Lock", &S::Locked, 29, "LockBit", false},
      {"ScanEnable", &S::ScanDisabled, 29, "ScanDisableBit", true},
      {"PIDCurrentICutOffEnable", &S::PIDCurrentICutOffDisabled, 30, "PIDCurrentICutOffDisableBit",
       true},
      {"BypassAll", &S::BypassAll, 30, "BypassAllBit", false},
      {"TestWaveformEnable", &S::TestWaveformEnabled, 29, "TestWaveformBit", false},
      {"LockCheckBox", nullptr, 0, "", false},
      {"Locked", nullptr, 0, "", false},
      {"lock", nullptr, 0, "", false},
      {"ScanRestart", nullptr, 0, "", false},
      {"", nullptr, 0, "", false},
  };
  for (const SwitchLookup& c : cases) {
    const Switch* s = findSwitch(c.name);
    if (!c.flag) {
      EXPECT_EQ(s, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->flag, c.flag) << c.name;
    EXPECT_EQ(s->address, c.address) << c.name;
    EXPECT_EQ(bitName(*s), c.bit) << c.name;
    EXPECT_EQ(s->inverted, c.inverted) << c.name;
    // Goes from the switch back to its settings entry, which must refer to the same flag member.
    EXPECT_EQ(flagSetting(*s).flag, c.flag) << c.name;
  }
}

// --- The checks behind the catalogue's static_asserts, on broken copies ----------------

template <std::size_t N>
std::array<Setting, N> copyOf(const Setting (&rows)[N]) {
  // The copy can be altered by a test while the catalogue's own table stays as it is. N is deduced
  // from the table, so added rows are copied without a change here.
  std::array<Setting, N> out{};
  std::copy(std::begin(rows), std::end(rows), out.begin());
  return out;
}

// Position of a setting within kSettings, by pointer subtraction. The name must be one findSetting
// knows, since a null result has no meaningful distance from the table.
std::size_t indexOf(std::string_view name) {
  return static_cast<std::size_t>(findSetting(name) - kSettings);
}

// The intact tables must pass first, so that each later refusal is due to the one change made.
// Every broken case starts from a fresh copy, and faults don't add up.
TEST(CatalogueCheckTest, TheFileCheckFindsGapsOverlapsAndBytesPastTheEnd) {
  auto settings = copyOf(kSettings);
  std::array<SpareRun, std::size(kSpareRuns)> spares{};
  std::copy(std::begin(kSpareRuns), std::end(kSpareRuns), spares.begin());
  EXPECT_TRUE(catalogue::TilesTheFile(settings, spares));

  auto gap = spares;
  // Spare runs are picked by position, here and for run 6 below, so reordering kSpareRuns changes
  // which bytes these cases disturb.
  gap[0].count = 2;  // byte 23 belongs to no one
  EXPECT_FALSE(catalogue::TilesTheFile(settings, gap));

  auto overlap = settings;
  // The field keeps its size and only moves, so the total of bytes is unchanged; a check that
  // merely added up sizes would miss this.
  overlap[indexOf("PIDPiezoI")].fileOffset = 2;  // inside PIDPiezoP
  EXPECT_FALSE(catalogue::TilesTheFile(overlap, spares));

  auto twice = settings;
  twice[indexOf("BypassAll")].fileOffset = 96;  // Locked's byte; 105 left over
  EXPECT_FALSE(catalogue::TilesTheFile(twice, spares));

  auto past = spares;
  past[6].count = 4;  // the last run reaches into TestWaveformIndex and beyond 107
  EXPECT_FALSE(catalogue::TilesTheFile(settings, past));
}

TEST(CatalogueCheckTest, TheRegisterCheckFindsOverlapsHolesAnd28) {
  const auto settings = copyOf(kSettings);
  const auto derived = copyOf(kDerivedFields);
  // The size is written out, and std::copy does not check its destination, so it has to match the
  // number of rows in kControlRegisters.
  std::array<ControlRegister, 2> controls{};
  std::copy(std::begin(kControlRegisters), std::end(kControlRegisters), controls.begin());
  EXPECT_TRUE(catalogue::CoversTheRegisters(settings, derived, controls));

  auto onto28 = settings;
  // A field is given as first register and count, so {27, 2} takes 27 and 28.
  onto28[indexOf("PIDCurrentICutOffFrequency")].field = {27, 2};  // 27, 28; 26 left free
  EXPECT_FALSE(catalogue::CoversTheRegisters(onto28, derived, controls));

  auto overlap = settings;
  overlap[indexOf("PIDPiezoI")].field = {2, 3};  // 2 twice, 5 no one's
  EXPECT_FALSE(catalogue::CoversTheRegisters(overlap, derived, controls));

  auto past48 = derived;
  // Takes registers 47, 48 and 49, running past the end of the register space. The derived field
  // is chosen by position, so the order of kDerivedFields matters here.
  past48[1].field = {47, 3};
  EXPECT_FALSE(catalogue::CoversTheRegisters(settings, past48, controls));

  auto oneControl = controls;
  oneControl[1] = oneControl[0];  // 29 twice, 30 no one's
  EXPECT_FALSE(catalogue::CoversTheRegisters(settings, derived, oneControl));
}

}  // namespace
}  // namespace tarnwick::control
