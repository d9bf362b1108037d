// The link's state from the accesses alone: what each sequence of events shows, the
// line each change of state writes once, and what a full push forgives.
#include "device/LinkState.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick::device {
namespace {

using namespace std::chrono_literals;

// A fixed time, 1000 hours after the clock's epoch, so no test depends on when it runs. Expected
// texts pass the same value through clockText instead of spelling the time out, so they hold
// however it is formatted.
const LinkTracker::WallTime kAt = LinkTracker::WallTime{} + 1000h;

// A reading of one place that does not match. The place goes into both lists: compared says it was
// looked at, differences what was found there. The other flags keep their defaults.
BoardReading Differs(std::uint8_t place, std::string text) {
  BoardReading r;
  r.compared = {place};
  r.differences = {{place, std::move(text)}};
  return r;
}

// A reading without differences, so the places given count as matching. The whole flag is the
// caller's claim and is not worked out from the list: the rows below pass {0, 29, 30} once with
// true and once with false, and expect different states.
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
  // The three flags are false for an ordinary board. Rows below set the first to get Simulated,
  // the first two to get the "no board configured" text, and the last where a different board is
  // chosen, which then starts out of step.
  t.setDevice("Net", "tcp://10.0.0.5:1234", false, false, false);
  return t;
}

// One row: the events run on a new NetBoard() tracker, then the state is compared. The name
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct Case {
  const char* name;
  std::function<void(LinkTracker&)> events;
  LinkState state;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Several events in one statement are joined by the comma operator, which runs them strictly left
// to right. The order matters: a failure followed by an answer gives NotInStep, an answer followed
// by a failure gives NoAnswer.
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
       // The failure lies before the push and nothing fails inside it, so the push makes up for
       // whatever was lost. Without it the same failure and answer end in NotInStep, as in the row
       // above.
       t.beginFullPush(), t.readAnswered(), t.endFullPush();
     },
     LinkState::Connected},
    {"AFullPushThatFailedPartly",
     [](LinkTracker& t) {
       // Here the failure falls between begin and end. The answer after it shows that the board is
       // back, but the push still counts as incomplete, so the doubt outlives endFullPush.
       t.beginFullPush(), t.readAnswered(), t.accessFailed("x", kAt), t.readAnswered();
       t.endFullPush();
     },
     LinkState::NotInStep},
    {"AnotherBoardChosen",
     [](LinkTracker& t) {
       t.readAnswered();
       // The last flag is true because this is a different board. Its answer proves the link and
       // not that it holds the panel's settings.
       t.setDevice("Other", "tcp://10.0.0.6:1234", false, false, true);
       t.readAnswered();
     },
     LinkState::NotInStep},
    {"TheSameBoardChosenAgain",
     [](LinkTracker& t) {
       t.readAnswered();
       // Same name, same uri and a false last flag: the earlier answer still counts, so the state
       // is Connected with no new read.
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
       // Place 0 is compared again and no longer listed as different, which clears what was found
       // there. The next row leaves 0 out of the second reading and stays NotInStep.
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
       // The difference arrives while the push is open and is dropped, not kept for later: the
       // state after endFullPush is Connected, though the same reading outside a push gives
       // NotInStep.
       t.beginFullPush(), t.readAnswered(),
           t.boardCompared(Differs(29, "Lock: the board has it on"));
       t.endFullPush();
     },
     LinkState::Connected},
    {"ABoardThatDoesNotReadBackIsConnected",
     [](LinkTracker& t) {
       // Not reading back is no fault by itself: with no remade link there is no doubt to settle.
       // The same two flags after linkRemade leave the state at NotInStep.
       t.readAnswered(), t.boardCompared(Alike({0, 3, 29, 30}, true, true));
     },
     LinkState::Connected},
    {"ALinkMadeAnew", [](LinkTracker& t) { t.readAnswered(), t.linkRemade(kAt, true); },
     LinkState::NotInStep},
    {"ALinkMadeAnewProvenByTheWholeImage",
     [](LinkTracker& t) {
       // The true given to linkRemade says that the settings are read back, so a comparison can
       // end the doubt. It takes a reading without differences that covers the whole image from a
       // board that reads back; the next three rows each change one of these flags and stay
       // NotInStep.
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
       // With false given to linkRemade no comparison can settle the matter, so a full push
       // without a failure is the way back to Connected.
       t.beginFullPush(), t.readAnswered(), t.endFullPush();
     },
     LinkState::Connected},
    {"ASimulatedBoard",
     [](LinkTracker& t) {
       t.setDevice("Bench", "sim:", true, false, false);
       t.readAnswered();
     },
     LinkState::Simulated},
    // A uri no access can use says so, whatever its accesses found.
    {"AUriThatCannotBeUsed",
     [](LinkTracker& t) {
       t.setDevice("Bad", "foo://x", false, false, false);
       t.setProblem("unknown scheme \"foo\"");
       t.accessFailed("the uri cannot be used", kAt), t.accessSkipped();
     },
     LinkState::NotUsable},
    {"AnotherBoardChosenAfterAnUnusableOne",
     [](LinkTracker& t) {
       t.setDevice("Bad", "foo://x", false, false, false);
       t.setProblem("unknown scheme \"foo\"");
       // The problem belongs to the device chosen before, and setDevice drops it; otherwise the
       // state would stay NotUsable. This is also why setProblem is called after setDevice and not
       // before.
       t.setDevice("Net", "tcp://10.0.0.5:1234", false, false, true);
       t.readAnswered();
     },
     LinkState::NotInStep},
    {"AFailingSimulatedBoard",
     [](LinkTracker& t) {
       t.setDevice("Bench", "sim:?fail=open", true, false, false);
       // Simulated stands in for Connected once the board answers; it does not hide a failed
       // access.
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
       // Choosing the board again ends the hold. Nothing has been read from it yet, so the state
       // is Unchecked and not Connected.
       t.setDevice("Net", "tcp://10.0.0.5:1234", false, false, false);
     },
     LinkState::Unchecked},
};

