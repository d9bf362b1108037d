#pragma once
// The directory the panel was started in, held open for the whole run: default.cfg is
// reached relative to it, so a path longer than PATH_MAX loads and saves like any other.
// Holding it also takes the lock that keeps a second panel out of the same directory.
#include <sys/types.h>

#include <QString>
#include <optional>
#include <string>

#include "platform/files/fd.h"

namespace tarnwick::app {

using files::UniqueFd;

// Text for the operator from bytes the system reports: invalid UTF-8 becomes U+FFFD.
QString displayText(const std::string& bytes);

// The directory for the lock files: $XDG_RUNTIME_DIR when it is an absolute path to a
// directory of ours that no one else may enter (mode 0700); nullopt otherwise.
std::optional<std::string> runtimeDirectory();

// The lock file's name for a directory, keyed on its device and inode so that every
// path to the same directory meets the same lock.
std::string lockFileName(dev_t device, ino_t inode);

// Held by a panel for one directory; a second one for the same directory is refused
// while the first is alive. The lock is an flock on a file in the runtime directory,
// so it dies with its process and a stale file is simply taken over.
class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  ~InstanceLock();

  // Takes the lock for the directory open as dirFd in lockDir. Throws Exception
  // "Tarnwick is already running in DIR, process N" when another panel holds it; DIR is
  // shownDir. A lock that cannot be set up at all is not taken: the panel runs without.
  static InstanceLock take(const std::string& lockDir, int dirFd, const QString& shownDir);

  bool held() const { return fd_.valid(); }

 private:
  void release();

  UniqueFd fd_;
  std::string path_;
};

// The start-up directory: its path as reported, a descriptor for it, and its lock.
class StartDirectory {
 public:
  // The current directory now. Throws Exception when there is none (deleted before
  // the start) or when another panel runs in it; the lock is taken in the runtime
  // directory, if there is one.
  static StartDirectory open();

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  bool locked() const { return lock_.held(); }
  // The directory was removed since the start: no file can be made in it any more.
  bool removed() const;

 private:
  std::string path_;
  UniqueFd fd_;
  InstanceLock lock_;
};

}  // namespace tarnwick::app
