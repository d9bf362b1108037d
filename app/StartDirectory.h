#pragma once
// The directory the panel was started in, held open for the whole run: default.cfg is
// reached relative to it, so a path longer than PATH_MAX loads and saves like any other.
// Holding it also takes the lock that keeps a second panel out of the same directory.
#include <sys/types.h>

#include <QString>
#include <optional>
#include <string>

#include "app/lock/PanelLock.h"
#include "platform/files/fd.h"

namespace tarnwick::app {

using files::UniqueFd;

// Text for the operator from bytes the system reports: invalid UTF-8 becomes U+FFFD.
QString displayText(const std::string& bytes);

// The start-up directory: its path as reported, a descriptor for it, and its lock.
class StartDirectory {
 public:
  // The current directory now. Throws Exception when there is none (deleted before
  // the start) or when another panel runs in it. The lock is taken in the state
  // directory; only where that cannot hold it, in the runtime directory chosen for the
  // socket, and standard error says so. Where neither can, standard error says why and
  // the panel runs without it.
  static StartDirectory open(const lock::Candidates& places = lock::candidates());

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  bool locked() const { return lock_.held(); }
  // Where this panel's control socket goes: in the runtime directory, and only while
  // the panel holds its lock (which makes any socket of that name a dead panel's).
  // Empty otherwise, and controlSocketProblem() says why.
  std::string controlSocketPath() const;
  std::string controlSocketProblem() const;
  // The directory was removed since the start: no file can be made in it any more.
  bool removed() const;
  // Whether a save of name could go ahead here, as far as the system says for this
  // process: the file itself is writable, or it is missing and the directory is (a
  // read-only mount answers no to both).
  bool canTake(const std::string& name) const;

 private:
  std::string path_;
  UniqueFd fd_;
  lock::PanelLock lock_;
  lock::Directory socketDir_;
  // Takes the lock in lockDir; throws as open() does when another panel holds it.
  // Returns why it could not be set up; empty when it was taken.
  std::string takeLock(const std::string& lockDir);
};

}  // namespace tarnwick::app
