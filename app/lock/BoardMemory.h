#pragma once
// The board each start-up directory uses: boards.ini under the user's state directory
// ($XDG_STATE_HOME/tarnwick/, else ~/.local/state/tarnwick/), one line per directory,
// written when the operator chooses a board in the DPComm window there:
//
//   /home/ann/lab=LabBoard
//
// The key is the directory's canonical path with '%', '=' and control bytes as %XX, so
// that any path fits one line; the value is the device's name. Other lines (comments,
// anything unreadable) are kept as they are. No Qt.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::lock {

// The file's path, or why there is none (neither XDG_STATE_HOME nor HOME is absolute).
struct BoardsFile {
  std::string path;
  std::string problem;
};
BoardsFile boardsFile();

// The directory's canonical path (symbolic links resolved); the path as given when it
// cannot be resolved.
std::string canonicalDirectory(const std::string& path);

// The device the file's bytes name for the directory; nullopt when none.
std::optional<std::string> boardFor(std::string_view bytes, std::string_view directory);
// The bytes with the directory's line set to device: its first line replaced (any
// later ones dropped), or one line added at the end.
std::string withBoard(std::string_view bytes, std::string_view directory, std::string_view device);

// From the file: the device for the directory, or nothing, with why the file could not
// be read (a missing file is no problem).
struct Remembered {
  std::optional<std::string> device;
  std::string problem;
};
Remembered rememberedBoard(const std::string& file, const std::string& directory);
// Sets the directory's device in the file, made with its directories when missing, by
// an atomic save. Returns why it could not; empty once saved.
std::string rememberBoard(const std::string& file, const std::string& directory,
                          const std::string& device);

}  // namespace tarnwick::lock
