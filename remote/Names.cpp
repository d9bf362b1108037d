/*
 * Derives from the settings catalogue the names a script may use, then finds, reads and checks
 * settings through them. Derive fills two lists on first use: the window's names, and those record
 * names of flags that differ from their switch's. A lookup yields a NamedSetting, whose kind
 * decides how HeldValue reads the setting and which words or JSON values a flag accepts.
 * FlagValueRefusal and FlagNameTable describe those same rules in text.
 */
#include "remote/Names.h"

#include <algorithm>
#include <vector>

namespace tarnwick::remote {
namespace {

namespace c = control;
using K = SettingKind;

struct Vocabularies {
  std::vector<NamedSetting> window;
  std::vector<NamedSetting> records;
};

// From the catalogue, in the record's order: each flag under its switch's name, each
// number the panel pushes under its own. The reserved number only the file carries is
// no setting a script can reach.
Vocabularies Derive() {
  Vocabularies out;
  // Compared by address in the loop, so it has to point into kSettings itself. For the same reason
  // the loops take references: the entries keep the addresses of catalogue elements, not copies.
  const c::Setting* waveform = c::findSetting("TestWaveformIndex");
  for (const c::Setting& s : c::kSettings) {
    if (s.isFlag()) {
      for (const c::Switch& w : c::kSwitches) {
        if (w.flag != s.flag) continue;
        // Only data() is handed on, without a length, so catalogue names must be null-terminated.
        out.window.push_back({w.name.data(), K::Switch, nullptr, &w, &s});
        // Where switch and flag share a name, the window entry alone serves both, and TakesZeroOne
        // lets it accept 0 and 1 as well.
        if (w.name != s.name) out.records.push_back({s.name.data(), K::Flag, nullptr, &w, &s});
      }
    } else if (&s == waveform) {
      out.window.push_back({s.name.data(), K::WaveformIndex, &s});
    } else if (s.pushStep != c::kNotPushed) {
      out.window.push_back({s.name.data(), K::Parameter, &s});
    }
  }
  return out;
}

const Vocabularies& Names() {
  // Built once and never changed, so the spans and pointers handed out below stay valid while the
  // program runs.
  static const Vocabularies names = Derive();
  return names;
}

// Which vocabularies a flag's name speaks.
bool TakesOnOff(const NamedSetting& n) { return n.kind == K::Switch; }
bool TakesZeroOne(const NamedSetting& n) {
  return n.kind == K::Flag || (n.kind == K::Switch && n.record && n.record->name == n.name);
}

}  // namespace

std::span<const NamedSetting> AllSettings() { return Names().window; }
std::span<const NamedSetting> RecordFlags() { return Names().records; }

const NamedSetting* FindSetting(std::string_view name) {
  for (const NamedSetting& n : Names().window)
    if (name == n.name) return &n;
  for (const NamedSetting& n : Names().records)
    if (name == n.name) return &n;
  return nullptr;
}

// Matches by address, so a copy of a catalogue entry is not found. Neither is a flag, whose
// entries have no parameter.
const NamedSetting* FindSetting(const c::Setting& p) {
  for (const NamedSetting& n : Names().window)
    if (n.parameter == &p) return &n;
  return nullptr;
}

// Searches the window names only: a record name may carry the same toggle, but the switch's own
// name is the one wanted.
const NamedSetting* FindSetting(const c::Switch& s) {
  for (const NamedSetting& n : Names().window)
    if (n.toggle == &s) return &n;
  return nullptr;
}

// Gives 0 for a name without a numeric member, which a caller cannot tell from a setting that
// holds 0.
std::int64_t ParameterValue(const ControllerSettings& s, const NamedSetting& n) {
  return n.parameter && n.parameter->setting ? s.*(n.parameter->setting) : 0;
}

bool SwitchChecked(const ControllerSettings& s, const NamedSetting& n) {
  return n.toggle && c::CheckedFor(*n.toggle, s.*(n.toggle->flag));
}

// The kind of name decides the answer's type: a switch name gives a bool, the box's state, while a
// record name gives the stored number.
Json HeldValue(const ControllerSettings& s, const NamedSetting& n) {
  switch (n.kind) {
    case K::Switch:
      return SwitchChecked(s, n);
    case K::Flag:
      return std::int64_t{s.*(n.toggle->flag)};
    case K::Parameter:
    case K::WaveformIndex:
      break;
  }
  return ParameterValue(s, n);
}

// "on" and "off" already speak of the switch; "0" and "1" speak of the stored flag and go through
// CheckedFor to become a switch state. Empty means the name does not take this text.
std::optional<bool> CheckedForText(const NamedSetting& n, std::string_view text) {
  if (!n.toggle) return std::nullopt;
  if (TakesOnOff(n) && (text == "on" || text == "off")) return text == "on";
  if (TakesZeroOne(n) && (text == "0" || text == "1"))
    return c::CheckedFor(*n.toggle, text == "1" ? 1 : 0);
  return std::nullopt;
}

std::optional<bool> CheckedForJson(const NamedSetting& n, const Json& value) {
  if (!n.toggle) return std::nullopt;
  if (const auto* b = value.as<bool>(); b && TakesOnOff(n)) return *b;
  // The range is tested before the cast to eight bits, which would turn 256 into 0. A 1.0 is held
  // as a double and is refused.
  if (const auto* i = value.as<std::int64_t>(); i && TakesZeroOne(n) && (*i == 0 || *i == 1))
    return c::CheckedFor(*n.toggle, static_cast<std::uint8_t>(*i));
  return std::nullopt;
}

// Needs a name that has a toggle, and for a switch a record too, since the messages quote the
// other name.
std::string FlagValueRefusal(const NamedSetting& n, std::string_view given, bool json) {
  const std::string onOff = json ? "true or false" : "on or off";
  const std::string out = std::string(n.name) + " takes ";
  if (TakesOnOff(n) && TakesZeroOne(n))
    return out + onOff + ", or 0 or 1, not " + std::string(given);
  if (TakesOnOff(n))
    return out + onOff + ", not " + std::string(given) + " (" + std::string(n.record->name) +
           ", its name in the settings record, takes 0 or 1)";
  return out + "0 or 1, not " + std::string(given) + " (" + std::string(n.toggle->name) +
         ", its switch in the window, takes " + onOff + ")";
}

std::string FlagNameTable(std::string_view indent) {
  const std::string record = "record name (0 or 1)";
  const std::string window = "switch name (on or off)";
  std::size_t recordWidth = record.size();
  std::size_t windowWidth = window.size();
  for (const NamedSetting& n : Names().window) {
    if (n.kind != K::Switch) continue;
    recordWidth = std::max(recordWidth, n.record->name.size());
    windowWidth = std::max(windowWidth, std::string_view(n.name).size());
  }
  const auto row = [&](std::string_view a, std::string_view b, std::string_view sense) {
    std::string line(indent);
    line += a;
    // Both widths are at least as long as any cell in their column, so the subtraction cannot wrap
    // and two spaces or more remain.
    line.append(recordWidth + 2 - a.size(), ' ');
    line += b;
    line.append(windowWidth + 2 - b.size(), ' ');
    line += sense;
    return line + "\n";
  };
  std::string out = row(record, window, "1 is");
  for (const NamedSetting& n : Names().window)
    if (n.kind == K::Switch) out += row(n.record->name, n.name, n.toggle->inverted ? "off" : "on");
  return out;
}

}  // namespace tarnwick::remote
