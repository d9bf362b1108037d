#pragma once
// The journal on disk: each entry one JSON line, appended with one write to a file
// opened O_APPEND, so that entries of two writers never interleave. A kill can still cut
// a write short at a page boundary (the kernel stops a write at a fatal signal): the
// next open ends such a torn line first, so it never takes the next entry with it, and
// readers pass over it.
// One file per start-up directory, named by a hash of its canonical path; it is kept
// within kJournalLimit by starting a new file and keeping the one before.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/Record.h"
#include "remote/Json.h"

namespace tarnwick::history {

inline constexpr std::size_t kJournalLimit = std::size_t{1} << 20;
// The entries a panel reloads at start, so History shows earlier runs too.
inline constexpr std::size_t kReloadedEntries = 200;

// The directory the journal and the recent files live in: $XDG_STATE_HOME/tarnwick,
// else $HOME/.local/state/tarnwick; empty when neither is set.
std::string StateDirectory();

// Makes each missing directory of path, mode 0700 (what a user did is the user's own).
// Returns the errno of the first that could not be made; 0 when all exist.
int MakeDirectories(const std::string& path);

// The start-up directory a journal belongs to, written into each of its lines.
struct Place {
  std::string path;  // canonical
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// "history-0123456789abcdef.jsonl" for the canonical path; the old file's name.
std::string JournalName(const std::string& canonicalPath);
std::string OldJournalName(const std::string& canonicalPath);

// A source as the journal and the socket's events write it, and back; nullopt for an
// object that is none.
remote::Json SourceJson(const Source& s);
std::optional<Source> SourceFromJson(const remote::Json& j);

// One line, newline included.
std::string EncodeEntry(const Entry& e, const Place& place);
// A line as EncodeEntry writes it (without its newline); nullopt for anything else.
std::optional<Entry> DecodeEntry(std::string_view line);

class JournalFile {
 public:
  JournalFile() = default;
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // Where the journal of place goes, in directory (made when missing). Nothing is
  // opened until the first append.
  void setPlace(std::string directory, Place place);
  const std::string& path() const { return path_; }

  // Appends the entry: one write of the whole line, after starting a new file when
  // the line would take this one past kJournalLimit. Returns why it failed; empty
  // when the line was written whole.
  std::string append(const Entry& e);

 private:
  std::string openFile();
  std::string directory_;
  std::string path_;
  std::string oldPath_;
  Place place_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The entries of a journal, oldest first: the old file's, then the current one's; at
// most the last `limit` (0: all). A line that is not an entry (a foreign file) is
// skipped; only the tail that can hold them is read.
std::vector<Entry> ReadJournal(const std::string& directory, const std::string& canonicalPath,
                               std::size_t limit);

}  // namespace tarnwick::history
