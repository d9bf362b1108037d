/*
 * Writes history entries as JSON lines to a file per start-up directory and reads them back.
 * setPlace fixes the two file names; append encodes the entry, opens the file on first use, moves
 * it aside when it is full, then writes. ReadJournal takes the ends of the same two files and
 * passes each line through DecodeEntry, so the encoder and decoder must agree on field names and
 * value types. Both sides get the names from JournalName and OldJournalName, which is how a later
 * run finds what an earlier one wrote. size_ follows the length of the open file and decides when
 * it is moved.
 */
#include "history/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "remote/Json.h"

namespace tarnwick::history {

using remote::Json;
using remote::JsonArray;
using remote::JsonObject;

std::string StateDirectory() {
  // A relative XDG_STATE_HOME counts as unset and HOME is tried next, so that variable cannot tie
  // the journal to the working directory.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
    return std::string(state) + "/tarnwick";
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
    return std::string(home) + "/.local/state/tarnwick";
  return {};
}

namespace {

// FNV-1a, 64 bits: stable across builds and machines, unlike std::hash.
std::uint64_t Hash(const std::string& text) {
  // Both constants, and the order of xor before multiply, are part of the file names: a change to
  // any of them leaves existing journals unfound.
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : text) {
    // The cast keeps a byte such as 0xC3 at 195. Where char is signed it would otherwise be
    // sign-extended and alter the upper bits of h too.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::string HashText(const std::string& path) {
  // Sixteen digits and the terminator. The format pads with zeros, so a small hash gives a name of
  // the same length.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(Hash(path)));
  return buf;
}

const char* KindName(SourceKind k) {
  switch (k) {
    case SourceKind::Window:
      return "window";
    case SourceKind::Script:
      return "script";
    case SourceKind::File:
      return "file";
    case SourceKind::StartUp:
      return "start-up";
  }
  return "window";
}

// Tries each kind against KindName, so the spellings stand in one place. A new kind must join this
// list as well, or its lines no longer decode.
std::optional<SourceKind> KindOf(const std::string& name) {
  for (const SourceKind k :
       {SourceKind::Window, SourceKind::Script, SourceKind::File, SourceKind::StartUp})
    if (name == KindName(k)) return k;
  return std::nullopt;
}

}  // namespace

std::string JournalName(const std::string& canonicalPath) {
  return "history-" + HashText(canonicalPath) + ".jsonl";
}

std::string OldJournalName(const std::string& canonicalPath) {
  return "history-" + HashText(canonicalPath) + ".old.jsonl";
}

Json SourceJson(const Source& s) {
  JsonObject source{{"kind", KindName(s.kind)}};
  if (s.kind == SourceKind::Script) {
    source.emplace_back("pid", s.pid);
    source.emplace_back("comm", s.comm);
    // Empty texts are left out; the reader's default for a missing field is the same empty string,
    // so the source comes back equal.
    if (!s.from.empty()) source.emplace_back("from", s.from);
  }
  if (!s.path.empty()) source.emplace_back("path", s.path);
  return source;
}

std::optional<Source> SourceFromJson(const Json& j) {
  const Json* kind = j.find("kind");
  // The kind is the one field a source cannot lack: a missing, non-string or unknown one rejects
  // the object, while other missing fields keep their defaults.
  const auto k = kind && kind->as<std::string>() ? KindOf(*kind->as<std::string>()) : std::nullopt;
  if (!k) return std::nullopt;
  Source s;
  s.kind = *k;
  // Only a script has a process; what another source's object holds besides is not its.
  if (s.kind == SourceKind::Script) {
    if (const Json* pid = j.find("pid"); pid && pid->as<std::int64_t>())
      s.pid = *pid->as<std::int64_t>();
    if (const Json* v = j.find("comm"); v && v->as<std::string>()) s.comm = *v->as<std::string>();
    if (const Json* v = j.find("from"); v && v->as<std::string>()) s.from = *v->as<std::string>();
  }
  if (const Json* v = j.find("path"); v && v->as<std::string>()) s.path = *v->as<std::string>();
  return s;
}

std::string EncodeEntry(const Entry& e, const Place& place) {
  Json source = SourceJson(e.source);
  JsonArray changes;
  for (const Change& c : e.changes) {
    // The JSON type carries isSwitch, which has no field of its own: a switch going from 1 to 0 is
    // written as true and false, a number 27 as 27.
    const auto value = [&c](std::int64_t v) { return c.isSwitch ? Json(v != 0) : Json(v); };
    changes.emplace_back(
        JsonObject{{"name", c.name}, {"before", value(c.before)}, {"after", value(c.after)}});
  }
  JsonObject o{{"time", TimeText(e.unixSeconds, e.zoneSeconds)},
               {"run", e.run},
               {"seq", e.seq},
               {"source", std::move(source)}};
  if (!e.action.empty()) o.emplace_back("action", e.action);
  o.emplace_back("changes", std::move(changes));
  if (e.full) o.emplace_back("full", true);
  o.emplace_back("reached", e.reached);
  // These three tell a person or tool which directory the line belongs to; DecodeEntry does not
  // read them back.
  o.emplace_back("directory", place.path);
  o.emplace_back("device", static_cast<std::int64_t>(place.device));
  o.emplace_back("inode", static_cast<std::int64_t>(place.inode));
  return remote::WriteJson(Json(std::move(o))) + "\n";
}

std::optional<Entry> DecodeEntry(std::string_view line) {
  auto parsed = remote::ParseJson(line);
  const Json* doc = std::get_if<Json>(&parsed);
  if (!doc || !doc->as<JsonObject>()) return std::nullopt;
  const auto text = [doc](const char* key) -> const std::string* {
    const Json* v = doc->find(key);
    return v ? v->as<std::string>() : nullptr;
  };
  Entry e;
  const std::string* time = text("time");
  const std::string* run = text("run");
  const Json* seq = doc->find("seq");
  const Json* source = doc->find("source");
  const Json* changes = doc->find("changes");
  const Json* reached = doc->find("reached");
  // All required fields are checked for presence and type here, because the lines below
  // dereference them without asking again.
  if (!time || !run || !seq || !seq->as<std::int64_t>() || !source || !changes ||
      !changes->as<JsonArray>() || !reached || !reached->as<bool>())
    return std::nullopt;
  const auto unix = ParseTimeText(*time, &e.zoneSeconds);
  if (!unix) return std::nullopt;
  e.unixSeconds = *unix;
  e.run = *run;
  e.seq = *seq->as<std::int64_t>();
  const auto from = SourceFromJson(*source);
  if (!from) return std::nullopt;
  e.source = *from;
  if (const std::string* action = text("action")) e.action = *action;
  // One malformed change rejects the whole entry: a list with a hole would misstate what the entry
  // did.
  for (const Json& c : *changes->as<JsonArray>()) {
    const Json* name = c.find("name");
    const Json* before = c.find("before");
    const Json* after = c.find("after");
    if (!name || !name->as<std::string>() || !before || !after) return std::nullopt;
    Change change{*name->as<std::string>()};
    // Both values must be of one type. Two booleans restore a switch as 1 or 0, two integers a
    // number, and anything else is no entry.
    if (before->as<bool>() && after->as<bool>()) {
      change.isSwitch = true;
      change.before = *before->as<bool>() ? 1 : 0;
      change.after = *after->as<bool>() ? 1 : 0;
    } else if (before->as<std::int64_t>() && after->as<std::int64_t>()) {
      change.before = *before->as<std::int64_t>();
      change.after = *after->as<std::int64_t>();
    } else {
      return std::nullopt;
    }
    e.changes.push_back(std::move(change));
  }
  // EncodeEntry writes this field only when it is true, so its absence means false.
  if (const Json* full = doc->find("full"); full && full->as<bool>()) e.full = *full->as<bool>();
  e.reached = *reached->as<bool>();
  return e;
}

JournalFile::~JournalFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Call this before the first append: it changes the names but leaves an open descriptor as it is.
void JournalFile::setPlace(std::string directory, Place place) {
  directory_ = std::move(directory);
  path_ = directory_ + "/" + JournalName(place.path);
  oldPath_ = directory_ + "/" + OldJournalName(place.path);
  // Moved last, since both names above are built from place.path.
  place_ = std::move(place);
}

namespace {

// Takes the error as a number, so it serves both errno and the value MakeDirectories returns.
std::string Failure(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace

int MakeDirectories(const std::string& path) {
  // Starts at 1 so that the leading slash does not yield an empty name. For "/a/b" it makes "/a"
  // when at is 2, then "/a/b" when at reaches the length, 4.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    // A directory that is already there, perhaps made by another process a moment ago, is no
    // failure.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

std::string JournalFile::openFile() {
  if (directory_.empty()) return "no state directory: neither XDG_STATE_HOME nor HOME is set";
  if (const int error = MakeDirectories(directory_); error != 0)
    return Failure("cannot make " + directory_, error);
  // Reading is needed too, for the look at the last byte below. O_NOFOLLOW refuses a symbolic link
  // in the file's place, and O_CLOEXEC keeps the descriptor out of programs the process starts.
  fd_ = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return Failure("cannot open " + path_, errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Failure("cannot examine " + path_, errno);
  size_ = static_cast<std::uint64_t>(st.st_size);
  // A writer killed mid-line left a torn one: end it, or the next entry joins it.
  char last = '\n';
  // In an empty file there is no byte to read; last keeps its newline and nothing is repaired.
  if (size_ > 0 && ::pread(fd_, &last, 1, static_cast<off_t>(size_ - 1)) != 1)
    return Failure("cannot read " + path_, errno);
  if (last != '\n') {
    if (::write(fd_, "\n", 1) != 1) return Failure("cannot write " + path_, errno);
    ++size_;
  }
  return {};
}

std::string JournalFile::append(const Entry& e) {
  const std::string line = EncodeEntry(e, place_);
  if (fd_ < 0)
    if (std::string why = openFile(); !why.empty()) {
      // openFile can fail after it has set fd_, when examining or mending the file. Closing it
      // here makes the next append begin with a fresh open.
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return why;
    }
  // With a limit of 1048576 and 1048500 bytes in the file, a line of 76 still fits and one of 77
  // starts a new file. An empty file takes a line of whatever length, as moving it aside would
  // gain nothing.
  if (size_ > 0 && size_ + line.size() > kJournalLimit) {
    // The rename replaces the earlier old file, so at most two remain. It comes before the close:
    // if it fails, the current file is still open and the next append tries again.
    if (::rename(path_.c_str(), oldPath_.c_str()) != 0)
      return Failure("cannot rename " + path_ + " to " + oldPath_, errno);
    ::close(fd_);
    fd_ = -1;
    if (std::string why = openFile(); !why.empty()) return why;
  }
  for (;;) {
    const ssize_t n = ::write(fd_, line.data(), line.size());
    // An interrupted write that returned -1 wrote nothing, so repeating it cannot duplicate the
    // line.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure("cannot write " + path_, errno);
    size_ += static_cast<std::uint64_t>(n);
    // A short write (a full disk) leaves a torn line; the next one starts on its own.
    if (static_cast<std::size_t>(n) != line.size()) {
      const char newline = '\n';
      if (::write(fd_, &newline, 1) == 1) ++size_;
      return "cannot write " + path_ + ": only " + std::to_string(n) + " of " +
             std::to_string(line.size()) + " bytes were written";
    }
    return {};
  }
}

namespace {

// The file's complete lines, at most the last `limit` (0: all).
std::vector<std::string> TailLines(const std::string& path, std::size_t limit) {
  std::vector<std::string> lines;
  // O_NONBLOCK keeps the open from hanging on a FIFO of this name; the check for a regular file
  // then turns it away. A missing file simply gives no lines.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return lines;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return lines;
  }
  // Never more than twice the limit: a file left bigger by another writer is read at
  // its end only.
  const off_t size = st.st_size;
  // With a limit of 1 MiB, a file of 5 MiB is read from offset 3 MiB on.
  const off_t span = std::min<off_t>(size, static_cast<off_t>(2 * kJournalLimit));
  std::string text(static_cast<std::size_t>(span), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n =
        ::pread(fd, text.data() + got, text.size() - got, size - span + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // An end of file means the file shrank after fstat. As after an error, the bytes read so far
    // are used.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  // Text after the last newline is a line cut short or still being written, and is not taken.
  std::size_t end = text.rfind('\n');
  if (end == std::string::npos) return lines;
  // From the end backwards, so that only the lines wanted are copied.
  std::vector<std::string> reversed;
  for (;;) {
    // At end 0 the subtraction would wrap round and the search would start again from the back,
    // without end.
    const std::size_t start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    // In "a\nb\n" end is first 3 and the line starts at 2, giving "b"; then end is 1, no newline
    // is before it, and "a" starts at 0.
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    // The first line of a tail that starts mid-file may be cut: it is left out.
    if (from > 0 || span == size)
      if (end > from) reversed.push_back(text.substr(from, end - from));
    if (limit != 0 && reversed.size() >= limit) break;
    if (start == std::string::npos) break;
    end = start;
  }
  lines.assign(reversed.rbegin(), reversed.rend());
  return lines;
}

}  // namespace

std::vector<Entry> ReadJournal(const std::string& directory, const std::string& canonicalPath,
                               std::size_t limit) {
  std::vector<Entry> out;
  const auto take = [&out](const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
      if (auto e = DecodeEntry(line)) out.push_back(std::move(*e));
  };
  // The current file is read first although its entries go last: how many the old one must supply
  // depends on it. With a limit of 200 and 150 entries here, the old file is asked for 50.
  std::vector<Entry> current;
  take(TailLines(directory + "/" + JournalName(canonicalPath), limit));
  current.swap(out);
  // When the current file fills the limit the old one must not be asked: the difference would be
  // 0, which TailLines takes as no limit.
  if (limit == 0 || current.size() < limit)
    take(TailLines(directory + "/" + OldJournalName(canonicalPath),
                   limit == 0 ? 0 : limit - current.size()));
  for (Entry& e : current) out.push_back(std::move(e));
  if (limit != 0 && out.size() > limit)
    out.erase(out.begin(), out.end() - static_cast<long>(limit));
  return out;
}

}  // namespace tarnwick::history
