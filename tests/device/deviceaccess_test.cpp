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

}  // namespace
}  // namespace tarnwick::device
