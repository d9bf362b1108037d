// The change record's pure parts: how entries read, undo and redo, and which states a
// go-back can restore.
#include "history/Record.h"

#include "history/Recent.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwick::history {
namespace {

// Builds entries in memory and compares the texts, undo positions and replayed values they give
// with literals. Most tests start from Make, which fills the run, sequence number, changes and
// full flag and leaves source and action for a test to set afterwards. The undo tests take one
// list through record, undone and redone in turn, while the replay test hands StatesAfter a whole
// sequence at once. The recent-files test reads each written list back through ParseRecent, so
// writer and reader are checked as a pair.
Entry Make(std::string run, std::int64_t seq, std::vector<Change> changes, bool full = false) {
  Entry e;
  e.run = std::move(run);
  e.seq = seq;
  e.changes = std::move(changes);
  e.full = full;
  return e;
}

TEST(RecordText, SourcesAndChangesReadAsTheOperatorSeesThem) {
  Source script = MakeSource(SourceKind::Script);
  script.pid = 4242;
  script.comm = "tarnwick-ctl";
  Source from = script;
  from.from = "nightly scan";
  // With the command name gone the text falls back to "a script", but the pid is still shown.
  Source unnamed = script;
  unnamed.comm.clear();
  // A file source reads as the last part of its path, while a start-up hides its path altogether.
  const struct {
    Source source;
    const char* text;
  } sources[] = {
      {MakeSource(SourceKind::Window), "window"},
      {script, "tarnwick-ctl (pid 4242)"},
      {from, "tarnwick-ctl (pid 4242, nightly scan)"},
      {unnamed, "a script (pid 4242)"},
      {MakeSource(SourceKind::File, "/lab/laser1.cfg"), "laser1.cfg"},
      {MakeSource(SourceKind::StartUp, "/lab/default.cfg"), "start-up"},
  };
  for (const auto& s : sources) EXPECT_EQ(SourceText(s.source), s.text);

  // The last field marks an on/off setting: with it 1 and 0 read as "on" and "off", without it the
  // numbers are printed as they are.
  EXPECT_EQ(ChangeText({"PIDPiezoP", 27, 12, false}), "PIDPiezoP 27 \u2192 12");
  EXPECT_EQ(ChangeText({"Lock", 1, 0, true}), "Lock on \u2192 off");
  EXPECT_EQ(ChangeText({"InputOffset", 0, -32768, false}), "InputOffset 0 \u2192 -32768");
}

TEST(RecordText, TheSummaryNamesOneOrTwoChangesAndCountsMore) {
  Entry one = Make("r", 1, {{"PIDPiezoP", 27, 12, false}});
  EXPECT_EQ(Summary(one), "PIDPiezoP 27 \u2192 12");
  Entry two = Make("r", 1, {{"PIDPiezoP", 27, 1, false}, {"Lock", 0, 1, true}});
  EXPECT_EQ(Summary(two), "PIDPiezoP 27 \u2192 1, Lock off \u2192 on");
  Entry load = Make("r", 1, {{"A", 1, 2}, {"B", 1, 2}, {"C", 1, 2}});
  load.source = MakeSource(SourceKind::File, "/x/laser1.cfg");
  EXPECT_EQ(Summary(load), "3 settings (laser1.cfg)");
  // With the source back at the window, the brackets hold the action instead of a file name.
  load.source = MakeSource(SourceKind::Window);
  load.action = "go back";
  EXPECT_EQ(Summary(load), "3 settings (go back)");
  // With no changes to list, both texts fall back to the action alone.
  Entry reset = Make("r", 1, {});
  reset.action = "reset";
  EXPECT_EQ(Summary(reset), "reset");
  EXPECT_EQ(ChangesText(reset), "reset");
  EXPECT_EQ(ChangesText(two), "PIDPiezoP 27 \u2192 1, Lock off \u2192 on");
  // A start-up sets every setting; what it says is which differ from the defaults.
  Entry start = Make("r", 0, {{"PIDPiezoP", 1, 27}, {"Lock", 0, 0, true}, {"B", 5, 5}}, true);
  // All three settings are counted, but only PIDPiezoP is named, since Lock stays 0 and B stays 5.
  EXPECT_EQ(ChangesText(start), "all 3 settings: PIDPiezoP 1 \u2192 27");
  // Now PIDPiezoP goes from 1 to 1 as well, so nothing differs and the text stops after the count,
  // without a colon.
  start.changes[0].after = 1;
  EXPECT_EQ(ChangesText(start), "all 3 settings");
}

TEST(RecordTime, WrittenWithItsZoneAndReadBack) {
  // 2026-12-25T13:03:07Z
  const std::int64_t t = 1798203787;
  // The zone is in seconds east of UTC. Minus 9 h 30 min turns 13:03:07 into 03:33:07, and plus 12
  // h passes midnight, so the date moves to the 26th too.
  const struct {
    int zone;
    const char* text;
    const char* clock;
  } cases[] = {
      {0, "2026-12-25T13:03:07+00:00", "13:03:07"},
      {3600, "2026-12-25T14:03:07+01:00", "14:03:07"},
      {-(9 * 3600 + 30 * 60), "2026-12-25T03:33:07-09:30", "03:33:07"},
      {12 * 3600, "2026-12-26T01:03:07+12:00", "01:03:07"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeText(t, c.zone), c.text);
    EXPECT_EQ(ClockText(t, c.zone), c.clock);
    // The offset in the text must be taken off again, so all four texts give the same t.
    EXPECT_EQ(ParseTimeText(c.text), t) << c.text;
  }
  // The zone is required, the month must exist, the separator must be T, and nothing may follow
  // the offset.
  for (const char* bad : {"", "2026-12-25", "2026-12-25T13:03:07", "2026-13-25T13:03:07+00:00",
                          "2026-12-25T13:03:07+00:00x", "2026-12-25 13:03:07+00:00"})
    EXPECT_EQ(ParseTimeText(bad), std::nullopt) << bad;
}

TEST(UndoListTest, UndoAndRedoMoveWholeEntriesAndANewOneClearsRedo) {
  UndoList list;
  EXPECT_FALSE(list.canUndo());
  list.record(Make("r", 1, {{"A", 1, 2}}));
  list.record(Make("r", 2, {{"B", 1, 2}}));
  ASSERT_TRUE(list.canUndo());
  EXPECT_EQ(list.nextUndo()->seq, 2);
  // undone() moves the newest entry to the redo side, so seq 2 is next to redo and seq 1 next to
  // undo.
  list.undone();
  EXPECT_EQ(list.nextUndo()->seq, 1);
  EXPECT_EQ(list.nextRedo()->seq, 2);
  list.redone();
  EXPECT_EQ(list.nextUndo()->seq, 2);
  EXPECT_FALSE(list.canRedo());
  list.undone();
  list.record(Make("r", 3, {{"C", 1, 2}}));
  EXPECT_FALSE(list.canRedo()) << "a new change clears the redo list";
  EXPECT_EQ(list.nextUndo()->seq, 3);
}

TEST(UndoListTest, KeepsTheLastThousand) {
  UndoList list;
  // Five entries over the bound push out seq 0 to 4, which leaves 5 as the oldest.
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(kUndoDepth) + 5; ++i)
    list.record(Make("r", i, {{"A", i, i + 1}}));
  EXPECT_EQ(list.undoSize(), kUndoDepth);
  std::int64_t oldest = -1;
  while (list.canUndo()) {
    oldest = list.nextUndo()->seq;
    list.undone();
  }
  EXPECT_EQ(oldest, 5);
  // Redoing them all keeps the bound as well.
  while (list.canRedo()) list.redone();
  EXPECT_EQ(list.undoSize(), kUndoDepth);
}

