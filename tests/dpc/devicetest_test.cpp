// The device window's Test without the window: open, wait, read register 30, close,
// and the reason of the step that failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "boardpeer.h"
#include "peers.h"
#include "platform/dpc/library.h"
#include "platform/dpc/simboard.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using tarnwick::testing::closedPort;
using tarnwick::testing::DeadHost;

TEST(ProbeDevice, ReadsRegister30OrSaysWhichStepFailed) {
  tarnwick::dpc::sim::resetBoards();
  struct Case {
    std::string name, uri;
    bool ok;
    std::string text;  // a part of it
  };
  const Case cases[] = {
      {"Good", "sim:?reg30=0x5A", true, "Good: register 30 reads 0x5A (90)"},
      {"NoBoard", "sim:?fail=open", false, "NoBoard: cannot open: a fault its uri asks for"},
      {"NoWait", "sim:?fail=wait", false, "cannot wait"},
      {"NoRead", "sim:?fail=getreg:30", false, "cannot read register 30"},
      {"OtherRead", "sim:?fail=getreg:29&reg30=7", true, "reads 0x07"},
      {"BadUri", "sim:?reg30=x", false, "the uri cannot be used: bad value"},
      {"Closed", "tcp://127.0.0.1:" + std::to_string(closedPort()), false,
       "cannot open: connection refused (127.0.0.1:"},
  };
  for (const Case& c : cases) {
    const auto result = tarnwick::dpc::testDevice(c.name, c.uri);
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_NE(result.text.find(c.text), std::string::npos) << c.name << ": " << result.text;
  }
  // The probe reads the board of that name: the panel's later traffic shares it.
  ASSERT_NE(tarnwick::dpc::sim::findBoard("Good"), nullptr);
  EXPECT_EQ(tarnwick::dpc::sim::findBoard("Good")->journal().size(), 1u);
  EXPECT_EQ(tarnwick::dpc::sim::findBoard("NoBoard"), nullptr) << "a failed open reaches no board";
}

TEST(ProbeDevice, AHostThatNeverAnswersEndsAtTheConnectDeadline) {
  DeadHost host;
  const auto start = std::chrono::steady_clock::now();
  const auto result =
      tarnwick::dpc::testDevice("Gone", "tcp://127.0.0.1:" + std::to_string(host.port()));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.text.find("cannot open"), std::string::npos) << result.text;
  // Ends by the 1 s connect deadline, not by the kernel's minutes of retries.
  EXPECT_LT(took, 2500ms);
}

// Blank settings registers, all 0x00 or all 0xFF, are a board that does not read them
// back, whatever its switches hold; any other byte, or two different ones, is data.
TEST(ReadBack, SettingsReadBackUnlessEverySettingsRegisterIsOneBlankByte) {
  const auto registers = tarnwick::dpc::readBackRegisters();
  ASSERT_EQ(registers.size(), 48u);
  EXPECT_EQ(registers[27], 27);
  EXPECT_EQ(registers[28], 29) << "28 is never read";
  EXPECT_EQ(registers.back(), 48);
  auto filled = [&](std::uint8_t byte) {
    return std::vector<std::uint8_t>(registers.size(), byte);
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> values;
    bool readsBack;
  };
  std::vector<std::uint8_t> switchesOnly = filled(0x00);
  switchesOnly[28] = 0x45;  // register 29
  switchesOnly[29] = 0x06;  // register 30
  std::vector<std::uint8_t> oneSetting = filled(0x00);
  oneSetting[0] = 0x01;
  std::vector<std::uint8_t> lastSetting = filled(0xFF);
  lastSetting.back() = 0xFE;
  const Case cases[] = {
      {"all 0x00", filled(0x00), false},
      {"all 0xFF", filled(0xFF), false},
      {"only the switches set", switchesOnly, false},
      {"one setting", oneSetting, true},
      {"the last setting", lastSetting, true},
      {"all one other byte", filled(0x5A), true},
      {"too few values", std::vector<std::uint8_t>(47, 0x12), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarnwick::dpc::settingsReadBack(c.values), c.readsBack) << c.what;
  }
}

// Against the real board: settings that read back, a blank board, and no board.
TEST(ReadBack, ReadsRegistersZeroToFortyEightOrSaysWhyNot) {
  tarnwick::testing::Sandbox sandbox;
  const std::string dir = sandbox.work().toStdString();
  const std::string journal = dir + "/board.journal";
  tarnwick::testing::BoardProcess data(dir, {"--reg", "5=0x12", "--journal", journal});
  tarnwick::testing::BoardProcess blank(dir, {"--reg", "29=0x45", "--reg", "30=0x04"});
  ASSERT_GT(data.port(), 0);
  ASSERT_GT(blank.port(), 0);
  auto uri = [](int port) { return "tcp://127.0.0.1:" + std::to_string(port) + "?verify=all"; };

  const auto good = tarnwick::dpc::readBackDevice("Data", uri(data.port()));
  EXPECT_TRUE(good.ok);
  EXPECT_TRUE(good.readsBack);
  EXPECT_EQ(good.text, "Data: registers 0 to 48 but 28 read back (verify=all)");
  const auto lines = tarnwick::testing::accesses(journal);
  ASSERT_EQ(lines.size(), 48u);
  EXPECT_EQ(lines[5], "get 5 0x12");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "get 28 0x00"), 0);

  const auto none = tarnwick::dpc::readBackDevice("Blank", uri(blank.port()));
  EXPECT_TRUE(none.ok);
  EXPECT_FALSE(none.readsBack);
  EXPECT_EQ(none.text,
            "Blank: this board's settings registers do not read back; only its switches are "
            "compared");

  const auto gone = tarnwick::dpc::readBackDevice("Gone", uri(closedPort()));
  EXPECT_FALSE(gone.ok);
  EXPECT_TRUE(gone.text.starts_with("Gone: cannot open: connection refused")) << gone.text;
}

}  // namespace
