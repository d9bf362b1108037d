#pragma once
// File > Recent's list: the last files loaded or saved, newest first, one absolute path
// a line in the state directory.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::history {

inline constexpr std::size_t kRecentFiles = 8;

// The paths the text holds, newest first, at most kRecentFiles; a line that is no
// absolute path is passed over, as is one left without its newline.
std::vector<std::string> ParseRecent(std::string_view text);
// The list with path at its head, once, cut to kRecentFiles, as text to store; a path
// that cannot be one line leaves the list as it was.
std::string WithRecent(std::vector<std::string> list, const std::string& path);

}  // namespace tarnwick::history
