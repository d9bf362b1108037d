#include "app/lock/PanelLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/files/fd.h"

namespace tarnwick::lock {

namespace {

using files::UniqueFd;

std::string errorText(int error) { return std::strerror(error); }

// Why the directory open as fd is no place for the files; empty when it is one.
std::string unfit(int fd, const std::string& shown) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return shown + ": " + errorText(errno);
  if (!S_ISDIR(st.st_mode)) return shown + " is not a directory";
  if (st.st_uid != ::geteuid()) return shown + " belongs to user " + std::to_string(st.st_uid);
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return shown + " is open to others (mode " + mode + ")";
  }
  return {};
}

int openDirectory(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why path is no place for the files; empty when it is one.
std::string checkExisting(const std::string& path, const std::string& shown) {
  const UniqueFd fd(openDirectory(path));
  if (!fd.valid()) {
    if (errno == ELOOP || errno == ENOTDIR) return shown + " is not a directory";
    return shown + ": " + errorText(errno);
  }
  return unfit(fd.get(), shown);
}

// The shared candidate: made 0700 when missing, refused when someone else made it.
std::string checkOrMake(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    const UniqueFd fd(openDirectory(path));
    // A umask may have taken our own bits; nothing can have added others'.
    if (!fd.valid() || ::fchmod(fd.get(), 0700) != 0) return path + ": " + errorText(errno);
    return unfit(fd.get(), path);
  }
  if (errno != EEXIST) return path + " cannot be made: " + errorText(errno);
  return checkExisting(path, path);
}

std::string fileName(dev_t device, ino_t inode, const char* suffix) {
  char name[80];
  std::snprintf(name, sizeof name, "tarnwick-%llx-%llx.%s", static_cast<unsigned long long>(device),
                static_cast<unsigned long long>(inode), suffix);
  return name;
}

PanelFiles filesFor(const struct stat& start, const Directory& directory,
                    const Directory& lockDirectory) {
  PanelFiles files{directory, {}, {}, lockDirectory, {}};
  const std::string lock = lockFileName(start.st_dev, start.st_ino);
  if (!lockDirectory.path.empty()) files.lock = lockDirectory.path + "/" + lock;
  if (directory.path.empty()) return files;
  files.runtimeLock = directory.path + "/" + lock;
  files.socket = directory.path + "/" + socketFileName(start.st_dev, start.st_ino);
  return files;
}

// The user's home: $HOME, else the password database's.
std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  const struct passwd* user = ::getpwuid(::geteuid());
  return user && user->pw_dir && user->pw_dir[0] == '/' ? user->pw_dir : "";
}

// The pid a holder wrote in the lock file, once it has, and the note on the line after.
struct Written {
  std::string pid;
  std::string note;
};

std::optional<Written> writtenHolder(int fd) {
  char buffer[32 + 4096] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return std::nullopt;
  char* end = nullptr;
  const long pid = std::strtol(buffer, &end, 10);
  if (pid <= 0 || !end || *end != '\n') return std::nullopt;
  const std::string rest(end + 1, buffer + n);
  const std::size_t line = rest.find('\n');
  return Written{std::to_string(pid),
                 line == std::string::npos ? std::string() : rest.substr(0, line)};
}

std::optional<std::string> writtenPid(int fd) {
  if (auto written = writtenHolder(fd)) return written->pid;
  return std::nullopt;
}

}  // namespace

Candidates candidates() {
  Candidates places;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) places.runtime = runtime;
  const std::string uid = std::to_string(::geteuid());
  places.userRun = "/run/user/" + uid;
  places.shared = "/tmp/tarnwick-" + uid;
  const char* stateHome = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is to be ignored, as the base directory rules say.
  if (stateHome && stateHome[0] == '/')
    places.state = std::string(stateHome) + "/tarnwick";
  else if (const std::string home = homeDirectory(); !home.empty())
    places.state = home + "/.local/state/tarnwick";
  return places;
}

