// Register access over the library: every channel opened is closed again, also after a
// failed transfer, so that failures cannot use up the library's channels.
#include <gtest/gtest.h>

#include <string>

#include "device/DeviceAccess.h"
#include "platform/dpc/simboard.h"
#include "support/support.h"

namespace tarnwick::device {
namespace {

struct FailureCase {
  const char* name;
  const char* uri;
  bool write;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ChannelTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override { dpc::sim::resetBoards(); }
  void TearDown() override { dpc::sim::resetBoards(); }
  testing::Sandbox sandbox;
};

// Far more failed accesses than the library has channels; the next access still works.
TEST_P(ChannelTest, AFailedTransferStillClosesItsChannel) {
  const FailureCase& c = GetParam();
  sandbox.useSim("Bench", c.uri);
  DeviceNameBuffer name = {};
  ASSERT_EQ(OpenDefaultDevice(name), 1);
  ASSERT_STREQ(name, "Bench");
  for (int i = 0; i < 3 * kDpcMaxChannels; ++i) {
    std::uint8_t b = 0;
    if (c.write)
      WriteRegister(name, 30, 0x11);
    else
      ReadRegister(name, 30, b);
  }
  WriteRegister(name, 29, 0x5A);
  std::uint8_t b = 0;
  ReadRegister(name, 29, b);
  EXPECT_EQ(b, 0x5A);
}

INSTANTIATE_TEST_SUITE_P(Failures, ChannelTest,
                         ::testing::Values(FailureCase{"GetReg", "sim:?fail=getreg:30", false},
                                           FailureCase{"PutReg", "sim:?fail=putreg:30", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The batch: one channel, opened and waited for, closed again on every outcome; the
// values only when every register was read.
TEST(ReadRegistersTest, ReadsEveryRegisterOrLeavesTheValuesAndClosesItsChannel) {
  dpc::sim::resetBoards();
  testing::Sandbox sandbox;
  sandbox.writeTable(
      "default=Bench\n[Bench]\nuri=sim:?reg3=0x33&reg29=0x29\n"
      "[Flaky]\nuri=sim:?fail=getreg:29\n");
  DeviceNameBuffer name = {};
  ASSERT_EQ(OpenDefaultDevice(name), 1);
  const std::uint8_t addresses[] = {3, 4, 29};
  std::uint8_t values[3] = {};
  ASSERT_TRUE(ReadRegisters("Bench", addresses, values));
  EXPECT_EQ(values[0], 0x33);
  EXPECT_EQ(values[1], 0x00);
  EXPECT_EQ(values[2], 0x29);
  EXPECT_EQ(dpc::sim::findBoard("Bench")->journal().size(), 3u);

  std::uint8_t kept[3] = {7, 7, 7};
  for (int i = 0; i < 3 * kDpcMaxChannels; ++i) {
    ASSERT_FALSE(ReadRegisters("Flaky", addresses, kept));
  }
  EXPECT_EQ(kept[0], 7);
  EXPECT_EQ(kept[2], 7);
  std::uint8_t two[2] = {};
  EXPECT_FALSE(ReadRegisters("Bench", addresses, two)) << "as many values as addresses";
  EXPECT_FALSE(ReadRegisters("Nobody", addresses, values));
  ASSERT_TRUE(ReadRegisters("Bench", addresses, values)) << "no channel was left open";
  dpc::sim::resetBoards();
}

}  // namespace
}  // namespace tarnwick::device
