#pragma once
// The control protocol: one JSON object per line each way. A request line becomes a
// Request or a refusal with its reason; replies and watch events are built here, so
// that every line the panel writes has one form.
#include <cstddef>
#include <cstdint>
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

enum class Op { Ping, Get, Set, Switch, Step, Reset, Save, Load, State, Watch };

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
};

struct Refusal {
  Json id;
  std::string error;
};

// One line, without its newline.
std::variant<Request, Refusal> ParseRequest(std::string_view line);

// Whether the request changes the window or the board (refused while the operator is busy).
bool Changes(Op op);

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
