#pragma once
// The names a script uses for the settings, derived from the catalogue in the settings
// record's order: a numeric parameter by its setting's name, a switch by its check box's
// name without "CheckBox" and with the box's meaning, and the test waveform's index.
#include <cstdint>
#include <span>
#include <string_view>

#include "control/Catalogue.h"
#include "control/ControllerSettings.h"
#include "control/Switches.h"

namespace tarnwick::remote {

enum class SettingKind { Parameter, Switch, WaveformIndex };

struct NamedSetting {
  const char* name;
  SettingKind kind;
  const control::Setting* parameter = nullptr;
  const control::Switch* toggle = nullptr;
};

std::span<const NamedSetting> AllSettings();
// nullptr for a name that is none of them.
const NamedSetting* FindSetting(std::string_view name);
const NamedSetting* FindSetting(const control::Setting& p);
const NamedSetting* FindSetting(const control::Switch& s);

// The value the panel holds: the number, or the box's state.
std::int64_t ParameterValue(const ControllerSettings& s, const NamedSetting& n);
bool SwitchChecked(const ControllerSettings& s, const NamedSetting& n);

}  // namespace tarnwick::remote
