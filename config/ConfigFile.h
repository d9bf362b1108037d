#pragma once
// The file side of the configuration: its bytes in, and a save that never leaves a
// half-written file behind.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/ConfigCodec.h"

namespace tarnwick::config {

// A configuration file is the image and nothing else.
inline constexpr std::size_t kConfigFileSize = kConfigImageSize;

// The first min(size, 107) bytes of the file; std::nullopt when it cannot be opened for
// reading (missing, not accessible, a directory, ...). Never reads more than 107 bytes,
// and never waits for a writer, so a FIFO or /dev/zero cannot hang it.
std::optional<std::vector<std::uint8_t>> ReadConfigBytes(const std::string& path);
// The same for a name inside an open directory.
std::optional<std::vector<std::uint8_t>> ReadConfigBytesAt(int dirFd, const std::string& name);

// What reading a configuration file gave.
struct ConfigRead {
  enum class Status {
    Read,        // bytes holds the first min(size, 107) bytes
    Missing,     // no file of that name
    Unreadable,  // it exists but gave nothing: problem says why
  };
  Status status = Status::Missing;
  std::vector<std::uint8_t> bytes;
  std::string problem;  // "Permission denied", "not a regular file", ...
};

// Only a regular file is read (a name that leads to a FIFO, a device or a directory is
// Unreadable, and is never opened), at most 107 bytes of it.
ConfigRead ReadConfigFile(const std::string& path);
ConfigRead ReadConfigFileAt(int dirFd, const std::string& name);

// Replaces the file with exactly these bytes, or leaves it as it was (the class
// library's saveFileBytes: a synced temporary renamed over the file where that keeps
// the file's identity, in place with restore-on-failure elsewhere). An existing file
// that the caller may not write is not replaced: an operator who made it read-only
// means it.
//
// Throws tarnwick::FileCreateError: Cannot create file "<path>". <reason>
void WriteConfigBytes(const std::string& path, std::span<const std::uint8_t> bytes);
// The same for a name inside an open directory; shownPath names the file in the error.
void WriteConfigBytesAt(int dirFd, const std::string& name, const std::string& shownPath,
                        std::span<const std::uint8_t> bytes);

}  // namespace tarnwick::config
