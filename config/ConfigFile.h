#pragma once
// The file side of the configuration: its bytes in, and a save that never leaves a
// half-written file behind.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::config {

inline constexpr std::size_t kConfigFileSize = 107;

// The first min(size, 107) bytes of the file; std::nullopt when it cannot be opened for
// reading (missing, not accessible, a directory, ...). Never reads more than 107 bytes,
// and never waits for a writer, so a FIFO or /dev/zero cannot hang it.
std::optional<std::vector<std::uint8_t>> ReadConfigBytes(const std::string& path);

// Replaces the file with exactly these bytes. The bytes go to a new file in the same
// directory, which is fsynced and renamed over the target, so the old file stays whole
// until the new one is complete. A symlink is followed: its target is replaced and the
// link stays. A replaced file keeps its mode (and, where permitted, its owner); a new
// one gets 0666 & ~umask.
//
// An existing file that the caller may not write is not replaced: an operator who made
// it read-only means it. Where the directory cannot be written but the file can, the
// file is overwritten in place; if that write fails, the bytes already overwritten are
// put back when the old content could be read.
//
// Throws tarnwick::FileCreateError naming the file and the reason; the old file is then
// unchanged and no temporary file is left.
void WriteConfigBytes(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace tarnwick::config
