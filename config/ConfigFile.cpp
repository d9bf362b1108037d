#include "config/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <random>
#include <string>

#include "platform/vcl/core/exception.h"

namespace tarnwick::config {
namespace {

// Why a save failed; becomes the FileCreateError's reason at the edge.
struct SaveFailure {
  QString reason;
};

[[noreturn]] void Fail(int code) { throw SaveFailure{qt_error_string(code)}; }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Some file systems (NFS) report a failed write only here.
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::string DirOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a symlink chain ends at, existing or not: that is the file the operator
// means, and replacing the link itself would turn it into a plain file.
std::string ResolveLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) Fail(errno);
    if (static_cast<std::size_t>(n) >= target.size()) Fail(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    if (!target.starts_with('/')) target = DirOf(path).append("/").append(target);
    path = target;
  }
  Fail(ELOOP);
}

// Up to limit bytes; nullopt when the file cannot be opened for reading.
std::optional<std::vector<std::uint8_t>> ReadUpTo(const std::string& path, std::size_t limit) {
  // O_NONBLOCK: a FIFO without a writer must not hold the caller.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  std::vector<std::uint8_t> bytes(limit);
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, or nothing more without waiting
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Writes bytes from offset 0; returns 0 or the errno that stopped it. A short write is
// retried, so that the next call reports why (EFBIG, ENOSPC).
int WriteAll(int fd, std::span<const std::uint8_t> bytes, std::size_t& written) {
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
void SyncDirectory(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid() && ::fsync(fd.get()) != 0) {
    // Nothing left to undo.
  }
}

// A new file beside the target, removed again unless it was renamed into place.
class TempFile {
 public:
  // Returns 0, or the errno of the last attempt.
  int Create(const std::string& dir, const std::string& targetName) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    // Leave room for the prefix and suffix within NAME_MAX.
    std::string stem = ".";
    stem.append(targetName, 0, 200).append(".tmp-");
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = stem;
      for (int i = 0; i < 8; ++i) name += kChars[pick(random)];
      path_ = dir;
      path_.append("/").append(name);
      // 0666 lets the kernel apply the umask and any default ACL.
      fd_ = Fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
      if (fd_.valid()) return 0;
      if (errno != EEXIST) break;
    }
    const int error = errno;
    path_.clear();
    return error;
  }
  ~TempFile() {
    if (fd_.valid()) fd_.Close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  int Close() { return fd_.Close(); }
  void Committed() { path_.clear(); }

 private:
  Fd fd_;
  std::string path_;
};

void ReplaceAtomically(TempFile& temp, const std::string& target, const struct stat* old,
                       std::span<const std::uint8_t> bytes) {
  if (old) {
    // Owner first: a chown clears set-id bits that the chmod then puts back.
    if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
        ::fchown(temp.fd(), old->st_uid, old->st_gid) != 0) {
      // Only root may give a file away; the file is then the caller's.
    }
    if (::fchmod(temp.fd(), old->st_mode & 07777) != 0) Fail(errno);
  }
  std::size_t written = 0;
  if (const int error = WriteAll(temp.fd(), bytes, written)) Fail(error);
  if (::fsync(temp.fd()) != 0) Fail(errno);
  if (temp.Close() != 0) Fail(errno);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) Fail(errno);
  temp.Committed();
  SyncDirectory(DirOf(target));
}

// Puts back what a failed in-place write overwrote, as far as the old content is known.
void Restore(int fd, const std::vector<std::uint8_t>& old, std::size_t touched) {
  std::size_t written = 0;
  WriteAll(fd, std::span(old).first(std::min(touched, old.size())), written);
  if (::ftruncate(fd, static_cast<off_t>(old.size())) != 0 || ::fsync(fd) != 0) {
    // Best effort; the caller reports the original failure.
  }
}

// For a directory that cannot take a new name. The new bytes go over the old ones before
// the file is cut to length, so a failed write loses only the overwritten part, and that
// is put back when the old content could be read first.
void OverwriteInPlace(const std::string& target, Fd& fd, const struct stat& old,
                      std::span<const std::uint8_t> bytes) {
  std::optional<std::vector<std::uint8_t>> before;
  if (old.st_size <= (1 << 20)) before = ReadUpTo(target, static_cast<std::size_t>(old.st_size));

  std::size_t written = 0;
  std::size_t touched = 0;
  int error = WriteAll(fd.get(), bytes, written);
  touched = written;
  if (!error) {
    touched = SIZE_MAX;  // the tail may be gone from here on
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd.get()) != 0)
      error = errno;
  }
  if (!error && fd.Close() != 0) error = errno;
  if (!error) return;
  if (before && fd.valid()) Restore(fd.get(), *before, touched);
  Fail(error);
}

void Save(const std::string& given, std::span<const std::uint8_t> bytes) {
  if (given.empty()) Fail(ENOENT);
  if (NameOf(given).empty()) Fail(EISDIR);
  const std::string target = ResolveLinks(given);

  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) Fail(errno);
  Fd existing;
  if (exists) {
    if (S_ISDIR(old.st_mode)) Fail(EISDIR);
    // A device or FIFO must never be renamed over.
    if (!S_ISREG(old.st_mode)) throw SaveFailure{QStringLiteral("Not a regular file")};
    // Opening without O_TRUNC changes nothing, and answers whether the caller may write it.
    existing = Fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!existing.valid()) Fail(errno);
  }

  TempFile temp;
  if (const int error = temp.Create(DirOf(target), NameOf(target))) {
    if (exists && (error == EACCES || error == EPERM)) {
      OverwriteInPlace(target, existing, old, bytes);
      return;
    }
    Fail(error);
  }
  existing = Fd();
  ReplaceAtomically(temp, target, exists ? &old : nullptr, bytes);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadConfigBytes(const std::string& path) {
  return ReadUpTo(path, kConfigFileSize);
}

void WriteConfigBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  try {
    Save(path, bytes);
  } catch (const SaveFailure& failure) {
    throw FileCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                              .arg(QString::fromLocal8Bit(path), failure.reason));
  }
}

}  // namespace tarnwick::config
