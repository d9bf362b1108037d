#include "remote/Names.h"

namespace tarnwick::remote {
namespace {

namespace c = control;
using K = SettingKind;

constexpr NamedSetting P(const char* name, const c::Setting& p) {
  return {name, K::Parameter, &p, nullptr};
}
constexpr NamedSetting W(const char* name, const c::Switch& s) {
  return {name, K::Switch, nullptr, &s};
}

constexpr NamedSetting kSettings[] = {
    W("Lock", c::LockSwitch),
    W("BypassAll", c::BypassAllSwitch),
    W("ScanSetPoint", c::ScanSetPointSwitch),
    P("PIDPiezoP", c::PIDPiezoP),
    P("PIDPiezoI", c::PIDPiezoI),
    P("PIDPiezoD", c::PIDPiezoD),
    P("PIDPiezoG", c::PIDPiezoG),
    P("PIDPiezoSetPoint", c::PIDPiezoSetPoint),
    W("PIDPiezoEnable", c::PIDPiezoEnableSwitch),
    P("PIDCurrentP", c::PIDCurrentP),
    P("PIDCurrentI", c::PIDCurrentI),
    P("PIDCurrentD", c::PIDCurrentD),
    P("PIDCurrentG", c::PIDCurrentG),
    W("PIDCurrentEnable", c::PIDCurrentEnableSwitch),
    P("PIDCurrentICutOffFrequency", c::PIDCurrentICutOffFrequency),
    W("PIDCurrentICutOffEnable", c::PIDCurrentICutOffEnableSwitch),
    W("PIDCurrentPolarity", c::PIDCurrentPolaritySwitch),
    P("InputLowPassCutOffFreq", c::InputLowPassCutOffFreq),
    W("InputLowPassEnable", c::InputLowPassEnableSwitch),
    P("InputHighPassCutOffFreq", c::InputHighPassCutOffFreq),
    W("InputHighPassEnable", c::InputHighPassEnableSwitch),
    W("TestWaveformEnable", c::TestWaveformEnableSwitch),
    {"TestWaveformIndex", K::WaveformIndex},
    P("InputOffset", c::InputOffset),
    P("InputGain", c::InputGain),
    W("ScanEnable", c::ScanEnableSwitch),
    P("ScanAmplitude", c::ScanAmplitude),
    P("ScanFrequency", c::ScanFrequency),
    P("ScanOffset", c::ScanOffset),
};

}  // namespace

std::span<const NamedSetting> AllSettings() { return kSettings; }

const NamedSetting* FindSetting(std::string_view name) {
  for (const NamedSetting& n : kSettings)
    if (name == n.name) return &n;
  return nullptr;
}

std::int64_t ParameterValue(const ControllerSettings& s, const NamedSetting& n) {
  if (n.kind == K::WaveformIndex) return s.TestWaveformIndex;
  return n.parameter ? s.*(n.parameter->setting) : 0;
}

bool SwitchChecked(const ControllerSettings& s, const NamedSetting& n) {
  return n.toggle && c::CheckedFor(*n.toggle, s.*(n.toggle->flag));
}

}  // namespace tarnwick::remote
