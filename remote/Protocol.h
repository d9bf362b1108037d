#pragma once
// The control protocol: one JSON object per line each way. A request line becomes a
// Request or a refusal with its reason; replies and watch events are built here, so
// that every line the panel writes has one form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "control/DigitStep.h"
#include "remote/Json.h"
#include "remote/Names.h"

namespace tarnwick::remote {

// A request line's limit, its newline not counted.
inline constexpr std::size_t kMaxLineBytes = 4096;

enum class Op { Ping, Get, Set, Switch, Step, Reset, Save, Load, Undo, Redo, State, Watch };

// What one member of a request holds; the parser reads it, and tarnwick-ctl makes it
// from its command line.
enum class Argument {
  Names,      // settings' names, all when absent; NAME...
  Values,     // names and numbers, or flags in either vocabulary; NAME=VALUE...
  Switches,   // switches' names and states; NAME=on|off...
  Parameter,  // a parameter's name; NAME
  Direction,  // "up" or "down"
  Place,      // a decimal place, 0 for the units
  Path,       // an absolute path; FILE, made absolute by tarnwick-ctl
};

struct Member {
  std::string_view key;  // empty: no member
  Argument argument = Argument::Names;
};

// What tarnwick-ctl prints of a good reply.
enum class Shown { Nothing, Values, Stepped, State, Events };

// Every fact of one request.
struct RequestKind {
  std::string_view name;
  Op op;
  bool changes;                   // changes the window or the board: refused while busy
  std::array<Member, 3> members;  // besides "op", "id" and "from", in the order read
  Shown shown;
  // tarnwick-ctl's words for the command, lines after the first indented under it;
  // empty for a request that is no command of it.
  std::string_view help;
};

inline constexpr RequestKind kRequests[] = {
    {"ping", Op::Ping, false, {}, Shown::Nothing, ""},
    {"get",
     Op::Get,
     false,
     {{{"names", Argument::Names}}},
     Shown::Values,
     "the settings as the panel holds them (all without names)"},
    {"set",
     Op::Set,
     true,
     {{{"values", Argument::Values}}},
     Shown::Values,
     "type each value into its edit and leave it, or click each\n"
     "check box whose state differs, in order"},
    {"switch",
     Op::Switch,
     true,
     {{{"values", Argument::Switches}}},
     Shown::Values,
     "click each check box whose state differs (\"Lock=on\")"},
    {"step",
     Op::Step,
     true,
     {{{"name", Argument::Parameter},
       {"direction", Argument::Direction},
       {"place", Argument::Place}}},
     Shown::Stepped,
     "the digit step of one decimal place (0: the units)"},
    {"reset", Op::Reset, true, {}, Shown::Nothing, "the Reset button"},
    {"save",
     Op::Save,
     false,
     {{{"path", Argument::Path}}},
     Shown::Nothing,
     "save the settings to FILE"},
    {"load",
     Op::Load,
     true,
     {{{"path", Argument::Path}}},
     Shown::Values,
     "load FILE, with the File menu's checks"},
    {"undo",
     Op::Undo,
     true,
     {},
     Shown::Nothing,
     "undo the panel's last change, as Edit > Undo does"},
    {"redo", Op::Redo, true, {}, Shown::Nothing, "redo the change last undone"},
    {"state",
     Op::State,
     false,
     {},
     Shown::State,
     "device, uri, link, scan rate, file, pid and directory"},
    {"watch",
     Op::Watch,
     false,
     {},
     Shown::Events,
     "every change from now on, one line each with its time and\n"
     "source, until interrupted or the panel closes"},
};

constexpr bool RowsInOrderOfOp() {
  for (std::size_t k = 0; k < std::size(kRequests); ++k)
    if (static_cast<std::size_t>(kRequests[k].op) != k) return false;
  return std::size(kRequests) == static_cast<std::size_t>(Op::Watch) + 1;
}
static_assert(RowsInOrderOfOp(), "one row for each request, in the order of Op");

inline const RequestKind& RequestKindOf(Op op) { return kRequests[static_cast<std::size_t>(op)]; }
// The row of a request; nullptr for a name no request has.
const RequestKind* FindRequestKind(std::string_view name);

struct Request {
  Op op = Op::Ping;
  Json id;  // echoed in the reply when given
  // get: the names asked for, all settings when empty.
  std::vector<const NamedSetting*> names;
  // set: numbers, and flags in either vocabulary, in the order written; a flag's value
  // is the state it asks of its box.
  struct Value {
    const NamedSetting* setting;
    std::int64_t number = 0;
    bool checked = false;
  };
  std::vector<Value> values;
  // switch: in the order written.
  std::vector<std::pair<const NamedSetting*, bool>> switches;
  // step
  const NamedSetting* setting = nullptr;
  control::StepDirection direction = control::StepDirection::Up;
  int place = 0;
  // save and load: an absolute path.
  std::string path;
  // Any request: the words a client gives for itself ("from"), kept with its changes.
  std::string from;
  // The process at the other end, as the socket tells it; 0 when unknown.
  std::int64_t peerPid = 0;
};

struct Refusal {
  Json id;
  std::string error;
};

// One line, without its newline.
std::variant<Request, Refusal> ParseRequest(std::string_view line);

// Whether the request changes the window or the board (refused while the operator is busy).
inline bool Changes(Op op) { return RequestKindOf(op).changes; }

// {"ok":true[,"id":ID],FIELDS...}
std::string OkReply(const Json& id, JsonObject fields = {});
// {"ok":false[,"id":ID],"error":TEXT,EXTRA...}
std::string ErrorReply(const Json& id, std::string_view error, JsonObject extra = {});
// {"event":KIND,FIELDS...}
std::string EventLine(std::string_view kind, JsonObject fields = {});

// The places a step may take for a value: 0 to one above its leading digit.
int MaxStepPlace(std::int64_t value);
// The selection in a value's canonical text that makes a digit step change place p
// (0 <= p <= MaxStepPlace(value)).
control::Selection SelectionForPlace(std::int64_t value, int place);

}  // namespace tarnwick::remote
