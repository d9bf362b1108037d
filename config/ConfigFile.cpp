/*
 * Reads and writes the configuration file's bytes, by path or by a name relative to an open
 * directory. The ConfigRead functions tell a missing file from an unreadable one and carry the
 * problem's text. The ReadConfigBytes pair folds every error into nullopt and makes no check for a
 * regular file.
 */
#include "config/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files/files.h"
#include "platform/vcl/core/filecreate.h"

namespace tarnwick::config {
namespace {

std::optional<std::vector<std::uint8_t>> configBytesOf(files::ReadResult read) {
  // An empty file read without error gives an empty vector, not nullopt.
  if (read.error != 0) return std::nullopt;
  return std::move(read.bytes);
}

ConfigRead unreadable(std::string problem) {
  return {ConfigRead::Status::Unreadable, {}, std::move(problem)};
}

// What the name leads to first, so that nothing but a regular file is ever opened.
ConfigRead readRegular(int dirFd, const std::string& name) {
  struct stat st;
  // With flags 0 a symbolic link is followed, so its target is judged; a dangling link counts as
  // missing.
  if (::fstatat(dirFd, name.c_str(), &st, 0) != 0) {
    if (errno == ENOENT) return {};
    return unreadable(std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return unreadable("not a regular file");
  files::ReadResult read = files::readBytesAt(dirFd, name, kConfigFileSize);
  // The file can vanish between the check and the read, which also counts as missing.
  if (read.error == ENOENT) return {};
  if (read.error != 0) return unreadable(std::strerror(read.error));
  if (!read.regular) return unreadable("not a regular file");  // replaced meanwhile
  return {ConfigRead::Status::Read, std::move(read.bytes), {}};
}

}  // namespace

ConfigRead ReadConfigFile(const std::string& path) {
  if (path.empty()) return {};
  // AT_FDCWD resolves a relative path against the current directory.
  return readRegular(AT_FDCWD, path);
}

ConfigRead ReadConfigFileAt(int dirFd, const std::string& name) { return readRegular(dirFd, name); }

std::optional<std::vector<std::uint8_t>> ReadConfigBytes(const std::string& path) {
  return configBytesOf(files::readBytes(path, kConfigFileSize));
}

std::optional<std::vector<std::uint8_t>> ReadConfigBytesAt(int dirFd, const std::string& name) {
  return configBytesOf(files::readBytesAt(dirFd, name, kConfigFileSize));
}

void WriteConfigBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  saveFileBytes(path, bytes);
}

void WriteConfigBytesAt(int dirFd, const std::string& name, const std::string& shownPath,
                        std::span<const std::uint8_t> bytes) {
  saveFileBytesAt(dirFd, name, shownPath, bytes);
}

}  // namespace tarnwick::config
