#include "app/StartDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/vcl/core/exception.h"
#include "platform/win/clock.h"

namespace tarnwick::app {

QString displayText(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

namespace {

// A directory only we may use: ours, and closed to group and others.
bool privateDirectory(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The pid the holder wrote, once it has: it writes right after taking the lock, so a
// panel that meets the lock at that moment waits a little for it.
QString holderPid(int fd) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n > 0) {
      char* end = nullptr;
      const long pid = std::strtol(buffer, &end, 10);
      if (pid > 0 && end && *end == '\n') return QString::number(pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return QStringLiteral("unknown");
}

}  // namespace

std::optional<std::string> runtimeDirectory() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || dir[0] != '/') return std::nullopt;
  struct stat st;
  if (::stat(dir, &st) != 0 || !privateDirectory(st)) return std::nullopt;
  return std::string(dir);
}

std::string lockFileName(dev_t device, ino_t inode) {
  char name[64];
  std::snprintf(name, sizeof name, "tarnwick-%llx-%llx.lock",
                static_cast<unsigned long long>(device), static_cast<unsigned long long>(inode));
  return name;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

// The file goes while the lock is still held: a panel that opened it meanwhile finds,
// once it has the lock, that the name no longer leads to its file, and starts over.
void InstanceLock::release() {
  if (!fd_.valid()) return;
  ::unlink(path_.c_str());
  fd_.reset();
  path_.clear();
}

InstanceLock InstanceLock::take(const std::string& lockDir, int dirFd, const QString& shownDir) {
  InstanceLock none;
  struct stat target;
  if (::fstat(dirFd, &target) != 0) return none;
  const UniqueFd dir(::open(lockDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat dirStat;
  if (!dir.valid() || ::fstat(dir.get(), &dirStat) != 0 || !privateDirectory(dirStat)) return none;
  const std::string name = lockFileName(target.st_dev, target.st_ino);

  for (int attempt = 0; attempt < 16; ++attempt) {
    UniqueFd fd(::openat(dir.get(), name.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      return none;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return none;
      throw Exception(QStringLiteral("Tarnwick is already running in %1, process %2")
                          .arg(shownDir, holderPid(fd.get())));
    }
    struct stat now;
    if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != st.st_dev || now.st_ino != st.st_ino)
      continue;  // released and removed while we waited for it
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      // The lock holds without the pid; a second panel then names no process.
    }
    InstanceLock lock;
    lock.fd_ = std::move(fd);
    lock.path_ = lockDir + "/" + name;
    return lock;
  }
  return none;
}

bool StartDirectory::removed() const {
  struct stat st;
  return fd_.valid() && ::fstat(fd_.get(), &st) == 0 && st.st_nlink == 0;
}

StartDirectory StartDirectory::open() {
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
  if (const auto lockDir = runtimeDirectory())
    d.lock_ = InstanceLock::take(*lockDir, d.fd_.get(), displayText(d.path_));
  return d;
}

}  // namespace tarnwick::app
