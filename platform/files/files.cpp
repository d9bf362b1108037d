#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <utility>

#include "platform/files/fd.h"

namespace tarnwick::files {
namespace {

// Why a save failed; becomes the SaveError's reason at the edge.
struct SaveFailure {
  std::string reason;
};

[[noreturn]] void fail(int code) { throw SaveFailure{std::strerror(code)}; }

std::string dirOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name inside an open directory. Every step of a save goes through the directory's
// descriptor, so no step needs the whole path to fit PATH_MAX.
struct Place {
  UniqueFd owned;
  int dir = AT_FDCWD;
  std::string name;
};

// path relative to at; its last component becomes the name.
void moveTo(Place& place, int at, const std::string& path) {
  if (path.empty()) fail(ENOENT);
  std::string name = nameOf(path);
  if (name.empty()) fail(EISDIR);
  if (path.find('/') != std::string::npos) {
    UniqueFd dir(::openat(at, dirOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) fail(errno);
    place.owned = std::move(dir);
    place.dir = place.owned.get();
  } else if (at != place.dir) {
    place.owned = UniqueFd();
    place.dir = at;
  }
  place.name = std::move(name);
}

// The file a symlink chain ends at, existing or not: that is the file the operator
// means, and replacing the link itself would turn it into a plain file.
void resolveLinks(Place& place) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::fstatat(place.dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode))
      return;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(place.dir, place.name.c_str(), target.data(), target.size());
    if (n < 0) fail(errno);
    if (static_cast<std::size_t>(n) >= target.size()) fail(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    moveTo(place, place.dir, target);
  }
  fail(ELOOP);
}

ReadResult readAt(int at, const std::string& path, std::size_t limit) {
  ReadResult result;
  // O_NONBLOCK: a FIFO without a writer must not hold the caller.
  UniqueFd fd(::openat(at, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    result.error = path.empty() ? ENOENT : errno;
    return result;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    result.error = errno;
    return result;
  }
  if (S_ISDIR(st.st_mode)) {
    result.error = EISDIR;
    return result;
  }
  result.regular = S_ISREG(st.st_mode);
  constexpr std::size_t kChunk = 64 * 1024;
  std::size_t got = 0;
  while (got < limit) {
    result.bytes.resize(std::min(limit, got + kChunk));
    const ssize_t n = ::read(fd.get(), result.bytes.data() + got, result.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) result.error = errno;
    if (n <= 0) break;  // end of file, nothing more without waiting, or an error
    got += static_cast<std::size_t>(n);
  }
  result.bytes.resize(got);
  return result;
}

// Writes bytes from offset 0; returns 0 or the errno that stopped it. A short write is
// retried, so that the next call reports why (EFBIG, ENOSPC).
int writeAll(int fd, std::span<const std::uint8_t> bytes, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// Makes a completed rename survive a crash; the save has already succeeded, so a
// directory that cannot be synced is not a failure.
void syncDirectory(int dir) {
  UniqueFd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid() && ::fsync(fd.get()) != 0) {
    // Nothing left to undo.
  }
}

constexpr char kTempChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTempRandomChars = 8;

// ".<name>.tmp-": the name is cut so that the whole stays within NAME_MAX.
std::string tempStem(const std::string& target) {
  std::string stem = ".";
  stem.append(target, 0, 200).append(".tmp-");
  return stem;
}

bool isTempOf(const std::string& stem, const char* entry) {
  const std::string_view name(entry);
  if (name.size() != stem.size() + kTempRandomChars || !name.starts_with(stem)) return false;
  return name.substr(stem.size()).find_first_not_of(kTempChars) == std::string_view::npos;
}

// Removes what saves killed midway left behind. Only the saving user's regular files
// untouched for a while are taken: a temporary of a save running now is fresh.
void removeStaleTemps(int dir, const std::string& target) {
  UniqueFd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return;  // an unreadable directory is not the save's concern
  DIR* listing = ::fdopendir(fd.get());
  if (!listing) return;
  fd.release();  // the listing owns it now
  const std::string stem = tempStem(target);
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(listing)) {
    if (!isTempOf(stem, entry->d_name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now - st.st_mtime < kStaleTempSeconds) continue;
    if (::unlinkat(::dirfd(listing), entry->d_name, 0) != 0) {
      // Someone else's cleanup got there first, or the directory refuses; harmless.
    }
  }
  ::closedir(listing);
}

// A new file beside the target, removed again unless it was renamed into place.
class TempFile {
 public:
  // Returns 0, or the errno of the last attempt.
  int create(int dir, const std::string& target) {
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kTempChars - 2);
    const std::string stem = tempStem(target);
    dir_ = dir;
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = stem;
      for (std::size_t i = 0; i < kTempRandomChars; ++i) name_ += kTempChars[pick(random)];
      // 0666 lets the kernel apply the umask and any default ACL.
      fd_ = UniqueFd(
          ::openat(dir, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
      if (fd_.valid()) return 0;
      if (errno != EEXIST) break;
    }
    const int error = errno;
    name_.clear();
    return error;
  }
  ~TempFile() {
    if (fd_.valid()) fd_.close();
    if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
  }

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  int close() { return fd_.close(); }
  void committed() { name_.clear(); }

 private:
  UniqueFd fd_;
  int dir_ = AT_FDCWD;
  std::string name_;
};

// Extended attributes a new file would not carry (ACLs, user attributes). Security
// labels are left out: the system gives a new file its label by its own rules.
bool hasOwnAttributes(int fd) {
  const ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size <= 0) return false;
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::flistxattr(fd, names.data(), names.size());
  if (got < 0) return true;  // changed under us: do not guess
  names.resize(static_cast<std::size_t>(got));
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = std::min(names.find('\0', at), names.size());
    if (!std::string_view(names).substr(at, end - at).starts_with("security.")) return true;
    at = end + 1;
  }
  return false;
}

