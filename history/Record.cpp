/*
 * Puts history entries into words, converts their times to text and back, and keeps the undo and
 * redo lists. ChangesText and Summary build on ChangeText, which builds on ValueText, so a value
 * reads alike in both. Times are seconds since the epoch with the zone's offset beside them, and
 * TimeText and ParseTimeText must stay inverses because the journal stores that text. StatesAfter
 * replays entries in order to tell what each setting held after each one.
 */
#include "history/Record.h"

#include <cstdio>
#include <ctime>

namespace tarnwick::history {

std::string SourceText(const Source& s) {
  switch (s.kind) {
    case SourceKind::Window:
      return "window";
    case SourceKind::Script: {
      std::string out =
          (s.comm.empty() ? std::string("a script") : s.comm) + " (pid " + std::to_string(s.pid);
      if (!s.from.empty()) out += ", " + s.from;
      return out + ")";
    }
    case SourceKind::File: {
      const auto slash = s.path.rfind('/');
      return slash == std::string::npos ? s.path : s.path.substr(slash + 1);
    }
    case SourceKind::StartUp:
      return "start-up";
  }
  return "window";
}

std::string ValueText(const Change& c, std::int64_t value) {
  if (c.isSwitch) return value != 0 ? "on" : "off";
  return std::to_string(value);
}

std::string ChangeText(const Change& c) {
  return c.name + " " + ValueText(c, c.before) + " \u2192 " + ValueText(c, c.after);
}

namespace {

std::tm BrokenDown(std::int64_t unixSeconds, int zoneSeconds) {
  // Shifting first and then reading the result as UTC gives the wall clock of that zone, whatever
  // zone the process runs in: 0 with an offset of 3600 reads 01:00:00.
  const std::time_t shifted = static_cast<std::time_t>(unixSeconds + zoneSeconds);
  std::tm tm{};
  ::gmtime_r(&shifted, &tm);
  return tm;
}

}  // namespace

std::string TimeText(std::int64_t unixSeconds, int zoneSeconds) {
  const std::tm tm = BrokenDown(unixSeconds, zoneSeconds);
  // The sign is printed apart, so the parts come from the magnitude: -5400 gives "-01:30".
  const int zone = zoneSeconds < 0 ? -zoneSeconds : zoneSeconds;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                zoneSeconds < 0 ? '-' : '+', zone / 3600, zone / 60 % 60);
  return buf;
}

std::string ClockText(std::int64_t unixSeconds, int zoneSeconds) {
  const std::tm tm = BrokenDown(unixSeconds, zoneSeconds);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::int64_t> ParseTimeText(const std::string& text, int* zoneSeconds) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, zh = 0, zm = 0;
  char sign = 0;
  int used = 0;
  // The %n is not counted among the nine fields. It tells how much was read, so that trailing text
  // is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d%n", &y, &mo, &d, &h, &mi, &s,
                  &sign, &zh, &zm, &used) != 9 ||
      static_cast<std::size_t>(used) != text.size() || (sign != '+' && sign != '-'))
    return std::nullopt;
  // Second 60 is let through for a leap second; timegm carries it into the next minute.
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      s < 0 || s > 60 || zh < 0 || zh > 23 || zm < 0 || zm > 59)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const int zone = (sign == '-' ? -1 : 1) * (zh * 3600 + zm * 60);
  if (zoneSeconds) *zoneSeconds = zone;
  // The fields were read as UTC, so the offset is taken off: 14:03:07+01:00 is 13:03:07 UTC.
  return static_cast<std::int64_t>(::timegm(&tm)) - zone;
}

int LocalZoneSeconds(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // The offset belongs to the moment asked about, so summer time is included when it applied then.
  return static_cast<int>(tm.tm_gmtoff);
}

std::string ChangesText(const Entry& e) {
  std::string out;
  for (const Change& c : e.changes)
    if (!e.full || c.before != c.after) out += (out.empty() ? "" : ", ") + ChangeText(c);
  if (e.full)
    return "all " + std::to_string(e.changes.size()) + " settings" +
           (out.empty() ? "" : ": " + out);
  return out.empty() ? e.action : out;
}

std::string Summary(const Entry& e) {
  if (e.changes.empty()) return e.action.empty() ? std::string("no change") : e.action;
  if (e.changes.size() <= 2) {
    std::string out;
    for (const Change& c : e.changes) out += (out.empty() ? "" : ", ") + ChangeText(c);
    return out;
  }
  std::string out = std::to_string(e.changes.size()) + " settings";
  // A file says more than the action does, so these two sources are named even when an action is
  // set.
  if (e.source.kind == SourceKind::File || e.source.kind == SourceKind::StartUp)
    out += " (" + SourceText(e.source) + ")";
  else if (!e.action.empty())
    out += " (" + e.action + ")";
  return out;
}

void UndoList::record(Entry e) {
  undo_.push_back(std::move(e));
  if (undo_.size() > kUndoDepth) undo_.pop_front();
  // The undone entries started from values this new change has replaced, so they can no longer be
  // redone.
  redo_.clear();
}

void UndoList::undone() {
  if (undo_.empty()) return;
  // redo_ needs no cut of its own: its entries come out of undo_ and record empties it, so the two
  // together stay within kUndoDepth.
  redo_.push_back(std::move(undo_.back()));
  undo_.pop_back();
}

void UndoList::redone() {
  if (redo_.empty()) return;
  undo_.push_back(std::move(redo_.back()));
  redo_.pop_back();
  if (undo_.size() > kUndoDepth) undo_.pop_front();
}

std::vector<std::optional<Values>> StatesAfter(std::span<const Entry> entries) {
  std::vector<std::optional<Values>> out;
  out.reserve(entries.size());
  std::optional<Values> state;
  const Entry* previous = nullptr;
  for (const Entry& e : entries) {
    const bool follows = previous && previous->run == e.run && previous->seq + 1 == e.seq;
    if (e.full) {
      // Starts from an empty map, so no name from before the full entry lingers.
      state = Values{};
    } else if (!follows) {
      // If entry 4 of a run is full and 5 and 7 are not, the states after 4 and 5 are known and
      // the one after 7 is not.
      state.reset();
    }
    if (state)
      for (const Change& c : e.changes) (*state)[c.name] = c.after;
    out.push_back(state);
    previous = &e;
  }
  return out;
}

}  // namespace tarnwick::history
