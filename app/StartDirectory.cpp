/*
 * Opens the directory the process was started in, keeps a descriptor for it and takes the
 * one-panel lock on it. open() depends on its order: the path goes into the error texts, the
 * descriptor is what the lock is taken for, and the socket directory serves both to look for a
 * rival's lock and as the second place to take one. A lock held by another process ends the start
 * with an exception, while a lock that cannot be set up only leaves a warning. The later queries
 * go through the descriptor, so they still concern the same directory after it is renamed.
 */
#include "app/StartDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/vcl/core/exception.h"
#include "platform/win/clock.h"

namespace tarnwick::app {

QString displayText(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

namespace {

// A problem the operator cannot see in the window, on standard error.
void warn(const std::string& text) { std::fprintf(stderr, "tarnwick: %s\n", text.c_str()); }

[[noreturn]] void alreadyRunning(const std::string& path, const std::string& pid) {
  throw Exception(QStringLiteral("Tarnwick is already running in %1, process %2")
                      .arg(displayText(path), QString::fromStdString(pid)));
}

}  // namespace

bool StartDirectory::removed() const {
  struct stat st;
  // The open descriptor keeps the inode alive after the directory is deleted, so fstat() still
  // succeeds and shows a link count of 0. Without a descriptor, or when fstat() fails, the answer
  // is false.
  return fd_.valid() && ::fstat(fd_.get(), &st) == 0 && st.st_nlink == 0;
}

bool StartDirectory::canTake(const std::string& name) const {
  // AT_EACCESS asks for the effective user and group, which are the ones a later open() is judged
  // by; plain access checks use the real ones.
  if (::faccessat(fd_.get(), name.c_str(), W_OK, AT_EACCESS) == 0) return true;
  // errno still belongs to the first call here, because the left side is evaluated before the
  // second faccessat() can change it.
  return errno == ENOENT && ::faccessat(fd_.get(), ".", W_OK, AT_EACCESS) == 0;
}

std::string StartDirectory::controlSocketPath() const {
  if (!locked() || socketDir_.path.empty()) return {};
  return lock::panelFiles(fd_.get(), socketDir_, {}).socket;
}

std::string StartDirectory::controlSocketProblem() const {
  if (socketDir_.path.empty()) return socketDir_.problem;
  if (!locked()) return "the panel holds no lock, so a socket could be another's";
  // Reached only with a socket directory chosen and the lock held, so an empty path here means
  // panelFiles() gave no socket name.
  if (controlSocketPath().empty()) return "the start-up directory cannot be looked at";
  return {};
}

StartDirectory StartDirectory::open(const lock::Candidates& places) {
  StartDirectory d;
  int error = 0;
  d.path_ = GetCurrentDir(&error);
  if (d.path_.empty())
    throw Exception(
        QStringLiteral("Tarnwick cannot find the directory it was started in (%1). Start it "
                       "again from an existing directory.")
            .arg(QString::fromLocal8Bit(std::strerror(error))));
  // Read access where we have it, so the directory can also be synced after a save; a
  // directory we may only search is still good for reaching default.cfg.
  d.fd_ = UniqueFd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.fd_.valid()) d.fd_ = UniqueFd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!d.fd_.valid())
    throw Exception(QStringLiteral("Tarnwick cannot open the directory %1 (%2).")
                        .arg(displayText(d.path_), QString::fromLocal8Bit(std::strerror(errno))));
  d.socketDir_ = lock::chooseDirectory(places);
  // Taken in the state directory; in the runtime one only where that cannot hold it.
  std::string notInState;
  const lock::Directory stateDir = lock::chooseLockDirectory(places);
  if (stateDir.path.empty()) {
    notInState = stateDir.problem;
  } else if (const std::string why = d.takeLock(stateDir.path); !why.empty()) {
    notInState = why;
  } else {
    // A panel whose state directory failed it holds the runtime one's instead.
    const std::string other = lock::panelFiles(d.fd_.get(), d.socketDir_, {}).runtimeLock;
    // Holding the state directory's lock does not rule out a panel that fell back to the runtime
    // directory, so that lock's holder is looked up as well.
    if (const auto pid = other.empty() ? std::nullopt : lock::holder(other))
      alreadyRunning(d.path_, *pid);
    return d;
  }
  if (d.socketDir_.path.empty()) {
    warn("running without the one-panel lock: " + notInState + "; " + d.socketDir_.problem);
    return d;
  }
  warn("the one-panel lock is taken in " + d.socketDir_.path + " instead: " + notInState);
  if (const std::string why = d.takeLock(d.socketDir_.path); !why.empty())
    warn("running without the one-panel lock: " + why);
  return d;
}

std::string StartDirectory::takeLock(const std::string& lockDir) {
  auto taken = lock::PanelLock::take(lockDir, fd_.get());
  switch (taken.outcome) {
    case lock::PanelLock::Outcome::Taken:
      lock_ = std::move(taken.lock);
      return {};
    case lock::PanelLock::Outcome::Held:
      // No break is needed: alreadyRunning() never returns, so control cannot run on into the next
      // case.
      alreadyRunning(path_, taken.holder);
    case lock::PanelLock::Outcome::NotTaken:
      break;
  }
  return taken.problem;
}

}  // namespace tarnwick::app
