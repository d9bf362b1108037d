/*
 * Turns one request line into a Request or a Refusal with its reason, and builds the reply and
 * event lines sent back. Parsing is driven by the kRequests table: ParseRequest takes the JSON
 * apart, Read finds the row and checks the member names, and ReadMember converts each member the
 * row lists. Inside these helpers an empty string means success and any other text is the refusal.
 * The parser checks form and names only, touching no setting; the last two functions turn a
 * decimal place into a text selection.
 */
#include "remote/Protocol.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace tarnwick::remote {
namespace {

// What "from" may hold: a short line of its own.
constexpr std::size_t kMaxFromBytes = 200;

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  AppendJsonString(out, s);
  return out + '"';
}

std::string KnownOps() {
  std::string out;
  for (const RequestKind& o : kRequests) {
    if (!out.empty()) out += ", ";
    out += o.name;
  }
  return out;
}

// On failure out is left null and the returned text is the refusal; an empty return guarantees
// that out points to a setting.
std::string SettingNamed(std::string_view name, const NamedSetting*& out) {
  out = FindSetting(name);
  return out ? std::string() : "unknown name " + Quoted(name);
}

// Fills r from one member of the request (nullptr when absent), or returns the reason
// it is refused.
std::string ReadMember(const RequestKind& kind, Argument argument, const Json* value, Request& r) {
  const std::string op(kind.name);
  switch (argument) {
    case Argument::Names: {
      // Names is the one argument that may be absent: r.names then stays empty, which stands for
      // all settings, as does an empty array.
      if (!value) return {};
      const auto* a = value->as<JsonArray>();
      if (!a) return "\"names\" must be an array of names";
      for (const Json& n : *a) {
        const auto* s = n.as<std::string>();
        if (!s) return "\"names\" must be an array of names";
        const NamedSetting* found = nullptr;
        if (auto e = SettingNamed(*s, found); !e.empty()) return e;
        r.names.push_back(found);
      }
      return {};
    }
    case Argument::Values:
    case Argument::Switches: {
      const bool isSet = argument == Argument::Values;
      const auto* vo = value ? value->as<JsonObject>() : nullptr;
      if (!vo) return op + " needs \"values\": an object of names and values";
      // Unlike an empty "names", an empty object is refused, so it can't be taken to mean every
      // setting.
      if (vo->empty()) return op + " needs at least one name";
      for (const auto& [name, v] : *vo) {
        const NamedSetting* found = nullptr;
        if (auto e = SettingNamed(name, found); !e.empty()) return e;
        const bool flag = found->kind == SettingKind::Switch || found->kind == SettingKind::Flag;
        if (flag) {
          // The name found decides which values fit: "Lock" takes true or false, so "Lock": 1 is
          // refused here, while "Locked" takes 0 or 1.
          const std::optional<bool> checked = CheckedForJson(*found, v);
          if (!checked) return FlagValueRefusal(*found, WriteJson(v), true);
          if (isSet)
            r.values.push_back({found, 0, *checked});
          else
            r.switches.emplace_back(found, *checked);
        } else if (!isSet) {
          // Tested before the waveform case, so a switch request gives this reason for everything
          // that has no check box.
          return Quoted(name) + " is not a switch";
        } else if (found->kind == SettingKind::WaveformIndex) {
          return Quoted(name) + " has no edit; it is chosen in the Debug tab";
        } else {
          // Only the type is checked here; whether the number suits the setting is not decided in
          // the parser.
          const auto* i = v.as<std::int64_t>();
          if (!i) return Quoted(name) + " needs an integer, not " + WriteJson(v);
          r.values.push_back({found, *i});
        }
      }
      return {};
    }
    case Argument::Parameter: {
      const auto* ns = value ? value->as<std::string>() : nullptr;
      if (!ns) return op + " needs \"name\": a parameter's name";
      if (auto e = SettingNamed(*ns, r.setting); !e.empty()) return e;
      if (r.setting->kind != SettingKind::Parameter) return Quoted(*ns) + " has no digits to step";
      return {};
    }
    case Argument::Direction: {
      const auto* ds = value ? value->as<std::string>() : nullptr;
      if (!ds || (*ds != "up" && *ds != "down"))
        return op + " needs \"direction\": \"up\" or \"down\"";
      r.direction = *ds == "up" ? control::StepDirection::Up : control::StepDirection::Down;
      return {};
    }
    case Argument::Place: {
      const auto* pi = value ? value->as<std::int64_t>() : nullptr;
      if (!pi) return op + " needs \"place\": the decimal place, 0 for the units";
      // Ten places hold every 32-bit value; the panel refuses what its value does not have.
      if (*pi < 0 || *pi > 10) return "\"place\" must be 0 to 10, not " + std::to_string(*pi);
      // The range test above comes first so that narrowing from 64 bits can't change the value.
      r.place = static_cast<int>(*pi);
      return {};
    }
    case Argument::Path: {
      const auto* ps = value ? value->as<std::string>() : nullptr;
      if (!ps || ps->empty()) return op + " needs \"path\": an absolute path";
      if (ps->front() != '/') return op + " needs an absolute path, not " + Quoted(*ps);
      // System calls end a path at its first NUL, so "/a" followed by NUL and "b" would name "/a"
      // instead.
      if (ps->find('\0') != std::string::npos) return "a path cannot hold a NUL byte";
      r.path = *ps;
      return {};
    }
  }
  // Every case above returns, so only a value outside the enumeration gets here.
  return "unknown argument";
}

