#pragma once
// One change of the panel's settings as the history keeps it: when, who, which
// settings from what to what, and whether it reached the board; the undo and redo
// lists of this run; and the values every setting held just after each entry, where
// the entries before it say so.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::history {

enum class SourceKind { Window, Script, File, StartUp };

struct Source {
  SourceKind kind = SourceKind::Window;
  std::int64_t pid = 0;  // a script's process
  std::string comm;      // its /proc/PID/comm
  std::string from;      // the words the script gave for itself; may be empty
  std::string path;      // the file loaded (File, StartUp)
  bool operator==(const Source&) const = default;
};

inline Source MakeSource(SourceKind kind, std::string path = {}) {
  Source s;
  s.kind = kind;
  s.path = std::move(path);
  return s;
}

// "window", "tarnwick-ctl (pid 4242)", "tarnwick-ctl (pid 4242, nightly scan)",
// "laser1.cfg", "start-up (default.cfg)".
std::string SourceText(const Source& s);

struct Change {
  std::string name;  // as scripts name it
  std::int64_t before = 0;
  std::int64_t after = 0;
  bool isSwitch = false;  // 0 and 1 read off and on
  bool operator==(const Change&) const = default;
};

// "PIDPiezoP 27 → 12", "Lock on → off".
std::string ValueText(const Change& c, std::int64_t value);
std::string ChangeText(const Change& c);

struct Entry {
  std::string run;       // the panel run it belongs to
  std::int64_t seq = 0;  // its place in that run, from 0
  std::int64_t unixSeconds = 0;
  int zoneSeconds = 0;  // east of UTC, at that moment
  Source source;
  // What made it, besides the setting's own control: "start-up", "load", "undo",
  // "redo", "go back", "reset"; empty for an ordinary change.
  std::string action;
  std::vector<Change> changes;
  bool full = false;    // holds every setting: the values after it are all known
  bool reached = true;  // every access it made reached the board
  bool operator==(const Entry&) const = default;
};

// The entry's time, "2026-12-25T14:03:07+01:00", and its clock, "14:03:07".
std::string TimeText(std::int64_t unixSeconds, int zoneSeconds);
std::string ClockText(std::int64_t unixSeconds, int zoneSeconds);
// The time as TimeText writes it back to seconds since the epoch, and its offset into
// zoneSeconds when given; nullopt for any other text.
std::optional<std::int64_t> ParseTimeText(const std::string& text, int* zoneSeconds = nullptr);
// The local zone's offset at that moment.
int LocalZoneSeconds(std::int64_t unixSeconds);

// Every change of the entry, "PIDPiezoP 27 → 12, Lock off → on"; a full entry as
// "all 29 settings" and those that differ from before it; an entry without changes by
// its action ("reset").
std::string ChangesText(const Entry& e);

// "Undo PIDPiezoP 27 → 12", "Undo 3 settings (laser1.cfg)".
std::string Summary(const Entry& e);

// What undo and redo work on: whole entries of this run, newest last, at most
// kUndoDepth of them. A new entry clears the redo list.
inline constexpr std::size_t kUndoDepth = 1000;

class UndoList {
 public:
  void record(Entry e);
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  const Entry* nextUndo() const { return undo_.empty() ? nullptr : &undo_.back(); }
  const Entry* nextRedo() const { return redo_.empty() ? nullptr : &redo_.back(); }
  // Moves the entry across once its undo or redo ran.
  void undone();
  void redone();
  std::size_t undoSize() const { return undo_.size(); }
  std::size_t redoSize() const { return redo_.size(); }

 private:
  std::deque<Entry> undo_;
  std::vector<Entry> redo_;
};

// Every setting's value by name.
using Values = std::map<std::string, std::int64_t>;

// The values just after each entry, oldest first: known from a full entry on, as long
// as each following entry is the next of the same run; unknown before that or after a
// gap (a line the journal lost).
std::vector<std::optional<Values>> StatesAfter(std::span<const Entry> entries);

}  // namespace tarnwick::history
