#pragma once
// tarnwick-config: shows, compares and changes a configuration file on the panel's own
// codec, without a panel and so without touching the laser.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/ConfigCodec.h"
#include "control/ControllerSettings.h"

namespace tarnwick::configtool {

// One line of a listing: a setting, or a run of spare bytes named after its offset
// ("Spare21"), in file order.
struct Entry {
  std::string name;
  config::SlotKind kind;
  std::size_t offset;
  std::size_t size;
  const config::ConfigSlot* slot;  // the setting's slot; nullptr for spare bytes
};
const std::vector<Entry>& Entries();

// What `set` accepts for a setting; nullopt for a name that is not a setting.
struct Range {
  std::int32_t min;
  std::int32_t max;
};
std::optional<Range> SettableRange(std::string_view name);

// A file as a load sees it: the defaults overlaid with the file's first bytes.
struct Loaded {
  ControllerSettings settings;
  std::size_t bytesRead = 0;   // at most 107
  std::uint64_t fileSize = 0;  // the file's own size; bytesRead where it has none
};
Loaded LoadFromBytes(std::span<const std::uint8_t> bytes, std::uint64_t fileSize);

// A value as shown: decimal for numbers and flags (the byte as stored), hex for spare.
std::string ValueText(const config::ConfigImage& image, const Entry& entry);

std::string ShowText(std::string_view fileName, const Loaded& loaded);
std::string ShowJson(std::string_view fileName, const Loaded& loaded);

struct Difference {
  const Entry* entry;
  std::string a;
  std::string b;
};
std::vector<Difference> Differences(const config::ConfigImage& a, const config::ConfigImage& b);

struct Assignment {
  const Entry* entry;
  std::int32_t value;
};
// "Name=value" within the setting's range; otherwise the reason it is refused.
std::variant<Assignment, std::string> ParseAssignment(std::string_view arg);
void Apply(ControllerSettings& s, const Assignment& assignment);

// The whole tool: args without the program name. Returns the exit status.
int RunConfigTool(std::span<const std::string> args, std::string& out, std::string& err);

}  // namespace tarnwick::configtool
