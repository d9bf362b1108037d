#pragma once
// Where a panel's per-directory files live and the lock that keeps a second panel out
// of its start-up directory. No Qt: the tools link it to find a running panel.
//
// Every start-up directory has one name, tarnwick-DEV-INODE (its device and inode in
// hex), so that every path to the same directory meets the same files: STATE/NAME.lock,
// flocked by the panel and holding its pid, and RUN/NAME.sock. STATE is the user's state
// directory (chooseLockDirectory()): in the home, so that panels started from the
// desktop, over ssh or from cron meet the same lock whatever their runtime directories,
// and made by the user, so that no one else can take it first. RUN is chosen by
// chooseDirectory() from the runtime directories; its NAME.lock is the lock only where
// the state directory cannot hold one (a file system without locks).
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
  // $XDG_STATE_HOME/tarnwick, else ~/.local/state/tarnwick; empty when there is no home.
  std::string state;
};

// The candidates of this process: its environment and its effective uid.
Candidates candidates();

// The runtime directory, for the socket: the first candidate that is a directory of
// ours that no one else may enter (mode 0700 or tighter, reached without a symbolic
// link). The last one is made 0700 when it is missing; one that exists with another
// owner or a looser mode is refused.
Directory chooseDirectory(const Candidates& places = candidates());

// The lock's directory, places.state: made 0700 with any parent that is missing, and
// refused unless it is a directory of the user's own (reached without a symbolic link);
// one of ours that others may enter is made 0700 again.
Directory chooseLockDirectory(const Candidates& places = candidates());

// The file names for a start-up directory with this device and inode.
std::string lockFileName(dev_t device, ino_t inode);
std::string socketFileName(dev_t device, ino_t inode);
// Where a board's lock goes: beside the panels' locks, so that it moves with them.
Directory boardLockDirectory();
// The lock file of one board, from the device library's file-name-safe key of it
// (boardLockKey): tarnwick-board-KEY.lock, beside the panels' locks.
std::string boardLockFileName(std::string_view key);

// The full paths for one start-up directory; a path is empty when its directory has none
// (or the start-up directory cannot be looked at).
struct PanelFiles {
  Directory directory;  // of the socket, and of the lock where the state has none
  std::string lock;     // in lockDirectory
  std::string socket;   // in directory
  Directory lockDirectory;
  std::string runtimeLock;  // in directory: the lock where lockDirectory cannot hold one
};

// For the start-up directory open as dirFd, or at startDir.
PanelFiles panelFiles(int dirFd, const Directory& directory = chooseDirectory(),
                      const Directory& lockDirectory = chooseLockDirectory());
PanelFiles panelFiles(const std::string& startDir, const Directory& directory = chooseDirectory(),
                      const Directory& lockDirectory = chooseLockDirectory());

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
  PanelLock lock;          // held when Taken
  std::string holder;      // Held: the holder's pid, or "unknown"
  std::string holderNote;  // Held: the note the holder wrote; empty when none
  std::string problem;     // NotTaken: why
};

}  // namespace tarnwick::lock