// A rename gives the path a new inode. That is the same file to its reader only where
// the old inode was the saving user's, with no other link and nothing attached.
bool renameKeepsIdentity(int fd, const struct stat& old) {
  return S_ISREG(old.st_mode) && old.st_uid == ::geteuid() && old.st_nlink == 1 &&
         !hasOwnAttributes(fd);
}

enum class Replaced { Yes, Refused };

Replaced replaceAtomically(const Place& place, const struct stat* old,
                           std::span<const std::uint8_t> bytes) {
  TempFile temp;
  if (const int error = temp.create(place.dir, place.name)) {
    if (old && (error == EACCES || error == EPERM)) return Replaced::Refused;
    fail(error);
  }
  if (old) {
    // The group a plain rewrite would keep; where it cannot be given, write in place.
    if (old->st_gid != ::getegid() && ::fchown(temp.fd(), static_cast<uid_t>(-1), old->st_gid) != 0)
      return Replaced::Refused;
    if (::fchmod(temp.fd(), old->st_mode & 07777) != 0) fail(errno);
  }
  std::size_t written = 0;
  if (const int error = writeAll(temp.fd(), bytes, written)) fail(error);
  if (::fsync(temp.fd()) != 0) fail(errno);
  if (temp.close() != 0) fail(errno);
  if (::renameat(place.dir, temp.name().c_str(), place.dir, place.name.c_str()) != 0) {
    const int error = errno;
    if (old && (error == EACCES || error == EPERM || error == EBUSY)) return Replaced::Refused;
    fail(error);
  }
  temp.committed();
  syncDirectory(place.dir);
  return Replaced::Yes;
}

// Puts back what a failed in-place write overwrote, as far as the old content is known.
void restore(int fd, const std::vector<std::uint8_t>& old, std::size_t touched) {
  std::size_t written = 0;
  writeAll(fd, std::span(old).first(std::min(touched, old.size())), written);
  if (::ftruncate(fd, static_cast<off_t>(old.size())) != 0 || ::fsync(fd) != 0) {
    // Best effort; the caller reports the original failure.
  }
}