Directory chooseLockDirectory(const Candidates& places) {
  const std::string& path = places.state;
  if (path.empty() || path[0] != '/')
    return {{}, "no state directory for the lock (no home directory, no XDG_STATE_HOME)"};
  // The parents as the base directory rules make them, 0700; ours is checked below.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
      return {{}, parent + " cannot be made: " + errorText(errno)};
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return {{}, path + " cannot be made: " + errorText(errno)};
  const UniqueFd fd(openDirectory(path));
  if (!fd.valid()) {
    if (errno == ELOOP || errno == ENOTDIR) return {{}, path + " is not a directory"};
    return {{}, path + ": " + errorText(errno)};
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return {{}, path + ": " + errorText(errno)};
  if (st.st_uid != ::geteuid()) return {{}, path + " belongs to user " + std::to_string(st.st_uid)};
  // Ours: a umask, or an earlier hand, may have left it open; no one else may enter it.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
    return {{}, path + ": " + errorText(errno)};
  if (const std::string why = unfit(fd.get(), path); !why.empty()) return {{}, why};
  return {path, {}};
}

Directory chooseDirectory(const Candidates& places) {
  std::string why;
  if (!places.runtime) {
    why = "XDG_RUNTIME_DIR is not set";
  } else {
    const std::string shown = "XDG_RUNTIME_DIR " + *places.runtime;
    if (places.runtime->empty() || (*places.runtime)[0] != '/') {
      why = shown + " is not an absolute path";
    } else {
      why = checkExisting(*places.runtime, shown);
      if (why.empty()) return {*places.runtime, {}};
    }
  }
  const std::string userRun = checkExisting(places.userRun, places.userRun);
  if (userRun.empty()) return {places.userRun, {}};
  const std::string shared = checkOrMake(places.shared);
  if (shared.empty()) return {places.shared, {}};
  return {{}, "no private runtime directory (" + why + "; " + userRun + "; " + shared + ")"};
}

std::string lockFileName(dev_t device, ino_t inode) { return fileName(device, inode, "lock"); }
// Beside the directory's lock, with the same fallback.
Directory boardLockDirectory() {
  Directory directory = chooseLockDirectory();
  return directory.path.empty() ? chooseDirectory() : directory;
}

std::string boardLockFileName(std::string_view key) {
  return "tarnwick-board-" + std::string(key) + ".lock";
}
std::string socketFileName(dev_t device, ino_t inode) { return fileName(device, inode, "sock"); }

PanelFiles panelFiles(int dirFd, const Directory& directory, const Directory& lockDirectory) {
  struct stat st;
  if (::fstat(dirFd, &st) != 0) return {directory, {}, {}, lockDirectory, {}};
  return filesFor(st, directory, lockDirectory);
}

PanelFiles panelFiles(const std::string& startDir, const Directory& directory,
                      const Directory& lockDirectory) {
  struct stat st;
  if (::stat(startDir.c_str(), &st) != 0) return {directory, {}, {}, lockDirectory, {}};
  return filesFor(st, directory, lockDirectory);
}

std::optional<std::string> holder(const std::string& lockPath) {
  const UniqueFd fd(::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  // Shared and let go at once: a panel starting meanwhile waits out this moment.
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return std::nullopt;
  if (errno != EWOULDBLOCK) return std::nullopt;
  return writtenPid(fd.get()).value_or("unknown");
}

PanelLock::PanelLock(PanelLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PanelLock& PanelLock::operator=(PanelLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PanelLock::~PanelLock() { release(); }

// The file goes while the lock is still held: a panel that opened it meanwhile finds,
// once it has the lock, that the name no longer leads to its file, and starts over.
void PanelLock::release() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(std::exchange(fd_, -1));
  path_.clear();
}

PanelLock::Result PanelLock::take(const std::string& lockDir, int dirFd) {
  struct stat target;
  if (::fstat(dirFd, &target) != 0) {
    Result result;
    result.problem = "the start-up directory: " + errorText(errno);
    return result;
  }
  return take(lockDir, lockFileName(target.st_dev, target.st_ino), {});
}

PanelLock::Result PanelLock::take(const std::string& lockDir, const std::string& name,
                                  const std::string& note) {
  Result result;
  const UniqueFd dir(openDirectory(lockDir));
  if (!dir.valid()) {
    result.problem = lockDir + ": " + errorText(errno);
    return result;
  }
  if (auto why = unfit(dir.get(), lockDir); !why.empty()) {
    result.problem = why;
    return result;
  }
  const std::string path = lockDir + "/" + name;

  for (int attempt = 0; attempt < 16; ++attempt) {
    UniqueFd fd(::openat(dir.get(), name.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.valid()) {
      result.problem = path + ": " + errorText(errno);
      return result;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      result.problem = path + " is not a file of ours";
      return result;
    }
    // Another panel holds it for good once it has written its pid; a tool that only
    // looked holds it for a moment and writes nothing.
    bool locked = false;
    for (int wait = 0; wait < 50 && !locked; ++wait) {
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        locked = true;
        break;
      }
      if (errno != EWOULDBLOCK) {
        result.problem = path + ": " + errorText(errno);
        return result;
      }
      if (wait >= 10) {
        if (auto written = writtenHolder(fd.get())) {
          result.outcome = Outcome::Held;
          result.holder = written->pid;
          result.holderNote = written->note;
          return result;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!locked) {
      result.outcome = Outcome::Held;
      result.holder = "unknown";
      return result;
    }
    struct stat now;
    if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != st.st_dev || now.st_ino != st.st_ino)
      continue;  // released and removed while we waited for it
    const std::string pid =
        std::to_string(::getpid()) + "\n" + (note.empty() ? std::string() : note + "\n");
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      // The lock holds without the pid; a second panel then names no process.
    }
    result.outcome = Outcome::Taken;
    result.lock.fd_ = fd.release();
    result.lock.path_ = path;
    return result;
  }
  result.problem = path + " keeps changing";
  return result;
}

}  // namespace tarnwick::lock
