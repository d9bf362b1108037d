#pragma once
// The device table: tarnwick/devices.ini under the user's configuration directory
// (QStandardPaths::GenericConfigLocation), in QSettings' INI format:
//
//   default=Bench
//   [Bench]
//   uri=sim:
//
// Devices are sorted by name; a device's index is its position in that order.
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::devices {

struct Device {
  std::string name;  // 1..16 printable ASCII characters, no '/', '\\' or '='
  std::string uri;
};

struct Table {
  std::vector<Device> devices;  // sorted by name
  int defaultIndex = -1;        // -1: no default device

  const Device* find(std::string_view name) const;
};

enum class LoadStatus { Ok, Missing, Unreadable };

struct LoadResult {
  LoadStatus status = LoadStatus::Ok;
  Table table;  // for Missing: the one device "Simulator" (sim:), the default
};

QString tablePath();
bool validDeviceName(std::string_view name);
LoadResult loadTable();
LoadResult loadTable(const QString& path);
// Writes the table back, default key included; false with a reason on failure.
bool saveTable(const Table& table, QString* error = nullptr);
bool saveTable(const Table& table, const QString& path, QString* error = nullptr);

}  // namespace tarnwick::devices
