// The link's state from the accesses alone: what each sequence of events shows, the
// line each change of state writes once, and what a full push forgives.
#include "device/LinkState.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarnwick::device {
namespace {

using namespace std::chrono_literals;

const LinkTracker::WallTime kAt = LinkTracker::WallTime{} + 1000h;

LinkTracker NetBoard() {
  LinkTracker t;
  t.setDevice("Net", "tcp://10.0.0.5:1234", false, false, false);
  return t;
}

struct Case {
  const char* name;
  std::function<void(LinkTracker&)> events;
  LinkState state;
};

const Case kCases[] = {
    {"NothingReadYet", [](LinkTracker& t) { t.writeSent(); }, LinkState::Unchecked},
    {"ARead", [](LinkTracker& t) { t.readAnswered(); }, LinkState::Connected},
    {"AFailure", [](LinkTracker& t) { t.readAnswered(), t.accessFailed("refused", kAt); },
     LinkState::NoAnswer},
    // A write has no reply: it proves nothing of a board that stopped answering.
    {"AWriteAfterAFailure", [](LinkTracker& t) { t.accessFailed("refused", kAt), t.writeSent(); },
     LinkState::NoAnswer},
    {"AnsweringAgainAfterAFailure",
     [](LinkTracker& t) { t.accessFailed("refused", kAt), t.readAnswered(); },
     LinkState::NotInStep},
    {"AFullPushAfterTheFailure",
     [](LinkTracker& t) {
       t.accessFailed("refused", kAt);
       t.beginFullPush(), t.readAnswered(), t.endFullPush();
     },
     LinkState::Connected},
    {"AFullPushThatFailedPartly",
     [](LinkTracker& t) {
       t.beginFullPush(), t.readAnswered(), t.accessFailed("x", kAt), t.readAnswered();
       t.endFullPush();
     },
     LinkState::NotInStep},
    {"AnotherBoardChosen",
     [](LinkTracker& t) {
       t.readAnswered();
       t.setDevice("Other", "tcp://10.0.0.6:1234", false, false, true);
       t.readAnswered();
     },
     LinkState::NotInStep},
    {"TheSameBoardChosenAgain",
     [](LinkTracker& t) {
       t.readAnswered();
       t.setDevice("Net", "tcp://10.0.0.5:1234", false, false, false);
     },
     LinkState::Connected},
    {"Register29DiffersInASwitchBit",
     [](LinkTracker& t) { t.readAnswered(), t.controlRegisterRead(29, 0x80, 0x00); },
     LinkState::NotInStep},
    // The reset strobe, the latch and restart strobes and the board's own bits 6 and 7
    // of register 30 differ by design.
    {"OnlyStrobesAndTheBoardsBitsDiffer",
     [](LinkTracker& t) {
       t.readAnswered();
       t.controlRegisterRead(29, 0x20, 0x00);
       t.controlRegisterRead(30, 0xE2, 0x00);
     },
     LinkState::Connected},
    {"Register30DiffersInBypass",
     [](LinkTracker& t) { t.readAnswered(), t.controlRegisterRead(30, 0x00, 0x04); },
     LinkState::NotInStep},
    {"ADifferenceSeenAgainAsImplied",
     [](LinkTracker& t) {
       t.readAnswered();
       t.controlRegisterRead(30, 0x00, 0x04);
       t.controlRegisterRead(30, 0x04, 0x04);
     },
     LinkState::Connected},
    {"NoComparisonDuringAFullPush",
     [](LinkTracker& t) {
       t.beginFullPush(), t.readAnswered(), t.controlRegisterRead(29, 0xFF, 0x00);
       t.endFullPush();
     },
     LinkState::Connected},
    {"ASimulatedBoard",
     [](LinkTracker& t) {
       t.setDevice("Bench", "sim:", true, false, false);
       t.readAnswered();
     },
     LinkState::Simulated},
    {"AFailingSimulatedBoard",
     [](LinkTracker& t) {
       t.setDevice("Bench", "sim:?fail=open", true, false, false);
       t.accessFailed("injected", kAt);
     },
     LinkState::NoAnswer},
    // Another panel holds the board: nothing this panel did says anything of it.
    {"AHeldBoard",
     [](LinkTracker& t) {
       t.readAnswered(), t.setHeld("Net", "tcp://10.0.0.5:1234", "the panel in /lab (process 7)");
     },
     LinkState::Held},
    {"AHeldBoardThenAnotherChosen",
     [](LinkTracker& t) {
       t.setHeld("Net", "tcp://10.0.0.5:1234", "the panel in /lab (process 7)");
       t.setDevice("Net2", "tcp://10.0.0.6:1234", false, false, true);
       t.readAnswered();
     },
     LinkState::NotInStep},
    {"TheHeldBoardItselfFreeAgain",
     [](LinkTracker& t) {
       t.setHeld("Net", "tcp://10.0.0.5:1234", "the panel in /lab (process 7)");
       t.setDevice("Net", "tcp://10.0.0.5:1234", false, false, false);
     },
     LinkState::Unchecked},
};

class StateTest : public ::testing::TestWithParam<Case> {};

TEST_P(StateTest, FollowsTheAccesses) {
  LinkTracker t = NetBoard();
  GetParam().events(t);
  EXPECT_EQ(t.state(), GetParam().state) << t.view().tooltip;
  EXPECT_EQ(t.view().state, GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(Events, StateTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A change of the operator's that lost an access counts once, however many handlers it
// ran and accesses it lost; the push's own failures are not changes.
TEST(LinkTrackerTest, CountsTheChangesThatDidNotReachTheBoard) {
  LinkTracker t = NetBoard();
  t.readAnswered();
  t.beginChange();
  t.beginChange();  // a scan amplitude commit runs the frequency commit
  t.accessFailed("refused", kAt);
  t.accessFailed("refused", kAt);
  t.endChange();
  t.endChange();
  t.beginChange();
  t.writeSent();
  t.endChange();  // one that went through
  t.beginChange();
  t.accessFailed("refused", kAt);
  t.endChange();
  EXPECT_EQ(t.changesLost(), 2);
  EXPECT_EQ(t.failedAccesses(), 1u);  // since the write went through
  t.beginFullPush();
  t.beginChange();
  t.accessFailed("refused", kAt);
  t.endChange();
  t.readAnswered();
  t.endFullPush();
  EXPECT_EQ(t.changesLost(), 2);  // the push failed: nothing is forgiven
  t.beginFullPush();
  t.readAnswered();
  t.endFullPush();
  EXPECT_EQ(t.changesLost(), 0);
  EXPECT_EQ(t.state(), LinkState::Connected);
}

// One line per change of state, never one per access.
TEST(LinkTrackerTest, WritesOneLinePerChangeOfState) {
  LinkTracker t = NetBoard();
  t.readAnswered();
  EXPECT_EQ(t.takeStateLine(), std::nullopt);  // a healthy start says nothing
  for (int i = 0; i < 50; ++i) {
    t.beginChange();
    t.accessFailed("connection refused", kAt + std::chrono::seconds(i));
    t.endChange();
  }
  const auto down = t.takeStateLine();
  ASSERT_TRUE(down);
  EXPECT_EQ(*down, "Tarnwick: board \"Net\" (tcp://10.0.0.5:1234): no answer since " +
                       clockText(kAt) + ": connection refused");
  t.accessFailed("connection refused", kAt + 1min);
  EXPECT_EQ(t.takeStateLine(), std::nullopt);
  t.readAnswered();
  EXPECT_EQ(t.takeStateLine(),
            "Tarnwick: board \"Net\" answers again; 50 changes did not reach "
            "it: press Reset to send all settings");
  EXPECT_EQ(t.takeStateLine(), std::nullopt);
  t.beginFullPush();
  t.readAnswered();
  t.endFullPush();
  EXPECT_EQ(t.takeStateLine(),
            "Tarnwick: board \"Net\" (tcp://10.0.0.5:1234) is connected and holds every setting "
            "sent");
}

TEST(LinkTrackerTest, TellsWhatIsKnownWhereTheOperatorLooks) {
  LinkTracker t = NetBoard();
  t.readAnswered();
  t.accessFailed("no answer within 1 s", kAt);
  t.accessFailed("no answer within 1 s", kAt + 1s);
  LinkView v = t.view();
  EXPECT_EQ(v.text, "Net: no answer since " + clockText(kAt));
  EXPECT_NE(v.tooltip.find("tcp://10.0.0.5:1234"), std::string::npos) << v.tooltip;
  EXPECT_NE(v.tooltip.find("no answer within 1 s"), std::string::npos) << v.tooltip;
  EXPECT_NE(v.tooltip.find("2 accesses failed"), std::string::npos) << v.tooltip;

  t.readAnswered();
  t.controlRegisterRead(30, 0x00, 0x04);
  v = t.view();
  EXPECT_EQ(v.text, "Net: not in step");
  EXPECT_NE(v.tooltip.find("an access failed"), std::string::npos) << v.tooltip;
  EXPECT_NE(v.tooltip.find("register 30 reads 0x00 where the switches imply 0x04"),
            std::string::npos)
      << v.tooltip;

  LinkTracker none;
  none.setDevice("Simulator", "sim:", true, true, false);
  none.readAnswered();
  EXPECT_EQ(none.view().text, "Simulator: no board configured");
  EXPECT_EQ(none.takeStateLine(),
            "Tarnwick: no board configured: the panel drives the built-in simulated board "
            "\"Simulator\"");
}

}  // namespace
}  // namespace tarnwick::device