TEST(StatesAfterTest, KnownFromAFullEntryOnUntilAGap) {
  const std::vector<Entry> entries = {
      Make("a", 5, {{"P", 1, 2}}),                              // before any full entry
      Make("b", 0, {{"P", 2, 3}, {"Lock", 0, 0, true}}, true),  // a start-up
      Make("b", 1, {{"P", 3, 4}}),
      Make("b", 3, {{"Lock", 0, 1, true}}),  // seq 2 was lost
      Make("c", 0, {{"P", 4, 9}, {"Lock", 1, 1, true}}, true),
      Make("c", 1, {{"Lock", 1, 0, true}}),
      Make("d", 1, {{"P", 9, 8}}),  // a run whose start-up is missing
  };
  const auto states = StatesAfter(entries);
  ASSERT_EQ(states.size(), entries.size());
  EXPECT_FALSE(states[0]);
  EXPECT_EQ(states[1], (Values{{"P", 3}, {"Lock", 0}}));
  // Entry 2 changes only P, so Lock 0 is carried over from the start-up before it.
  EXPECT_EQ(states[2], (Values{{"P", 4}, {"Lock", 0}}));
  EXPECT_FALSE(states[3]) << "after a lost line the values are not known";
  // A full entry sets every value afresh, so the gap in run b no longer matters.
  EXPECT_EQ(states[4], (Values{{"P", 9}, {"Lock", 1}}));
  EXPECT_EQ(states[5], (Values{{"P", 9}, {"Lock", 0}}));
  // Values are not carried from run c into run d, which has no full entry to start from.
  EXPECT_FALSE(states[6]);
}

TEST(RecentFilesTest, NewestFirstOnceEachAndAtMostEight) {
  std::vector<std::string> list;
  for (int i = 1; i <= 9; ++i)
    list = ParseRecent(WithRecent(list, "/lab/laser" + std::to_string(i) + ".cfg"));
  // Nine files went in, so the oldest, laser1, has dropped off and laser2 is last.
  ASSERT_EQ(list.size(), kRecentFiles);
  EXPECT_EQ(list.front(), "/lab/laser9.cfg");
  EXPECT_EQ(list.back(), "/lab/laser2.cfg");
  // A file already listed moves to the front instead of being added twice, so the length stays the
  // same.
  list = ParseRecent(WithRecent(list, "/lab/laser5.cfg"));
  EXPECT_EQ(list.front(), "/lab/laser5.cfg");
  EXPECT_EQ(std::count(list.begin(), list.end(), "/lab/laser5.cfg"), 1);
  EXPECT_EQ(list.size(), kRecentFiles);
  // What cannot be one absolute line is never kept.
  for (const std::string& bad : {std::string("laser.cfg"), std::string("/a\nb.cfg"), std::string()})
    EXPECT_EQ(ParseRecent(WithRecent(list, bad)), list) << bad;
  // A list someone else wrote: relative lines, repeats and a last line without its
  // newline are passed over.
  EXPECT_EQ(ParseRecent("/a.cfg\nb.cfg\n\n/a.cfg\n/c.cfg\n/cut"),
            (std::vector<std::string>{"/a.cfg", "/c.cfg"}));
}

}  // namespace
}  // namespace tarnwick::history
