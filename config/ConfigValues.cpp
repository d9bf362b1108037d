/*
 * Gathers the catalogue rows that have a file slot, sorts them by offset and stops at the first
 * whose value breaks its bounds.
 */
#include "config/ConfigValues.h"

#include <algorithm>
#include <vector>

#include "control/Catalogue.h"

namespace tarnwick::config {

std::optional<std::string> RefusedValue(const ControllerSettings& s) {
  std::vector<const control::Setting*> inFile;
  for (const control::Setting& setting : control::kSettings)
    if (setting.fileOffset != control::kNoFileSlot) inFile.push_back(&setting);
  // The catalogue follows the record, not the file: Locked is its first row but sits at offset 96,
  // PIDPiezoP at 0.
  std::sort(inFile.begin(), inFile.end(),
            [](const auto* a, const auto* b) { return a->fileOffset < b->fileOffset; });
  for (const control::Setting* setting : inFile) {
    const std::int32_t v = setting->isFlag() ? s.*setting->flag : s.*setting->setting;
    if (setting->min <= v && v <= setting->max) continue;
    const std::string is = std::string(setting->name) + " is " + std::to_string(v);
    // A flag byte of 2 ends here, as does a TestWaveformIndex of -1.
    if (setting->min == 0 && setting->max == 1) return is + ", not 0 or 1.";
    if (v > setting->max)
      return is + ", above its largest value " + std::to_string(setting->max) + ".";
    return is + ", below its smallest value " + std::to_string(setting->min) + ".";
  }
  return std::nullopt;
}

}  // namespace tarnwick::config
