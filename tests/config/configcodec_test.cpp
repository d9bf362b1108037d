// The 107-byte image: its exact layout, the overlay of short files, and the bytes that
// mean nothing but must survive.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <vector>

#include "config/ConfigCodec.h"

namespace tarnwick::config {
namespace {

// Checks EncodeConfig and DecodeConfig against each other and against fixed bytes. Encoding turns
// the settings into a whole image. Decoding lays bytes over settings that already hold values, so
// what the struct held before the call matters. Most cases therefore start from Defaults(), decode
// a numbered byte pattern and encode again to see which bytes moved.
ControllerSettings Defaults() {
  ControllerSettings s;
  SetDefaults(s);
  return s;
}

// Bytes that differ in every position, so a misplaced field shows.
std::vector<std::uint8_t> Distinct(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  // Byte i holds 0x80 + i, so byte 40 is 0xA8 and the last of 107 is 0xEA. Values repeat only from
  // 256 bytes on.
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0x80});
  return bytes;
}

TEST(ConfigCodec, DefaultsEncodeToTheFirstRunFile) {
  const ConfigImage expected = {
      0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x64, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0xF4, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x01, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0xFF, 0x7F, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(EncodeConfig(Defaults()), expected);
}

TEST(ConfigCodec, FieldsSitAtTheirOffsetsLittleEndian) {
  ControllerSettings s;
  s.PIDPiezoSetPoint = -2;            // 16
  s.PIDCurrentReserved = 0x11223344;  // 40
  s.PIDCurrentPolarityInverted = 7;   // 53
  s.TestWaveformIndex = 0x0A0B0C0D;   // 101, not aligned
  s.ScanSetPoint = 9;                 // 106
  const ConfigImage image = EncodeConfig(s);
  // -2 is 0xFFFFFFFE, so its lowest byte, 0xFE, comes first.
  EXPECT_EQ(std::vector<int>(image.begin() + 16, image.begin() + 20),
            (std::vector<int>{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(std::vector<int>(image.begin() + 40, image.begin() + 44),
            (std::vector<int>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(image[53], 7);
  EXPECT_EQ(std::vector<int>(image.begin() + 101, image.begin() + 105),
            (std::vector<int>{0x0D, 0x0C, 0x0B, 0x0A}));
  EXPECT_EQ(image[106], 9);
}

TEST(ConfigCodec, AFullImageRoundTripsWithSpareBytesAndReserved) {
  const std::vector<std::uint8_t> bytes = Distinct(kConfigImageSize);
  ControllerSettings s = Defaults();
  DecodeConfig(bytes, s);
  const ConfigImage image = EncodeConfig(s);
  EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.end()), bytes);
  // Spare bytes 0 and 19 lie 79 bytes apart in the image, so they are scattered between fields and
  // not one run.
  EXPECT_EQ(s.SpareBytes[0], bytes[21]);
  EXPECT_EQ(s.SpareBytes[19], bytes[100]);
  EXPECT_EQ(s.PIDCurrentReserved, static_cast<std::int32_t>(0xABAAA9A8));
}

class ConfigOverlay : public ::testing::TestWithParam<std::size_t> {};

// A file of N bytes replaces exactly the first min(N, 107) bytes of the image.
TEST_P(ConfigOverlay, ReplacesOnlyThePrefixTheFileHas) {
  const std::size_t n = GetParam();
  const std::vector<std::uint8_t> file = Distinct(n);
  ControllerSettings s = Defaults();
  const ConfigImage before = EncodeConfig(s);
  DecodeConfig(file, s);
  const ConfigImage after = EncodeConfig(s);
  for (std::size_t i = 0; i < kConfigImageSize; ++i)
    EXPECT_EQ(after[i], i < n ? file[i] : before[i]) << "byte " << i;
}

// 30 ends inside a field, 101 just before TestWaveformIndex and 106 just before ScanSetPoint; 0
// must change nothing, and the bytes of 200 past 107 must be ignored.
INSTANTIATE_TEST_SUITE_P(Sizes, ConfigOverlay, ::testing::Values(0, 1, 30, 101, 106, 107, 200));

TEST(ConfigCodec, AFieldCutShortKeepsItsHighOrderBytes) {
  ControllerSettings s = Defaults();
  s.PIDCurrentI = 0x12345678;
  // Bytes 28 and 29 are 0x9C and 0x9D, so 0x5678 becomes 0x9D9C while 0x1234 stays. PIDCurrentP,
  // at 24 to 27, is replaced whole.
  DecodeConfig(Distinct(30), s);  // bytes 28 and 29 are PIDCurrentI's low half
  EXPECT_EQ(s.PIDCurrentP, static_cast<std::int32_t>(0x9B9A9998));
  EXPECT_EQ(s.PIDCurrentI, 0x12349D9C);
  EXPECT_EQ(s.PIDCurrentD, 1);
}

TEST(ConfigCodec, LeavesWhatIsNotInTheFileAlone) {
  ControllerSettings s = Defaults();
  std::snprintf(s.DeviceName, sizeof s.DeviceName, "%s", "Bench");
  s.WorkingDirectory = "/lab";
  s.DefaultConfigPath = "/lab/default.cfg";
  ControllerSettings expected = s;
  // Decoding a struct's own image must be a no-op, also for the name and paths, which the image
  // does not carry.
  DecodeConfig(EncodeConfig(s), s);
  EXPECT_EQ(s, expected);
}

}  // namespace
}  // namespace tarnwick::config
