#pragma once
// The names a script uses for the settings, derived from the catalogue in the settings
// record's order: a numeric parameter by its setting's name, a switch by its check box's
// name without "CheckBox" and with the box's meaning, and the test waveform's index.
// The switches' flags answer to their record names too ("Locked", "PIDCurrentDisabled"),
// with the record's meaning: two vocabularies, each with values of its own, so that a
// value of the other is refused rather than guessed at.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "control/Catalogue.h"
#include "control/ControllerSettings.h"
#include "control/Switches.h"
#include "remote/Json.h"

namespace tarnwick::remote {

// Switch: the window's name, on or off (true or false). Flag: the record's name, 0 or 1.
enum class SettingKind { Parameter, Switch, Flag, WaveformIndex };

struct NamedSetting {
  const char* name;
  SettingKind kind;
  const control::Setting* parameter = nullptr;
  const control::Switch* toggle = nullptr;   // Switch and Flag
  const control::Setting* record = nullptr;  // Switch and Flag: the flag's row
};

// The window's vocabulary: every setting once, as get lists them.
std::span<const NamedSetting> AllSettings();
// The flags by the record's names where those differ from the switches' names.
std::span<const NamedSetting> RecordFlags();
// Either vocabulary; nullptr for a name that is none of them.
const NamedSetting* FindSetting(std::string_view name);
const NamedSetting* FindSetting(const control::Setting& p);
const NamedSetting* FindSetting(const control::Switch& s);

// The value the panel holds: the number, or the box's state.
std::int64_t ParameterValue(const ControllerSettings& s, const NamedSetting& n);
bool SwitchChecked(const ControllerSettings& s, const NamedSetting& n);
// The value in the name's own vocabulary: a number, a switch's true or false, a
// record flag's byte.
Json HeldValue(const ControllerSettings& s, const NamedSetting& n);

// The state a value asks of a flag's box, in the name's own vocabulary: "on" or "off"
// for a switch's name, "0" or "1" for a record's name (either where the two names are
// one). nullopt for any other text; FlagValueRefusal says why.
std::optional<bool> CheckedForText(const NamedSetting& n, std::string_view text);
// The same for a request's JSON value: true or false, or 0 or 1.
std::optional<bool> CheckedForJson(const NamedSetting& n, const Json& value);
// "Lock takes on or off, not 1 (Locked, its name in the settings record, takes 0 or 1)";
// for a request's JSON, on or off are spelt true or false.
std::string FlagValueRefusal(const NamedSetting& n, std::string_view given, bool json = false);

// The table of both vocabularies, one line per flag, each line starting with indent:
// record name, switch name, and which switch state the record's 1 is.
std::string FlagNameTable(std::string_view indent);

}  // namespace tarnwick::remote
