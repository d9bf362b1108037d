/*
 * Looks up and records which device a directory uses, treating the file as one block of text.
 * Lookup and update both go through splitLines, which decodes the keys, so they agree on which
 * lines belong to a directory. Reading hands the bytes to boardFor; recording reads the file
 * afresh, lets withBoard build the complete new text and saves that. No state is kept between
 * calls, and read and save errors come back as text.
 */
#include "app/lock/BoardMemory.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files/files.h"

namespace tarnwick::lock {

namespace {

// Far more than a lab's directories.
constexpr std::size_t kMaxBoardsBytes = 1 << 20;

// '%' is escaped so that decoding is unambiguous, '=' because splitLines cuts at the first one.
// Bytes from 0x80 up pass, so UTF-8 names stay readable.
bool plainByte(unsigned char c) { return c >= 0x20 && c != 0x7F && c != '%' && c != '='; }

std::string encodeKey(std::string_view directory) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : directory) {
    // Where char is signed, a byte above 0x7F would be negative, failing the range test and
    // misindexing digits.
    const auto c = static_cast<unsigned char>(ch);
    if (plainByte(c)) {
      out += ch;
    } else {
      // '=' is 0x3D: the high half gives '3' and the low half 13 gives 'D', so a=b becomes a%3Db.
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> decodeKey(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] != '%') {
      out += key[i];
      continue;
    }
    // Both digits must exist: "%4" has size 2, so at i = 0 the test 2 >= 2 rejects the whole key.
    if (i + 2 >= key.size()) return std::nullopt;
    const int high = hexValue(key[i + 1]);
    const int low = hexValue(key[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The views point into the bytes given to splitLines, which must outlive the lines.
struct Line {
  std::string_view text;                 // without its newline
  std::optional<std::string> directory;  // a board's line: its decoded key
  std::string_view device;
};

std::vector<Line> splitLines(std::string_view bytes) {
  std::vector<Line> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    Line line{bytes.substr(0, end), std::nullopt, {}};
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    const std::size_t eq = line.text.find('=');
    // An empty line counts as a comment, which avoids calling front() on empty text.
    const char first = line.text.empty() ? '#' : line.text.front();
    // Only the first '=' separates, so /lab=A=B names device A=B. A line with no device, or whose
    // key fails to decode, keeps directory empty and so matches no lookup.
    if (first != '#' && first != ';' && first != '[' && eq != std::string_view::npos &&
        eq + 1 < line.text.size()) {
      line.directory = decodeKey(line.text.substr(0, eq));
      line.device = line.text.substr(eq + 1);
    }
    lines.push_back(line);
  }
  return lines;
}

bool absolute(const char* path) { return path && path[0] == '/'; }

// Makes each missing directory of path, private to the user.
std::string makeDirectories(const std::string& path) {
  // The search starts at 1 to skip the root slash. For /home/ann it makes /home, then at npos the
  // whole path, and stops.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return part + " cannot be made: " + std::strerror(errno);
    if (slash == std::string::npos) return {};
  }
}

}  // namespace

BoardsFile boardsFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // An unset, empty or relative value falls through to HOME.
  if (absolute(state)) return {std::string(state) + "/tarnwick/boards.ini", {}};
  const char* home = std::getenv("HOME");
  if (absolute(home)) return {std::string(home) + "/.local/state/tarnwick/boards.ini", {}};
  return {{}, "neither XDG_STATE_HOME nor HOME is an absolute path"};
}

std::string canonicalDirectory(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out = resolved;
  // realpath allocated the buffer because it was given null, so it is freed here once copied.
  std::free(resolved);
  return out;
}

std::optional<std::string> boardFor(std::string_view bytes, std::string_view directory) {
  // The first match wins, the same line withBoard replaces.
  for (const Line& line : splitLines(bytes))
    if (line.directory == directory) return std::string(line.device);
  return std::nullopt;
}

std::string withBoard(std::string_view bytes, std::string_view directory, std::string_view device) {
  const std::string own = encodeKey(directory) + "=" + std::string(device);
  std::string out;
  bool placed = false;
  for (const Line& line : splitLines(bytes)) {
    if (line.directory == directory) {
      if (placed) continue;
      placed = true;
      out += own;
    } else {
      out += line.text;
    }
    // A last line that lacked its newline gains one, so an appended entry cannot run into it.
    out += '\n';
  }
  if (!placed) {
    // Every kept line adds at least a newline, so out is empty only when there were no bytes at
    // all.
    if (out.empty())
      out = "# The board each start-up directory uses, chosen in its panel's DPComm window.\n";
    out += own + "\n";
  }
  return out;
}

Remembered rememberedBoard(const std::string& file, const std::string& directory) {
  const files::ReadResult read = files::readBytes(file, kMaxBoardsBytes);
  if (read.error == ENOENT) return {};
  if (read.error != 0) return {std::nullopt, file + ": " + std::strerror(read.error)};
  if (!read.regular) return {std::nullopt, file + " is not a regular file"};
  const std::string_view bytes(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
  return {boardFor(bytes, directory), {}};
}

std::string rememberBoard(const std::string& file, const std::string& directory,
                          const std::string& device) {
  const files::ReadResult read = files::readBytes(file, kMaxBoardsBytes);
  if (read.error != 0 && read.error != ENOENT) return file + ": " + std::strerror(read.error);
  if (read.error == 0 && !read.regular) return file + " is not a regular file";
  // Bytes that fill the limit may be only the start of a longer file, and saving them back would
  // lose the rest.
  if (read.error == 0 && read.bytes.size() >= kMaxBoardsBytes) return file + " is too large";
  if (read.error == ENOENT)
    if (std::string problem = makeDirectories(file.substr(0, file.rfind('/'))); !problem.empty())
      return problem;
  const std::string_view bytes(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
  const std::string updated = withBoard(bytes, directory, device);
  try {
    files::saveBytes(
        file, std::span(reinterpret_cast<const std::uint8_t*>(updated.data()), updated.size()));
  } catch (const files::SaveError& e) {
    return e.shownPath() + ": " + e.reason();
  }
  return {};
}

}  // namespace tarnwick::lock
