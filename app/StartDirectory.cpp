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

}  // namespace

bool StartDirectory::removed() const {
  struct stat st;
  return fd_.valid() && ::fstat(fd_.get(), &st) == 0 && st.st_nlink == 0;
}

bool StartDirectory::canTake(const std::string& name) const {
  if (::faccessat(fd_.get(), name.c_str(), W_OK, AT_EACCESS) == 0) return true;
  return errno == ENOENT && ::faccessat(fd_.get(), ".", W_OK, AT_EACCESS) == 0;
}

std::string StartDirectory::controlSocketPath() const {
  if (!locked()) return {};
  const std::string& lockPath = lock_.path();
  const lock::Directory dir{lockPath.substr(0, lockPath.rfind('/')), {}};
  return lock::panelFiles(fd_.get(), dir).socket;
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
  const lock::Directory lockDir = lock::chooseDirectory(places);
  if (lockDir.path.empty()) {
    warn("running without the one-panel lock: " + lockDir.problem);
    return d;
  }
  auto taken = lock::PanelLock::take(lockDir.path, d.fd_.get());
  switch (taken.outcome) {
    case lock::PanelLock::Outcome::Taken:
      d.lock_ = std::move(taken.lock);
      break;
    case lock::PanelLock::Outcome::Held:
      throw Exception(QStringLiteral("Tarnwick is already running in %1, process %2")
                          .arg(displayText(d.path_), QString::fromStdString(taken.holder)));
    case lock::PanelLock::Outcome::NotTaken:
      warn("running without the one-panel lock: " + taken.problem);
      break;
  }
  return d;
}

}  // namespace tarnwick::app
