// The link indicator on its own, over a bare menu bar: an idle check's result is applied
// to the board link it reads, and dropped when the settings name another board by then.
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

class LinkIndicatorTest : public ::testing::TestWithParam<ResultCase> {
 protected:
  ManualClock clock;  // moved by hand to the check's moment
  ScopedClock installed{clock};
  testing::Sandbox sandbox;
};

TEST_P(LinkIndicatorTest, AppliesACheckOnlyToTheBoardItRead) {
  const ResultCase& c = GetParam();
  testing::BoardProcess board(sandbox.work().toStdString(), {"--quiet"});
  ASSERT_GT(board.port(), 0);
  const std::string uri = "tcp://127.0.0.1:" + std::to_string(board.port());
  sandbox.writeTable("default=Net\n\n[Net]\nuri=" + uri + "\n");
  ASSERT_TRUE(DpcInit(nullptr));
  ControllerSettings settings;
  std::strcpy(settings.DeviceName, "Net");
  device::BoardLink link{settings};
  link.tracker.setDevice("Net", uri, false, false, false);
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

}  // namespace
}  // namespace tarnwick::app
