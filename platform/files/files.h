#pragma once
// Whole files: a bounded read and an atomic save. Paths are the bytes the system
// gives; a failed save says why in SaveError, which each caller turns into its own
// report (the class library's FileCreateError, the device table's refusal).
//
// Each operation comes in a plain-path form and a form relative to an open directory,
// so that a caller holding its start-up directory open can still reach a file there
// when the directory's path no longer fits PATH_MAX.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::files {

struct ReadResult {
  int error = 0;         // errno when the file could not be opened or read; 0 otherwise
  bool regular = false;  // the file opened is a regular file
  std::vector<std::uint8_t> bytes;
};

// Up to limit bytes from the start of the file. Never waits for a writer (a FIFO gives
// what it holds), never reads past limit, and refuses a directory with EISDIR.
ReadResult readBytes(const std::string& path, std::size_t limit);
ReadResult readBytesAt(int dirFd, const std::string& name, std::size_t limit);

// Makes the file hold exactly these bytes, or leaves it as it was.
//
// Where the file does not exist, or is a regular file of the saving user with one link
// and nothing a new file would lose, the bytes go to a temporary file beside it that is
// synced and renamed over it: the old file stays whole until the new one is complete.
// Anywhere else (hard links, another owner, extended attributes) and wherever the
// directory refuses the new name, the file is written in place and, if that write
// fails, put back as it was. A symlink is followed; the link stays. A new file gets
// 0666 & ~umask.
//
// Temporaries of earlier saves that were killed midway (".<name>.tmp-XXXXXXXX", the
// saving user's, untouched for kStaleTempSeconds) are removed.
//
// Throws SaveError.
void saveBytes(const std::string& path, std::span<const std::uint8_t> bytes);
void saveBytesAt(int dirFd, const std::string& name, const std::string& shownPath,
                 std::span<const std::uint8_t> bytes);

// The longest accept queue a listening socket can have here: net.core.somaxconn, which
// caps what listen() is asked for, or SOMAXCONN where it cannot be read. A server that
// asks for less drops a burst of connections it could have taken; a client whose
// handshake is dropped tries again only after a second.
int largestListenBacklog();

// A save writes and renames its temporary within milliseconds; one this old is left
// over from a save that died.
inline constexpr int kStaleTempSeconds = 60;

// A save that left the file as it was: the path as the caller showed it, and why.
class SaveError : public std::runtime_error {
 public:
  SaveError(std::string shownPath, std::string reason);
  const std::string& shownPath() const noexcept { return shownPath_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string shownPath_;
  std::string reason_;
};

}  // namespace tarnwick::files
