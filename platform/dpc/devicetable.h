#pragma once
// The device table: tarnwick/devices.ini under the user's configuration directory
// (QStandardPaths::GenericConfigLocation), a small INI file of our own grammar
// (platform/dpc/README.md, "Device table"):
//
//   default=Bench
//   [Bench]
//   uri=sim:
//
// Devices are sorted by name (byte order); a device's index is its position in that
// order. An entry that breaks the rules is ignored and reported, never renamed or
// merged. The reader and the changes are pure functions of the file's bytes; a change
// touches only the bytes it means, so comments, order and ignored lines stay.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::dpc {

// What a missing file stands for, and what the first save of one starts from: one
// device, "Simulator", on the registry's first scheme (backend.h).
std::string builtInTable();
// A device table is a few lines; anything bigger is not one.
inline constexpr std::size_t kMaxTableBytes = 1 << 20;

struct Device {
  std::string name;  // 1..16 printable ASCII characters, no '/', '\\' or '='
  std::string uri;
};

// An entry of the file that is not a device, for the operator to mend.
struct Ignored {
  std::string entry;  // a section's name, a top-level key, or a line's text: raw bytes
  std::string reason;
};

struct Table {
  std::vector<Device> devices;   // sorted by name, byte order
  int defaultIndex = -1;         // -1: no default device
  std::string defaultName;       // the default key's value, even when it names no device
  std::vector<Ignored> ignored;  // in file order

  int indexOf(std::string_view name) const;  // -1 if absent
};

// Why a name is not valid; empty for a valid one.
std::string nameProblem(std::string_view name);

Table parseTable(std::string_view bytes);

// The changes the device window makes. Each names the device as the table lists it.
struct SetDefault {
  std::string name;
};
struct AddDevice {
  std::string name;
  std::string uri;
};
// newName may equal name. Renaming the default device keeps it the default.
struct EditDevice {
  std::string name;
  std::string newName;
  std::string uri;
};
// Removing the default device leaves the table without a default.
struct RemoveDevice {
  std::string name;
};
using TableChange = std::variant<SetDefault, AddDevice, EditDevice, RemoveDevice>;

struct ChangeResult {
  bool ok = false;
  std::string bytes;    // the whole new file, when ok
  std::string problem;  // UTF-8, for the operator, when not ok
};

// The file's bytes with one change made. Every byte the change does not mean stays;
// a change the file's form does not allow safely is refused with a reason.
ChangeResult applyChange(std::string_view bytes, const TableChange& change);

enum class LoadStatus { Ok, Missing, Unreadable };

struct LoadResult {
  LoadStatus status = LoadStatus::Ok;
  Table table;          // for Missing: the built-in table, the one device "Simulator"
  std::string problem;  // for Unreadable: why, UTF-8
};

// The table file's path as bytes; empty when there is no configuration directory.
std::string tablePath();
LoadResult loadTable();
LoadResult loadTable(const std::string& path);

// Reads the file, makes the change and saves the result atomically. A missing file
// starts from the built-in table; an unreadable one is left alone. On failure the file
// is as it was and problem says why.
ChangeResult changeTable(const std::string& path, const TableChange& change);

// The file's bytes as they are, for a caller that stages several changes before it
// saves them. For Missing, bytes is the built-in table.
struct TableBytes {
  LoadStatus status = LoadStatus::Ok;
  std::string bytes;
  std::string problem;  // for Unreadable: why, UTF-8
};
TableBytes loadTableBytes(const std::string& path);

// Reads the file again, makes the changes in order and saves the result once: all of
// them or none. The file is written even for no changes when it did not exist.
ChangeResult changeTableAll(const std::string& path, const std::vector<TableChange>& changes);

}  // namespace tarnwick::dpc
