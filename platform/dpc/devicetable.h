#pragma once
// The device table: tarnwick/devices.ini under the user's configuration directory
// (QStandardPaths::GenericConfigLocation), in QSettings' INI format:
//
//   default=Bench
//   [Bench]
//   uri=sim:
//
// Devices are sorted by name (byte order); a device's index is its position in that
// order. Names are taken as QSettings reads them ("[A%20B]" is "A B"); an entry whose
// name breaks the rules, or that has no uri, is ignored and reported, never renamed.
#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::devices {

inline constexpr std::string_view kSimulatorName = "Simulator";

struct Device {
  std::string name;  // 1..16 printable ASCII characters, no '/', '\\' or '='
  std::string uri;
};

// An entry of the file that is not a device, for the operator to mend.
struct Ignored {
  std::string entry;  // the section (or top-level key) as QSettings reads it, UTF-8
  std::string reason;
};

struct Table {
  std::vector<Device> devices;  // sorted by name
  int defaultIndex = -1;        // -1: no default device
  std::string defaultName;      // the default key's value, even when it names no device
  std::vector<Ignored> ignored;

  const Device* find(std::string_view name) const;
  int indexOf(std::string_view name) const;  // -1 if absent
};

enum class LoadStatus { Ok, Missing, Unreadable };

struct LoadResult {
  LoadStatus status = LoadStatus::Ok;
  Table table;               // for Missing: the one device "Simulator" (sim:), the default
  QString problem;           // for Unreadable: why
  bool formatError = false;  // QSettings found lines it could not parse (they are skipped)
};

QString tablePath();
bool validDeviceName(std::string_view name);
// Why a name is not valid; empty for a valid one.
std::string nameProblem(std::string_view name);
LoadResult loadTable();
LoadResult loadTable(const QString& path);
// Makes name the default device. Only the default key of the file changes: every
// other byte stays as it was. A missing file is created with the Simulator entry;
// an unreadable one is left alone. False with a reason on failure.
bool saveDefault(const std::string& name, QString* error = nullptr);
bool saveDefault(const QString& path, const std::string& name, QString* error = nullptr);

}  // namespace tarnwick::devices
