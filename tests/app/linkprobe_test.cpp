// The idle check's reader on its own thread: it hands back what it read with the number
// and the device it was given, or why it read nothing, and starts no second read while
// one is in flight. The caller never waits for the board.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <string>

#include "app/LinkProbe.h"
#include "dpc/boardpeer.h"
#include "platform/dpc/dpcutil.h"
#include "platform/dpc/simboard.h"
#include "support/support.h"

namespace tarnwick::app {
namespace {

class LinkProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { dpc::sim::resetBoards(); }
  void TearDown() override { dpc::sim::resetBoards(); }
  void Use(const std::string& uri) {
    sandbox.useSim("Bench", uri);
    ASSERT_TRUE(DpcInit(nullptr));
  }
  // The one result the reader sends back.
  QList<QVariant> Result(QSignalSpy& spy) {
    EXPECT_TRUE(spy.count() > 0 || spy.wait(5000));
    EXPECT_EQ(spy.count(), 1);
    return spy.isEmpty() ? QList<QVariant>() : spy.takeFirst();
  }

  testing::Sandbox sandbox;
  LinkProbe probe;
};

TEST_F(LinkProbeTest, HandsBackTheBytesReadWithItsNumberAndDevice) {
  Use("sim:?reg29=0x45&reg30=0xc0&reg3=0x33");
  QSignalSpy spy(&probe, &LinkProbe::finished);
  probe.start("Bench", QByteArray("\x03\x1d\x1e", 3), 7);
  const auto result = Result(spy);
  ASSERT_EQ(result.size(), 6);
  EXPECT_EQ(result[0].toString(), "Bench");
  EXPECT_EQ(result[1].toULongLong(), 7u);
  EXPECT_TRUE(result[2].toBool());
  EXPECT_EQ(result[3].toByteArray(), QByteArray("\x03\x1d\x1e", 3));
  EXPECT_EQ(result[4].toByteArray(), QByteArray("\x33\x45\xc0", 3));
  EXPECT_EQ(result[5].toString(), "");
  EXPECT_FALSE(probe.busy());
}

TEST_F(LinkProbeTest, AFailedReadGivesNoBytesAndTheLibrarysReason) {
  Use("sim:?fail=getreg:30");
  QSignalSpy spy(&probe, &LinkProbe::finished);
  probe.start("Bench", QByteArray("\x1d\x1e", 2), 9);
  const auto result = Result(spy);
  ASSERT_EQ(result.size(), 6);
  EXPECT_FALSE(result[2].toBool());
  EXPECT_TRUE(result[4].toByteArray().isEmpty());
  EXPECT_EQ(result[5].toString().toStdString(), device::FailureReason("Bench"));
  EXPECT_FALSE(result[5].toString().isEmpty());
  EXPECT_FALSE(probe.busy());
}

// A board that holds its reply: start returns at once, busy the while; a second start
// is ignored, so only the first one's result comes back.
TEST_F(LinkProbeTest, OneReadAtATimeAndTheCallerDoesNotWait) {
  testing::BoardProcess board(sandbox.work().toStdString(), {"--quiet", "--delay", "300"});
  ASSERT_GT(board.port(), 0);
  Use("tcp://127.0.0.1:" + std::to_string(board.port()));
  QSignalSpy spy(&probe, &LinkProbe::finished);
  probe.start("Bench", QByteArray("\x1e", 1), 1);
  EXPECT_TRUE(probe.busy());
  probe.start("Bench", QByteArray("\x1d", 1), 2);
  EXPECT_EQ(spy.count(), 0) << "the reply is held at the board";
  const auto result = Result(spy);
  ASSERT_EQ(result.size(), 6);
  EXPECT_EQ(result[1].toULongLong(), 1u);
  EXPECT_TRUE(result[2].toBool()) << result[5].toString().toStdString();
  EXPECT_FALSE(probe.busy());
  // Reads are served in turn: had the second been taken, its result would come first.
  probe.start("Bench", QByteArray("\x1d", 1), 3);
  EXPECT_EQ(Result(spy).value(1).toULongLong(), 3u);
}

}  // namespace
}  // namespace tarnwick::app
