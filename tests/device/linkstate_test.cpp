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

BoardReading Differs(std::uint8_t place, std::string text) {
  BoardReading r;
  r.compared = {place};
  r.differences = {{place, std::move(text)}};
  return r;
}

BoardReading Alike(std::vector<std::uint8_t> places, bool whole = false,
                   bool notReadingBack = false) {
  BoardReading r;
  r.compared = std::move(places);
  r.wholeImage = whole;
  r.notReadingBack = notReadingBack;
  return r;
}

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
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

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
    {"ASettingDiffers",
     [](LinkTracker& t) {
       t.readAnswered(), t.boardCompared(Differs(29, "Lock: the board has it on"));
     },
     LinkState::NotInStep},
    {"ADifferenceComparedAgainAlike",
     [](LinkTracker& t) {
       t.readAnswered();
       t.boardCompared(Differs(0, "PIDPiezoP: the board holds 0, the panel 12"));
       t.boardCompared(Alike({0, 29, 30}));
     },
     LinkState::Connected},
    // A place not compared again keeps what was found there.
    {"ADifferenceElsewhereStays",
     [](LinkTracker& t) {
       t.readAnswered();
       t.boardCompared(Differs(0, "PIDPiezoP: the board holds 0, the panel 12"));
       t.boardCompared(Alike({29, 30}));
     },
     LinkState::NotInStep},
    {"NoComparisonDuringAFullPush",
     [](LinkTracker& t) {
       t.beginFullPush(), t.readAnswered(),
           t.boardCompared(Differs(29, "Lock: the board has it on"));
       t.endFullPush();
     },
     LinkState::Connected},
    {"ABoardThatDoesNotReadBackIsConnected",
     [](LinkTracker& t) {
       t.readAnswered(), t.boardCompared(Alike({0, 3, 29, 30}, true, true));
     },
     LinkState::Connected},
    {"ALinkMadeAnew", [](LinkTracker& t) { t.readAnswered(), t.linkRemade(kAt, true); },
     LinkState::NotInStep},
    {"ALinkMadeAnewProvenByTheWholeImage",
     [](LinkTracker& t) {
       t.readAnswered(), t.linkRemade(kAt, true), t.boardCompared(Alike({0, 29, 30}, true));
     },
     LinkState::Connected},
    {"ALinkMadeAnewNotProvenByPartOfTheImage",
     [](LinkTracker& t) {
       t.readAnswered(), t.linkRemade(kAt, true), t.boardCompared(Alike({0, 29, 30}, false));
     },
     LinkState::NotInStep},
    // Switches alone, or a board that does not read back, prove nothing of the settings.
    {"ALinkMadeAnewWithoutReadback",
     [](LinkTracker& t) {
       t.readAnswered(), t.linkRemade(kAt, false), t.boardCompared(Alike({29, 30}, true));
     },
     LinkState::NotInStep},
    {"ALinkMadeAnewOnABoardThatDoesNotReadBack",
     [](LinkTracker& t) {
       t.readAnswered(), t.linkRemade(kAt, true), t.boardCompared(Alike({0, 29, 30}, true, true));
     },
     LinkState::NotInStep},
    {"ALinkMadeAnewThenAFullPush",
     [](LinkTracker& t) {
       t.readAnswered(), t.linkRemade(kAt, false);
       t.beginFullPush(), t.readAnswered(), t.endFullPush();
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
  t.boardCompared(Differs(30, "BypassAll: the board has it off"));
  v = t.view();
  EXPECT_EQ(v.text, "Net: not in step");
  EXPECT_NE(v.tooltip.find("an access failed"), std::string::npos) << v.tooltip;
  EXPECT_NE(v.tooltip.find("BypassAll: the board has it off"), std::string::npos) << v.tooltip;
  EXPECT_NE(v.tooltip.find("Reset and send all settings"), std::string::npos) << v.tooltip;

  LinkTracker none;
  none.setDevice("Simulator", "sim:", true, true, false);
  none.readAnswered();
  EXPECT_EQ(none.view().text, "Simulator: no board configured");
  EXPECT_EQ(none.takeStateLine(),
            "Tarnwick: no board configured: the panel drives the built-in simulated board "
            "\"Simulator\"");
}

// What the operator reads of each new reason: each difference named, once a line; a link
// made anew with what ends it; a push cut off with how far it got.
TEST(LinkTrackerTest, NamesEachReasonForNotInStep) {
  LinkTracker t = NetBoard();
  t.readAnswered();
  t.boardCompared(Differs(0, "PIDPiezoP: the board holds 0, the panel 12"));
  EXPECT_EQ(t.takeStateLine(),
            "Tarnwick: board \"Net\" may not hold the panel's settings (PIDPiezoP: the board "
            "holds 0, the panel 12): press Reset to send all settings");
  t.boardCompared(Differs(0, "PIDPiezoP: the board holds 0, the panel 12"));
  EXPECT_EQ(t.takeStateLine(), std::nullopt) << "the same reason is told once";
  BoardReading both = Differs(29, "Lock: the board has it off");
  both.compared = {0, 29, 30};
  t.boardCompared(both);
  const auto line = t.takeStateLine();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("(Lock: the board has it off)"), std::string::npos) << *line;

  LinkTracker remade = NetBoard();
  remade.readAnswered();
  remade.linkRemade(kAt, false);
  EXPECT_NE(remade.view().tooltip.find("the link was lost at " + clockText(kAt) +
                                       " and made again; the board may have restarted (its "
                                       "settings are not read back, so only Reset and send all "
                                       "settings ends this)"),
            std::string::npos)
      << remade.view().tooltip;
  remade.boardCompared(Alike({0, 29, 30}, true, true));
  EXPECT_NE(remade.view().tooltip.find("its settings do not read back"), std::string::npos);
  EXPECT_NE(remade.view().tooltip.find(
                "This board's settings registers do not read back; only its switches are "
                "compared."),
            std::string::npos)
      << remade.view().tooltip;

  LinkTracker cut = NetBoard();
  cut.readAnswered();
  cut.beginFullPush();
  for (int step = 0; step < 12; ++step) cut.pushStepDone();
  cut.accessFailed("answers too slowly: 300 ms per read", kAt);
  for (int step = 12; step < kPushSteps; ++step) cut.pushStepDone();
  cut.endFullPush();
  cut.readAnswered();
  EXPECT_EQ(cut.state(), LinkState::NotInStep);
  EXPECT_NE(cut.view().tooltip.find("12 of 29 settings were sent"), std::string::npos)
      << cut.view().tooltip;
  cut.beginFullPush();
  for (int step = 0; step < kPushSteps; ++step) cut.pushStepDone();
  cut.endFullPush();
  EXPECT_EQ(cut.state(), LinkState::Connected) << cut.view().tooltip;
}

}  // namespace
}  // namespace tarnwick::device