// The new bytes go over the old ones before the file is cut to length, so a failed
// write loses only the overwritten part, and that is put back when the old content
// could be read first.
void overwriteInPlace(const Place& place, UniqueFd& fd, const struct stat& old,
                      std::span<const std::uint8_t> bytes) {
  std::optional<std::vector<std::uint8_t>> before;
  if (old.st_size <= (1 << 20)) {
    ReadResult read = readAt(place.dir, place.name, static_cast<std::size_t>(old.st_size));
    if (read.error == 0) before = std::move(read.bytes);
  }
  std::size_t written = 0;
  int error = writeAll(fd.get(), bytes, written);
  std::size_t touched = written;
  if (!error) {
    touched = SIZE_MAX;  // the tail may be gone from here on
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd.get()) != 0)
      error = errno;
  }
  if (!error && fd.close() != 0) error = errno;
  if (!error) return;
  if (before && fd.valid()) restore(fd.get(), *before, touched);
  fail(error);
}

void save(Place& place, std::span<const std::uint8_t> bytes) {
  resolveLinks(place);
  struct stat old;
  const bool exists = ::fstatat(place.dir, place.name.c_str(), &old, 0) == 0;
  if (!exists && errno != ENOENT) fail(errno);
  UniqueFd existing;
  if (exists) {
    if (S_ISDIR(old.st_mode)) fail(EISDIR);
    // A device or FIFO must never be renamed over.
    if (!S_ISREG(old.st_mode)) throw SaveFailure{"Not a regular file"};
    // Opening without O_TRUNC changes nothing, and answers whether the caller may write it:
    // an operator who made the file read-only means it.
    existing = UniqueFd(::openat(place.dir, place.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!existing.valid()) fail(errno);
  }
  removeStaleTemps(place.dir, place.name);
  if (!exists || renameKeepsIdentity(existing.get(), old)) {
    if (replaceAtomically(place, exists ? &old : nullptr, bytes) == Replaced::Yes) return;
  }
  overwriteInPlace(place, existing, old, bytes);
}

[[noreturn]] void report(const std::string& shownPath, const SaveFailure& failure) {
  throw SaveError(shownPath, failure.reason);
}

}  // namespace

int largestListenBacklog() {
  const ReadResult read = readBytes("/proc/sys/net/core/somaxconn", 32);
  const std::string text(read.bytes.begin(), read.bytes.end());
  char* end = nullptr;
  const long configured = std::strtol(text.c_str(), &end, 10);
  if (read.error != 0 || end == text.c_str() || configured <= SOMAXCONN) return SOMAXCONN;
  return static_cast<int>(std::min<long>(configured, INT_MAX));
}

ReadResult readBytes(const std::string& path, std::size_t limit) {
  return readAt(AT_FDCWD, path, limit);
}

ReadResult readBytesAt(int dirFd, const std::string& name, std::size_t limit) {
  return readAt(dirFd, name, limit);
}

void saveBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  try {
    Place place;
    moveTo(place, AT_FDCWD, path);
    save(place, bytes);
  } catch (const SaveFailure& failure) {
    report(path, failure);
  }
}

void saveBytesAt(int dirFd, const std::string& name, const std::string& shownPath,
                 std::span<const std::uint8_t> bytes) {
  try {
    Place place;
    moveTo(place, dirFd, name);
    save(place, bytes);
  } catch (const SaveFailure& failure) {
    report(shownPath, failure);
  }
}

SaveError::SaveError(std::string shownPath, std::string reason)
    : std::runtime_error(shownPath + ": " + reason),
      shownPath_(std::move(shownPath)),
      reason_(std::move(reason)) {}

}  // namespace tarnwick::files
