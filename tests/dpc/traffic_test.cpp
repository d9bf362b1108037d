// Every link to the real tarnwick-board carries a full push exactly as the sim board
// journals it, and reads nothing but the control registers 29 and 30.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "boardpeer.h"
#include "peers.h"
#include "platform/dpc/dpcutil.h"
#include "platform/dpc/simboard.h"
#include "support/clock.h"
#include "support/support.h"

namespace {

using tarnwick::testing::accesses;
using tarnwick::testing::BoardProcess;

struct Link {
  const char* name;
  // The board's arguments besides its journal; udpPort: a port free on both loopbacks.
  std::vector<std::string> (*board)(int udpPort);
  // The device's uri, the board running.
  std::string (*uri)(const BoardProcess& board, int udpPort);
};

void PrintTo(const Link& link, std::ostream* out) { *out << link.name; }

const Link kLinks[] = {
    {"Tcp", [](int) { return std::vector<std::string>{}; },
     [](const BoardProcess& board, int) {
       return "tcp://127.0.0.1:" + std::to_string(board.port());
     }},
    {"Udp",
     [](int port) {
       return std::vector<std::string>{
           "--udp", std::to_string(port), "--address", "127.0.0.2", "--base", "0x40"};
     },
     [](const BoardProcess&, int port) {
       return "udp://127.0.0.2:" + std::to_string(port) + "?base=0x40";
     }},
    {"Serial",
     [](int) {
       return std::vector<std::string>{"--serial", "--base", "0x40"};
     },
     [](const BoardProcess& board, int) {
       return "serial:" + board.where() + "?base=0x40&baud=115200";
     }},
};

class TrafficTest : public ::testing::TestWithParam<Link> {
 protected:
  void SetUp() override { tarnwick::dpc::sim::resetBoards(); }
  void TearDown() override { DpcInit(nullptr); }  // lets go of sockets and lines

  std::string dir() const { return sandbox.work().toStdString(); }
  tarnwick::testing::Sandbox sandbox;
};

TEST_P(TrafficTest, AFullPushIsTheSimBoardsAndReadsOnlyTheControlRegisters) {
  const Link& link = GetParam();
  tarnwick::ManualClock clock;  // the strobes' sleeps cost nothing
  tarnwick::ScopedClock installed(clock);
  const int udpPort = tarnwick::testing::freePortOnBoth();
  ASSERT_GT(udpPort, 0);
  const std::string simJournal = dir() + "/sim.journal";
  const std::string boardJournal = dir() + "/board.journal";
  std::vector<std::string> args = link.board(udpPort);
  for (const char* more : {"--reg", "29=0x45", "--reg", "30=0xc0", "--journal"}) {
    args.emplace_back(more);
  }
  args.push_back(boardJournal);
  BoardProcess board(dir(), args);
  ASSERT_TRUE(board.running()) << board.output();
  sandbox.writeTable("[Sim]\nuri=sim:?reg29=0x45&reg30=0xc0&journal=" + simJournal +
                     "\n[Board]\nuri=" + link.uri(board, udpPort) + "\n");
  ASSERT_TRUE(DpcInit(nullptr));
  tarnwick::testing::fullPush("Sim");
  tarnwick::testing::fullPush("Board");
  // Writes get no reply; a read behind them proves that the board has served them all.
  for (const char* name : {"Sim", "Board"}) ASSERT_TRUE(tarnwick::testing::readVia(name, 29).ok);
  board.stop();

  const auto sim = accesses(simJournal);
  const auto taken = accesses(boardJournal);
  ASSERT_GT(sim.size(), 100u);
  EXPECT_EQ(taken, sim);
  for (const auto& line : taken) {
    if (line.starts_with("get ")) {
      EXPECT_TRUE(line.starts_with("get 29 ") || line.starts_with("get 30 ")) << line;
    }
  }
  // The board names what it took.
  const std::string out = board.output();
  for (const char* named :
       {"PIDPiezoP = 16777215", "PIDPiezoSetPoint = -1000", "InputOffset = -32768",
        "ScanOffset = 32767", "InputLowPassCutOffFreq = 500", "ScanDivider = 40", "LockBit = 1",
        "ResetBit = 1"}) {
    EXPECT_NE(out.find(std::string(named) + "\n"), std::string::npos) << named << "\n" << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Links, TrafficTest, ::testing::ValuesIn(kLinks),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
