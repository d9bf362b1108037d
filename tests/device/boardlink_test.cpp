// The window's board link over sim boards: the byte a read-modify-write starts from when
// a read fails, the image of what was sent, what a strobe puts on the wire, and an idle
// read that a newer access overtook.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "device/BoardLink.h"
#include "device/DeviceAccess.h"
#include "platform/dpc/dpcutil.h"
#include "platform/dpc/simboard.h"
#include "support/clock.h"
#include "support/support.h"

namespace tarnwick::device {
namespace {

// The sim board's journal without its times: "put 30 0x40".
std::vector<std::string> Journal(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

class BoardLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { dpc::sim::resetBoards(); }
  void TearDown() override { dpc::sim::resetBoards(); }
  void Use(const std::string& uri) {
    sandbox.useSim("Bench", uri);
    ASSERT_TRUE(DpcInit(nullptr));
  }
  std::string JournalPath() const { return sandbox.work().toStdString() + "/board.journal"; }

  ManualClock clock;  // a strobe's waits cost nothing
  ScopedClock installed{clock};
  testing::Sandbox sandbox;
  BoardLink link{"Bench"};
};

struct StartCase {
  const char* name;
  const char* uri;
  int written;  // written to 29 first, -1: nothing
  bool inFullPush;
  std::uint8_t start;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartByteTest : public BoardLinkTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartByteTest, IsTheByteReadOrTheBestGuess) {
  const StartCase& c = GetParam();
  Use(c.uri);
  // Flags that imply 0x07 on 29: the two input filters and the piezo PID disabled.
  ControllerSettings settings;
  std::strcpy(settings.DeviceName, "Bench");
  settings.InputLowPassDisabled = settings.InputHighPassDisabled = settings.PIDPiezoDisabled = 1;
  BoardLink guessing{settings};
  if (c.written >= 0) guessing.write(regs::ControlRegisterA, static_cast<std::uint8_t>(c.written));
  if (c.inFullPush) guessing.tracker.beginFullPush();
  EXPECT_EQ(guessing.readForChange(regs::ControlRegisterA), c.start);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, StartByteTest,
    ::testing::Values(StartCase{"Answered", "sim:?reg29=0x45", -1, false, 0x45},
                      StartCase{"AnsweredOverWhatWasWritten", "sim:?reg29=0x45", -1, true, 0x45},
                      StartCase{"FailedAfterAWrite", "sim:?fail=getreg:29", 0x12, false, 0x12},
                      StartCase{"FailedAfterAWriteInAPush", "sim:?fail=getreg:29", 0x12, true,
                                0x12},
                      StartCase{"FailedBeforeAnyByte", "sim:?fail=getreg:29", -1, false, 0x07},
                      StartCase{"FailedBeforeAnyByteInAPush", "sim:?fail=getreg:29", -1, true, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// A strobe sets its bit on the byte read and clears it again; the other bits go out as
// they were read, and the latch strobes register 30.
TEST_F(BoardLinkTest, AStrobeSetsAndClearsOnlyItsBitOnTheByteRead) {
  Use("sim:?reg29=0x45&reg30=0xc0&journal=" + JournalPath());
  link.pulse(regs::ControlRegisterA, regs::ResetBit, false);
  link.writeField({8, 2}, 0x1234);
  link.latch();
  dpc::sim::resetBoards();  // the journal is whole
  EXPECT_EQ(Journal(JournalPath()),
            (std::vector<std::string>{"get 29 0x45", "put 29 0x65", "put 29 0x45", "put 8 0x12",
                                      "put 9 0x34", "get 30 0xc0", "put 30 0xc2", "put 30 0xc0"}));
  EXPECT_EQ(link.tracker.state(), LinkState::Connected);
}

// The image keeps what was last sent: every bit of a data register, only the owned bits
// of 29 and 30; a failed write changes nothing and says why; another board forgets it.
TEST_F(BoardLinkTest, TheImageKeepsWhatWasSentAndAFailedWriteSaysWhy) {
  Use("sim:?fail=putreg:12");
  link.ownedBits29 = 0x0F;
  ASSERT_TRUE(link.write(regs::ControlRegisterA, 0xFF));
  ASSERT_TRUE(link.write(5, 0xAB));
  EXPECT_EQ(link.image()[regs::ControlRegisterA], 0x0F);
  EXPECT_EQ(link.image()[5], 0xAB);

  EXPECT_FALSE(link.write(12, 0x01));
  EXPECT_FALSE(link.image()[12].has_value());
  EXPECT_EQ(link.tracker.state(), LinkState::NoAnswer);
  EXPECT_NE(link.tracker.view().tooltip.find(FailureReason("Bench")), std::string::npos)
      << link.tracker.view().tooltip;

  link.forgetBoard();
  EXPECT_FALSE(link.image()[5].has_value());
}

// An idle read's answer counts only when no access started after it began.
TEST_F(BoardLinkTest, AnIdleReadOvertakenByAnAccessIsDropped) {
  Use("sim:?reg29=0x45");
  int compared = 0;
  link.compare = [&](std::span<const std::uint8_t>, std::span<const std::uint8_t>) {
    ++compared;
    return BoardReading{};
  };
  const std::uint8_t addresses[] = {regs::ControlRegisterA};
  const std::uint8_t values[] = {0x45};

  const std::uint64_t overtaken = link.beginIdleRead();
  std::uint8_t b = 0;
  ASSERT_TRUE(link.read(regs::ControlRegisterB, b));
  const int byTheRead = compared;
  EXPECT_FALSE(link.idleRead(overtaken, false, addresses, values, "no answer", false));
  EXPECT_EQ(compared, byTheRead);
  EXPECT_EQ(link.tracker.state(), LinkState::Connected) << "its failure is not the link's";

  const std::uint64_t current = link.beginIdleRead();
  EXPECT_TRUE(link.idleRead(current, true, addresses, values, "", false));
  EXPECT_EQ(compared, byTheRead + 1);

  const std::uint64_t unanswered = link.beginIdleRead();
  EXPECT_FALSE(link.idleRead(unanswered, false, addresses, values, "it went away", false));
  EXPECT_EQ(link.tracker.state(), LinkState::NoAnswer);
  EXPECT_NE(link.tracker.view().tooltip.find("it went away"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::device
