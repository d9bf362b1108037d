// The link indicator on its own, over a bare menu bar: an idle check's result is applied
// to the board link it reads, and dropped when the settings name another board by then;
// on a slow serial line, only a round of turns read over one link proves the board.
#include <gtest/gtest.h>

#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <ostream>

#include "app/LinkIndicator.h"
#include "dpc/boardpeer.h"
#include "platform/dpc/dpcutil.h"
#include "support/clock.h"
#include "support/support.h"

namespace tarnwick::app {
namespace {

struct ResultCase {
  const char* name;
  bool otherBoardMeanwhile;  // the settings name another board while the read runs
  int checked;               // results the window is told of
  device::LinkState state;
};
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

// A board link as the window makes one, on a clock moved by hand to the check's moment.
class IndicatorFixture {
 protected:
  // The board "Net" at uri: in the device table, and the link's.
  bool UseBoard(const std::string& uri) {
    sandbox.writeTable("default=Net\n\n[Net]\nuri=" + uri + "\n");
    std::strcpy(settings.DeviceName, "Net");
    link.tracker.setDevice("Net", uri, false, false, false);
    return DpcInit(nullptr);
  }

  ManualClock clock;
  ScopedClock installed{clock};
  testing::Sandbox sandbox;
  ControllerSettings settings;
  device::BoardLink link{settings};
};

class LinkIndicatorTest : public IndicatorFixture, public ::testing::TestWithParam<ResultCase> {};
class LinkIndicatorRoundTest : public IndicatorFixture, public ::testing::Test {};

TEST_P(LinkIndicatorTest, AppliesACheckOnlyToTheBoardItRead) {
  const ResultCase& c = GetParam();
  testing::BoardProcess board(sandbox.work().toStdString(), {"--quiet"});
  ASSERT_GT(board.port(), 0);
  ASSERT_TRUE(UseBoard("tcp://127.0.0.1:" + std::to_string(board.port())));
  QMenuBar bar;
  LinkIndicator indicator(nullptr, &bar, link, settings);
  QSignalSpy checked(&indicator, &LinkIndicator::checked);
  indicator.show();
  ASSERT_EQ(link.tracker.state(), device::LinkState::Unchecked);

  clock.advance(LinkIndicator::kIdleCheckInterval);
  indicator.tick();
  ASSERT_TRUE(indicator.probeInFlight());
  if (c.otherBoardMeanwhile) std::strcpy(settings.DeviceName, "Other");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !indicator.probeInFlight(); }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(checked.count(), c.checked);
  EXPECT_EQ(link.tracker.state(), c.state);
}

INSTANTIATE_TEST_SUITE_P(Results, LinkIndicatorTest,
                         ::testing::Values(ResultCase{"OfTheBoardInUse", false, 1,
                                                      device::LinkState::Connected},
                                           ResultCase{"OfABoardGivenUpMeanwhile", true, 0,
                                                      device::LinkState::Unchecked}),
                         [](const auto& row) { return std::string(row.param.name); });

// At 2400 baud a check reads one data register beside the switches, so the three written
// here take a round of three turns. A link made anew at the second turn may reach a
// board restarted since the first: the round ends unproven, and the next whole round,
// read over the new link, proves the board.
TEST_F(LinkIndicatorRoundTest, ATurnOverALinkMadeAnewBeginsTheRoundAgain) {
  testing::BoardProcess board(sandbox.work().toStdString(),
                              {"--quiet", "--serial", "--baud", "2400"});
  ASSERT_TRUE(board.running()) << board.output();
  ASSERT_TRUE(UseBoard("serial:" + board.where() + "?baud=2400&verify=all"));
  std::uint64_t remade = 0;  // the links made anew, as the device library would count them
  link.renewal = [&remade] { return device::BoardLink::Renewal{remade, std::nullopt}; };
  link.provable = [] { return true; };
  std::vector<std::uint8_t> turns;  // the data register each turn read
  link.compare = [&turns](std::span<const std::uint8_t> addresses, std::span<const std::uint8_t>) {
    device::BoardReading alike;
    alike.compared.assign(addresses.begin(), addresses.end());
    alike.readsBack = true;
    for (const std::uint8_t a : addresses)
      if (a != regs::ControlRegisterA && a != regs::ControlRegisterB) turns.push_back(a);
    return alike;
  };
  for (const std::uint8_t data : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}})
    ASSERT_TRUE(link.write(data, 0x11));
  QMenuBar bar;
  LinkIndicator indicator(nullptr, &bar, link, settings);
  const auto turn = [&] {
    clock.advance(LinkIndicator::kIdleCheckInterval);
    indicator.tick();
    ASSERT_TRUE(indicator.probeInFlight());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !indicator.probeInFlight(); }, 5000));
    QCoreApplication::processEvents();
  };

  turn();
  ASSERT_EQ(link.tracker.state(), device::LinkState::Connected) << link.tracker.view().tooltip;
  ++remade;
  turn();
  EXPECT_EQ(link.tracker.state(), device::LinkState::NotInStep) << "the link was made anew";
  turn();
  EXPECT_EQ(link.tracker.state(), device::LinkState::NotInStep)
      << "register 1 was read before the link was made anew";
  turn();
  EXPECT_EQ(link.tracker.state(), device::LinkState::NotInStep);
  turn();
  EXPECT_EQ(link.tracker.state(), device::LinkState::Connected) << link.tracker.view().tooltip;
  EXPECT_EQ(turns, (std::vector<std::uint8_t>{1, 2, 1, 2, 3}));
}

}  // namespace
}  // namespace tarnwick::app
