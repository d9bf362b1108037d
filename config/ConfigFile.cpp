#include "config/ConfigFile.h"

#include <utility>

#include "platform/files/files.h"
#include "platform/vcl/core/filecreate.h"

namespace tarnwick::config {
namespace {

std::optional<std::vector<std::uint8_t>> configBytesOf(files::ReadResult read) {
  if (read.error != 0) return std::nullopt;
  return std::move(read.bytes);
}

}  // namespace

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