// Fills r from the request object, or returns the reason it is refused.
std::string Read(const JsonObject& o, Request& r) {
  const auto member = [&o](std::string_view key) -> const Json* {
    for (const auto& m : o)
      if (m.first == key) return &m.second;
    return nullptr;
  };
  const Json* opValue = nullptr;
  for (const auto& [key, value] : o)
    if (key == "op") opValue = &value;
  if (!opValue) return "the request has no \"op\"; the requests are " + KnownOps();
  const auto* opText = opValue->as<std::string>();
  if (!opText) return "\"op\" must be a string";
  const RequestKind* kind = FindRequestKind(*opText);
  if (!kind) return "unknown request " + Quoted(*opText) + "; the requests are " + KnownOps();
  r.op = kind->op;
  // Unknown members are refused before any argument is read, so a misspelt "value" in a set
  // request is reported by name rather than as a missing "values".
  for (const auto& m : o) {
    const std::string& key = m.first;
    if (key == "op" || key == "id") continue;
    if (key == "from") {
      const auto* from = m.second.as<std::string>();
      if (!from) return "\"from\" must be a string";
      if (from->size() > kMaxFromBytes)
        return "\"from\" holds at most " + std::to_string(kMaxFromBytes) + " bytes";
      // The explicit length 3 is needed because the set starts with NUL; without it the view would
      // be empty and match nothing.
      if (from->find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
        return "\"from\" must be one line";
      r.from = *from;
      continue;
    }
    // Unused slots of the three-element array have empty keys; skipping them keeps a request
    // member named "" from matching one.
    if (std::none_of(kind->members.begin(), kind->members.end(), [&key](const Member& allowed) {
          return !allowed.key.empty() && key == allowed.key;
        }))
      return "unknown member " + Quoted(key) + " for " + std::string(kind->name);
  }
  // Arguments are read in the table's order, not the request's, and the first failure ends it: a
  // step lacking both "name" and "place" is told about "name".
  for (const Member& m : kind->members)
    if (!m.key.empty())
      if (std::string e = ReadMember(*kind, m.argument, member(m.key), r); !e.empty()) return e;
  return {};
}

}  // namespace

std::variant<Request, Refusal> ParseRequest(std::string_view line) {
  // The bound is applied before parsing: 4096 bytes pass, 4097 don't. This refusal and the next
  // two carry a null id, as none has been read yet.
  if (line.size() > kMaxLineBytes)
    return Refusal{{}, "a request line holds at most " + std::to_string(kMaxLineBytes) + " bytes"};
  auto parsed = ParseJson(line);
  if (auto* e = std::get_if<JsonError>(&parsed))
    return Refusal{{}, "bad JSON at byte " + std::to_string(e->offset) + ": " + e->message};
  const Json& doc = std::get<Json>(parsed);
  const auto* o = doc.as<JsonObject>();
  if (!o) return Refusal{{}, "a request is a JSON object"};
  Request r;
  // Copied before Read so that a refusal from there still carries the client's id. It may be any
  // JSON value.
  if (const Json* id = doc.find("id")) r.id = *id;
  if (std::string e = Read(*o, r); !e.empty()) return Refusal{r.id, std::move(e)};
  return r;
}

const RequestKind* FindRequestKind(std::string_view name) {
  for (const RequestKind& k : kRequests)
    if (k.name == name) return &k;
  return nullptr;
}

namespace {

std::string Line(JsonObject o) { return WriteJson(Json(std::move(o))) + '\n'; }

void AddId(JsonObject& o, const Json& id) {
  // A null id counts as none, so a request with "id": null gets a reply without the member.
  if (!std::holds_alternative<std::nullptr_t>(id.value)) o.emplace_back("id", id);
}

}  // namespace

std::string OkReply(const Json& id, JsonObject fields) {
  JsonObject o{{"ok", true}};
  AddId(o, id);
  for (auto& f : fields) o.push_back(std::move(f));
  return Line(std::move(o));
}

std::string ErrorReply(const Json& id, std::string_view error, JsonObject extra) {
  JsonObject o{{"ok", false}};
  AddId(o, id);
  o.emplace_back("error", std::string(error));
  for (auto& f : extra) o.push_back(std::move(f));
  return Line(std::move(o));
}

// Events have neither "ok" nor "id", which lets a client tell them from replies on the same
// connection.
std::string EventLine(std::string_view kind, JsonObject fields) {
  JsonObject o{{"event", std::string(kind)}};
  for (auto& f : fields) o.push_back(std::move(f));
  return Line(std::move(o));
}

// For 123 the leading digit is at place 2, so the highest step is at place 3, where a new leading
// digit would stand.
int MaxStepPlace(std::int64_t value) { return control::LeadingPlace(value) + 1; }

control::Selection SelectionForPlace(std::int64_t value, int place) {
  const int e = control::LeadingPlace(value);
  if (place > e) return {0, 0};  // the caret before the number: one above its leading digit
  // Places count from the right, text positions from the left, after any minus sign. For -123 and
  // place 0 this is 1 + 2 - 0 = 3, the "3"; place 2 gives 1, the "1".
  return {(value < 0 ? 1 : 0) + e - place, 1};
}

}  // namespace tarnwick::remote
