/*
 * Reads the recent-files text into a list of paths and writes it back with a path at the head,
 * both held to kRecentFiles and to one mention of that path.
 */
#include "history/Recent.h"

#include <algorithm>

namespace tarnwick::history {

std::vector<std::string> ParseRecent(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n');
       end != std::string_view::npos && out.size() < kRecentFiles;
       start = end + 1, end = text.find('\n', start)) {
    const std::string_view line = text.substr(start, end - start);
    // Of equal lines the first stays, being the newest.
    if (!line.empty() && line.front() == '/' && line.find('\0') == std::string_view::npos &&
        std::find(out.begin(), out.end(), line) == out.end())
      out.emplace_back(line);
  }
  return out;
}

std::string WithRecent(std::vector<std::string> list, const std::string& path) {
  // The explicit length 2 keeps the NUL in the set searched for; without it the set would end at
  // the newline.
  if (!path.empty() && path.front() == '/' &&
      path.find_first_of(std::string_view("\n\0", 2)) == std::string::npos) {
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
  }
  if (list.size() > kRecentFiles) list.resize(kRecentFiles);
  std::string text;
  for (const std::string& p : list) text += p + "\n";
  return text;
}

}  // namespace tarnwick::history
