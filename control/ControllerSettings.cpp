/*
 * Resets the record from the catalogue's rows.
 */
#include "control/ControllerSettings.h"

#include "control/Catalogue.h"

namespace tarnwick {

void SetDefaults(ControllerSettings& s) {
  for (const control::Setting& setting : control::kSettings) {
    if (setting.isFlag())
      s.*setting.flag = static_cast<std::uint8_t>(setting.defaultValue);
    else
      s.*setting.setting = setting.defaultValue;
  }
  // No row in kSettings covers these bytes, so the loop leaves them untouched.
  s.SpareBytes.fill(0);
}

}  // namespace tarnwick