class StateTest : public ::testing::TestWithParam<Case> {};

TEST_P(StateTest, FollowsTheAccesses) {
  LinkTracker t = NetBoard();
  GetParam().events(t);
  EXPECT_EQ(t.state(), GetParam().state) << t.view().tooltip;
  // The view carries a state of its own, which has to agree with state() or the indicator would
  // show something else than the tracker reports.
  EXPECT_EQ(t.view().state, GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(Events, StateTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A change of the operator's that lost an access counts once, however many handlers it
// ran and accesses it lost, under the name it started with; the push's own failures are
// not changes.
TEST(LinkTrackerTest, CountsAndNamesTheChangesThatDidNotReachTheBoard) {
  LinkTracker t = NetBoard();
  t.readAnswered();
  t.beginChange("ScanAmplitude");
  // Changes nest: this one opens inside ScanAmplitude, so the two failures below belong to the
  // outer change and count as one loss under its name. Each beginChange needs its own endChange.
  t.beginChange("ScanFrequency");  // a scan amplitude commit runs the frequency commit
  t.accessFailed("refused", kAt);
  t.accessFailed("refused", kAt);
  t.endChange();
  t.endChange();
  t.beginChange("PIDPiezoP");
  t.writeSent();
  t.endChange();  // one that went through
  t.beginChange("Lock");
  t.accessFailed("refused", kAt);
  t.endChange();
  t.beginChange("ScanAmplitude");  // named once, counted again
  t.accessFailed("refused", kAt);
  t.endChange();
  // Four accesses failed, but three changes were lost: ScanAmplitude with its nested commit, Lock,
  // and ScanAmplitude again. PIDPiezoP had no failure and is not counted.
  EXPECT_EQ(t.changesLost(), 3);
  // The names are kept without repeats, in the order they were first lost, so the list can be
  // shorter than the count.
  EXPECT_EQ(t.lostChanges(), (std::vector<std::string>{"ScanAmplitude", "Lock"}));
  EXPECT_NE(t.view().tooltip.find("3 changes did not reach the board (ScanAmplitude, Lock)."),
            std::string::npos)
      << t.view().tooltip;
  // Taking the line uses it up, so the next call reports the board's return and not the failure.
  ASSERT_TRUE(t.takeStateLine());  // no answer
  t.readAnswered();
  EXPECT_EQ(t.takeStateLine(),
            "Tarnwick: board \"Net\" answers again; 3 changes did not reach it (ScanAmplitude, "
            "Lock): press Reset to send all settings");
  t.beginFullPush();
  // A change opened during a push is not counted when it fails, so the total below stays at 3 and
  // PIDPiezoG is not added.
  t.beginChange("PIDPiezoG");
  t.accessFailed("refused", kAt);
  t.endChange();
  t.readAnswered();
  t.endFullPush();
  EXPECT_EQ(t.changesLost(), 3);  // the push failed: nothing is forgiven
  t.beginFullPush();
  t.readAnswered();
  t.endFullPush();
  EXPECT_EQ(t.changesLost(), 0);
  EXPECT_TRUE(t.lostChanges().empty());
  EXPECT_EQ(t.state(), LinkState::Connected);

  // A device no access can use loses every change made meanwhile, though none failed.
  t.setDevice("Bad", "foo://x", false, false, false);
  t.setProblem("unknown scheme \"foo\"");
  t.beginChange("PIDPiezoI");
  t.accessSkipped();
  t.endChange();
  EXPECT_EQ(t.lostChanges(), std::vector<std::string>{"PIDPiezoI"});
  // A skipped access marks the change as lost without counting as a failure. Five accesses failed
  // earlier in this test; after the clean push and the change of device none of them is left in
  // this count.
  EXPECT_EQ(t.failedAccesses(), 0u);
}

// The count and the names are separate inputs, because a change lost twice is counted twice and
// named once.
struct LostCase {
  int count;
  std::vector<std::string> names;
  const char* text;
};

TEST(LostChangesTextTest, NamesUpToFiveThenHowManyMore) {
  // The rest is worked out from the names and not from the count: nine changes with seven names
  // give five names and 7 - 5 = 2 more, not 9 - 5 = 4. Exactly five names need no such ending, no
  // names drop the parentheses, and a count of 1 takes the singular.
  const LostCase cases[] = {
      {1, {"PIDPiezoP"}, "1 change did not reach the board (PIDPiezoP)"},
      {2, {}, "2 changes did not reach the board"},
      {5, {"A", "B", "C", "D", "E"}, "5 changes did not reach the board (A, B, C, D, E)"},
      {9,
       {"A", "B", "C", "D", "E", "F", "G"},
       "9 changes did not reach the board (A, B, C, D, E and 2 more)"},
  };
  for (const LostCase& c : cases) EXPECT_EQ(lostChangesText(c.count, c.names, "the board"), c.text);
}

// One line per change of state, never one per access.
TEST(LinkTrackerTest, WritesOneLinePerChangeOfState) {
  LinkTracker t = NetBoard();
  t.readAnswered();
  EXPECT_EQ(t.takeStateLine(), std::nullopt);  // a healthy start says nothing
  // Fifty changes under one name, failing a second apart. The lines expected below show the first
  // failure's time, a count of 50 and the name once.
  for (int i = 0; i < 50; ++i) {
    t.beginChange("PIDPiezoP");
    t.accessFailed("connection refused", kAt + std::chrono::seconds(i));
    t.endChange();
  }
  const auto down = t.takeStateLine();
  ASSERT_TRUE(down);
  EXPECT_EQ(*down, "Tarnwick: board \"Net\" (tcp://10.0.0.5:1234): no answer since " +
                       clockText(kAt) + ": connection refused");
  // This failure belongs to no change: it writes no new line, since the state is still NoAnswer,
  // and the count told below stays at 50.
  t.accessFailed("connection refused", kAt + 1min);
  EXPECT_EQ(t.takeStateLine(), std::nullopt);
  t.readAnswered();
  EXPECT_EQ(t.takeStateLine(),
            "Tarnwick: board \"Net\" answers again; 50 changes did not reach "
            "it (PIDPiezoP): press Reset to send all settings");
  EXPECT_EQ(t.takeStateLine(), std::nullopt);
  t.beginFullPush();
  t.readAnswered();
  t.endFullPush();
  // Going back to Connected is told here, unlike at the start, because a problem was reported
  // before it.
  EXPECT_EQ(t.takeStateLine(),
            "Tarnwick: board \"Net\" (tcp://10.0.0.5:1234) is connected and holds every setting "
            "sent");
}

TEST(LinkTrackerTest, TellsWhatIsKnownWhereTheOperatorLooks) {
  LinkTracker t = NetBoard();
  t.readAnswered();
  t.accessFailed("no answer within 1 s", kAt);
  // A second failure one second later raises the number of failed accesses but leaves the "since"
  // time at the first one.
  t.accessFailed("no answer within 1 s", kAt + 1s);
  LinkView v = t.view();
  EXPECT_EQ(v.text, "Net: no answer since " + clockText(kAt));
  EXPECT_NE(v.tooltip.find("tcp://10.0.0.5:1234"), std::string::npos) << v.tooltip;
  EXPECT_NE(v.tooltip.find("no answer within 1 s"), std::string::npos) << v.tooltip;
  EXPECT_NE(v.tooltip.find("2 accesses failed"), std::string::npos) << v.tooltip;

  t.readAnswered();
  // Two reasons now hold at once, the earlier failure and this difference. The short text names
  // neither; the tooltip has to give both.
  t.boardCompared(Differs(30, "BypassAll: the board has it off"));
  v = t.view();
  EXPECT_EQ(v.text, "Net: not in step");
  EXPECT_NE(v.tooltip.find("an access failed"), std::string::npos) << v.tooltip;
  EXPECT_NE(v.tooltip.find("BypassAll: the board has it off"), std::string::npos) << v.tooltip;
  EXPECT_NE(v.tooltip.find("Reset and send all settings"), std::string::npos) << v.tooltip;

  LinkTracker none;
  // With the second flag set as well, the words are "no board configured" in place of "simulated",
  // and a line is written even though the start was healthy, so the operator learns that no real
  // board is driven.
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
  // Widening the list makes this reading say that place 0 now matches while 29 differs. The old
  // PIDPiezoP reason must go, which is why the search below includes both parentheses: Lock has to
  // be the only reason in the line.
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
  // The link was remade and this reading reports no readback, so the doubt stays even with the
  // whole image compared; only the words for the reason change.
  remade.boardCompared(Alike({0, 29, 30}, true, true));
  EXPECT_NE(remade.view().tooltip.find("its settings do not read back"), std::string::npos);
  EXPECT_NE(remade.view().tooltip.find(
                "This board's settings registers do not read back; only its switches are "
                "compared."),
            std::string::npos)
      << remade.view().tooltip;

  // Cut off at its 13th setting: the budget spent, every access after fails too.
  LinkTracker cut = NetBoard();
  cut.readAnswered();
  cut.beginFullPush();
  for (int step = 0; step < 12; ++step) cut.pushStepDone();
  // A step with a failure in it counts as done but not as sent. Steps 0 to 11 went through and the
  // other 17 each lose an access, which gives 12 of 29.
  for (int step = 12; step < kPushSteps; ++step) {
    cut.accessFailed("answers too slowly: 300 ms per read", kAt);
    cut.pushStepDone();
  }
  cut.endFullPush();
  cut.readAnswered();
  EXPECT_EQ(cut.state(), LinkState::NotInStep);
  EXPECT_NE(cut.view().tooltip.find("12 of 29 settings were sent"), std::string::npos)
      << cut.view().tooltip;
  // One setting lost on the way, the push going on: the others count as sent.
  LinkTracker one = NetBoard();
  one.beginFullPush();
  // The one failure comes before the first pushStepDone and so is charged to that step only: 29 -
  // 1 = 28 sent.
  one.accessFailed("a fault", kAt);
  for (int step = 0; step < kPushSteps; ++step) one.pushStepDone();
  one.readAnswered();
  one.endFullPush();
  EXPECT_NE(one.view().tooltip.find("28 of 29 settings were sent"), std::string::npos)
      << one.view().tooltip;
  // A later push with all its steps done and no failure replaces the record of the one cut off. It
  // needs no read of its own here, since the board answered after the first push.
  cut.beginFullPush();
  for (int step = 0; step < kPushSteps; ++step) cut.pushStepDone();
  cut.endFullPush();
  EXPECT_EQ(cut.state(), LinkState::Connected) << cut.view().tooltip;
}

// Each state as the operator reads it: its words beside the device's name, and a tip
// that starts with the device and its uri in every state.
struct ViewCase {
  const char* name;
  std::function<void(LinkTracker&)> events;
  LinkState state;
  // A std::string, because the NoAnswer row joins its text with clockText(kAt) when the table is
  // built. kAt is defined earlier in the same file and so is initialized before the table.
  std::string text;
  const char* tip;  // a part of the tip after its first line
};

const ViewCase kViews[] = {
    {"Unchecked", [](LinkTracker&) {}, LinkState::Unchecked, "Net: not checked yet",
     "Nothing has been read"},
    {"Connected", [](LinkTracker& t) { t.readAnswered(); }, LinkState::Connected, "Net: connected",
     "every setting reached it"},
    {"NoAnswer", [](LinkTracker& t) { t.accessFailed("connection refused", kAt); },
     LinkState::NoAnswer, "Net: no answer since " + clockText(kAt),
     "No answer since " /* then the time */},
    {"NotInStep",
     [](LinkTracker& t) {
       t.readAnswered(), t.boardCompared(Differs(29, "Lock: the board has it on"));
     },
     LinkState::NotInStep, "Net: not in step", "Lock: the board has it on"},
    {"Simulated",
     [](LinkTracker& t) {
       // Name and uri are repeated unchanged and only the first flag differs, because the test
       // expects the same first tooltip line in every row. The Held row repeats them for the same
       // reason.
       t.setDevice("Net", "tcp://10.0.0.5:1234", true, false, false);
       t.readAnswered();
     },
     LinkState::Simulated, "Net: simulated", "nothing reaches a laser"},
    {"NotUsable",
     [](LinkTracker& t) {
       t.setProblem("unknown scheme \"tcpx\"");
       t.accessSkipped();
     },
     LinkState::NotUsable, "Net: not usable",
     "The uri cannot be used: unknown scheme \"tcpx\". Nothing is sent to this board.\n"
     "Choose a board or correct its uri with Edit > Select Device..."},
    {"Held",
     [](LinkTracker& t) {
       t.setHeld("Net", "tcp://10.0.0.5:1234", "the panel in /home/lab, process 12");
     },
     LinkState::Held, "Net: held by another panel",
     "Held by the panel in /home/lab, process 12: this panel sends the board nothing."},
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class ViewTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ViewTest, SaysTheStateBesideTheDeviceAndItsUri) {
  const ViewCase& c = GetParam();
  LinkTracker t = NetBoard();
  c.events(t);
  const LinkView v = t.view();
  EXPECT_EQ(v.state, c.state);
  EXPECT_EQ(v.text, c.text);
  // rfind with position 0 can match only at the very start, so this checks that the tooltip begins
  // with the device line and does not merely contain it.
  EXPECT_EQ(v.tooltip.rfind("Board \"Net\": tcp://10.0.0.5:1234\n", 0), 0u) << v.tooltip;
  EXPECT_NE(v.tooltip.find(c.tip), std::string::npos) << v.tooltip;
  EXPECT_EQ(linkStateRow(c.state).state, c.state);
}

INSTANTIATE_TEST_SUITE_P(States, ViewTest, ::testing::ValuesIn(kViews),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The table has a row for every state, each with a wire name and a mark of its own, so
// the socket and the indicator never tell two states alike.
TEST(LinkStatesTest, EveryStateHasARowWithAMarkAndAWireNameOfItsOwn) {
  // Written out by hand and checked against the table's size, so a row added to kLinkStates must
  // be added here too.
  const std::vector<LinkState> all = {
      LinkState::Unchecked, LinkState::Connected, LinkState::NoAnswer, LinkState::NotInStep,
      LinkState::Simulated, LinkState::NotUsable, LinkState::Held};
  EXPECT_EQ(std::size(kLinkStates), all.size());
  for (std::size_t i = 0; i < std::size(kLinkStates); ++i) {
    // Starting at i + 1 compares each pair of rows once and no row with itself: 21 pairs for seven
    // rows. The wire and mark names are compared as C strings, since comparing pointers would say
    // nothing about their text.
    for (std::size_t j = i + 1; j < std::size(kLinkStates); ++j) {
      EXPECT_NE(kLinkStates[i].state, kLinkStates[j].state);
      EXPECT_STRNE(kLinkStates[i].wire, kLinkStates[j].wire);
      EXPECT_NE(kLinkStates[i].shape, kLinkStates[j].shape) << kLinkStates[i].wire;
      EXPECT_STRNE(kLinkStates[i].markName, kLinkStates[j].markName);
    }
  }
  for (LinkState s : all) EXPECT_EQ(linkStateRow(s).state, s);
}

// A device no access can use is told once, with the way out; another problem is a line
// of its own.
TEST(LinkTrackerTest, AnUnusableDeviceIsToldOnceWithTheWayOut) {
  LinkTracker t;
  t.setDevice("Bad", "foo://x", false, false, false);
  t.setProblem("unknown scheme \"foo\"");
  // The line is ready as soon as the problem is set, before any access is tried.
  EXPECT_EQ(t.takeStateLine(),
            "Tarnwick: board \"Bad\" (foo://x) cannot be used: unknown scheme \"foo\": choose a "
            "board or correct its uri with Edit > Select Device...");
  t.accessSkipped();
  EXPECT_EQ(t.takeStateLine(), std::nullopt);
  t.setDevice("Worse", "serial:/tmp/f", false, false, false);
  // The device is unusable before and after, so the state alone would give no reason for a second
  // line; the new device and its problem do.
  t.setProblem("/tmp/f is not a serial device (a regular file)");
  const auto line = t.takeStateLine();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("/tmp/f is not a serial device"), std::string::npos) << *line;
}

TEST(TestLinkTextTest, SaysWhatTheReadFoundOrWhyNot) {
  LinkTracker t = NetBoard();
  t.readAnswered();
  // The time is given in milliseconds with one decimal: 400 us becomes 0.4 ms, and the 1250 ms
  // below is not turned into seconds. The value is printed as lower-case hex, so 0xAB reads 0xab.
  EXPECT_EQ(testLinkText("Net", t, true, 30, 0x19, 400us),
            "Net answered: register 30 reads 0x19, 0.4 ms");
  EXPECT_EQ(testLinkText("Net", t, true, 30, 0xAB, 1250ms),
            "Net answered: register 30 reads 0xab, 1250.0 ms");
  t.accessFailed("no answer within 1 s", kAt);
  // When the read failed, the reason comes from the tracker's last failure; the value and the
  // duration passed in do not appear in the text.
  EXPECT_EQ(testLinkText("Net", t, false, 30, 0, 1s),
            "Net did not answer: register 30: no answer within 1 s");
  t.setProblem("unknown scheme \"foo\"");
  EXPECT_EQ(testLinkText("Net", t, false, 30, 0, 0s), "Net cannot be used: unknown scheme \"foo\"");
  // The same tracker goes through a failure, a problem and now a hold, and the latest of them
  // decides the words.
  t.setHeld("Net", "tcp://10.0.0.5:1234", "the panel in /home/lab, process 12");
  EXPECT_EQ(testLinkText("Net", t, false, 30, 0, 0s),
            "Net is held by the panel in /home/lab, process 12: nothing was read");
}

}  // namespace
}  // namespace tarnwick::device
