#include "remote/Names.h"

#include <vector>

namespace tarnwick::remote {
namespace {

namespace c = control;
using K = SettingKind;

// From the catalogue, in the record's order: each flag under its switch's name, each
// number the panel pushes under its own. The reserved number only the file carries is
// no setting a script can reach.
std::vector<NamedSetting> Derive() {
  std::vector<NamedSetting> out;
  const c::Setting* waveform = c::findSetting("TestWaveformIndex");
  for (const c::Setting& s : c::kSettings) {
    if (s.isFlag()) {
      for (const c::Switch& w : c::kSwitches)
        if (w.flag == s.flag) out.push_back({w.name.data(), K::Switch, nullptr, &w});
    } else if (&s == waveform) {
      out.push_back({s.name.data(), K::WaveformIndex, &s, nullptr});
    } else if (s.pushStep != c::kNotPushed) {
      out.push_back({s.name.data(), K::Parameter, &s, nullptr});
    }
  }
  return out;
}

const std::vector<NamedSetting>& Settings() {
  static const std::vector<NamedSetting> settings = Derive();
  return settings;
}

}  // namespace

std::span<const NamedSetting> AllSettings() { return Settings(); }

const NamedSetting* FindSetting(std::string_view name) {
  for (const NamedSetting& n : Settings())
    if (name == n.name) return &n;
  return nullptr;
}

const NamedSetting* FindSetting(const c::Setting& p) {
  for (const NamedSetting& n : Settings())
    if (n.parameter == &p) return &n;
  return nullptr;
}

const NamedSetting* FindSetting(const c::Switch& s) {
  for (const NamedSetting& n : Settings())
    if (n.toggle == &s) return &n;
  return nullptr;
}

std::int64_t ParameterValue(const ControllerSettings& s, const NamedSetting& n) {
  return n.parameter && n.parameter->setting ? s.*(n.parameter->setting) : 0;
}

bool SwitchChecked(const ControllerSettings& s, const NamedSetting& n) {
  return n.toggle && c::CheckedFor(*n.toggle, s.*(n.toggle->flag));
}

}  // namespace tarnwick::remote
