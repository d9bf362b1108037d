#pragma once
// The class library's file stream for creating, as a whole-file save: the atomic
// writer of platform/files, with its failure raised as FileCreateError.
#include <cstdint>
#include <span>
#include <string>

namespace tarnwick {

// Throws tarnwick::FileCreateError: Cannot create file "<shownPath>". <reason>
void saveFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);
void saveFileBytesAt(int dirFd, const std::string& name, const std::string& shownPath,
                     std::span<const std::uint8_t> bytes);

}  // namespace tarnwick
