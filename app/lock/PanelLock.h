#pragma once
// Where a panel's per-directory files live and the lock that keeps a second panel out
// of its start-up directory. No Qt: the tools link it to find a running panel.
//
// Every start-up directory has one name, tarnwick-DEV-INODE (its device and inode in
// hex), so that every path to the same directory meets the same files: DIR/NAME.lock,
// flocked by the panel and holding its pid, and DIR/NAME.sock beside it. DIR is chosen
// by chooseDirectory(), the same way for a panel started from the desktop and one
// started over ssh or from cron.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::lock {

// The directory for the files, or why there is none.
struct Directory {
  std::string path;     // absolute; empty when none can be used
  std::string problem;  // for standard error when path is empty: names each candidate
};

// The places tried, in order.
struct Candidates {
  std::optional<std::string> runtime;  // $XDG_RUNTIME_DIR, when set
  std::string userRun;                 // /run/user/UID
  std::string shared;                  // /tmp/tarnwick-UID, made when missing
};

// The candidates of this process: its environment and its effective uid.
Candidates candidates();

// The first candidate that is a directory of ours that no one else may enter (mode
// 0700 or tighter, reached without a symbolic link). The last one is made 0700 when it
// is missing; one that exists with another owner or a looser mode is refused.
Directory chooseDirectory(const Candidates& places = candidates());

// The file names for a start-up directory with this device and inode.
std::string lockFileName(dev_t device, ino_t inode);
std::string socketFileName(dev_t device, ino_t inode);
// Where a board's lock goes: beside the panels' locks, so that it moves with them.
Directory boardLockDirectory();
// The lock file of one board, from the device library's file-name-safe key of it
// (boardLockKey): tarnwick-board-KEY.lock, beside the panels' locks.
std::string boardLockFileName(std::string_view key);

// The full paths for one start-up directory; both empty when the directory has none.
struct PanelFiles {
  Directory directory;
  std::string lock;
  std::string socket;
};

// For the start-up directory open as dirFd, or at startDir.
PanelFiles panelFiles(int dirFd, const Directory& directory = chooseDirectory());
PanelFiles panelFiles(const std::string& startDir, const Directory& directory = chooseDirectory());

// The pid of the panel that holds the lock at lockPath ("unknown" when it has not
// written it); nullopt when no panel holds it, or the file cannot be checked.
std::optional<std::string> holder(const std::string& lockPath);

// The lock of one start-up directory, held for the life of its owner: an flock on the
// lock file, so it dies with its process and a stale file is simply taken over.
class PanelLock {
 public:
  enum class Outcome {
    Taken,     // held by us until we go
    Held,      // another panel holds it: holder names its pid
    NotTaken,  // it could not be set up: problem says why
  };
  struct Result;

  PanelLock() = default;
  PanelLock(PanelLock&& other) noexcept;
  PanelLock& operator=(PanelLock&& other) noexcept;
  PanelLock(const PanelLock&) = delete;
  PanelLock& operator=(const PanelLock&) = delete;
  ~PanelLock();

  // Takes the lock for the directory open as dirFd in the directory lockDir.
  static Result take(const std::string& lockDir, int dirFd);
  // Takes the lock file named name in lockDir. The holder writes its pid and, on the
  // next line, note (a board's lock: the holder's start-up directory), so that a panel
  // turned away can say who holds it.
  static Result take(const std::string& lockDir, const std::string& name, const std::string& note);

  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  void release();

  int fd_ = -1;
  std::string path_;
};

struct PanelLock::Result {
  Outcome outcome = Outcome::NotTaken;
  PanelLock lock;       // held when Taken
  std::string holder;   // Held: the holder's pid, or "unknown"
  std::string holderNote;  // Held: the note the holder wrote; empty when none
  std::string problem;  // NotTaken: why
};

}  // namespace tarnwick::lock
