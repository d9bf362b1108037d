// The window's side of the control socket: each request runs what the operator's own
// event runs (an edit's exit, a box's click, a digit step, Reset, the File menu's
// checks), on the GUI thread, and nothing while the operator is in the middle of
// something.
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/ControlServer.h"
#include "app/TarnwickMain.h"
#include "control/DigitStep.h"
#include "control/EditValue.h"
#include "control/ScanTiming.h"
#include "platform/dpc/devicetable.h"
#include "platform/dpc/library.h"
#include "platform/files/files.h"
#include "platform/vcl/core/strtoint.h"
#include "platform/vcl/edit.h"

namespace r = tarnwick::remote;
namespace c = tarnwick::control;
using r::Json;
using r::JsonArray;
using r::JsonObject;
using tarnwick::Edit;

std::string TForm3::OpenControlSocket() {
  const std::string path = StartDir.controlSocketPath();
  if (path.empty()) return StartDir.controlSocketProblem();
  return OpenControlSocket(path);
}

std::string TForm3::OpenControlSocket(const std::string& path) {
  auto server = std::make_unique<tarnwick::app::ControlServer>(
      [this](const r::Request& request, bool& watch) { return ServeRequest(request, watch); });
  if (std::string problem = server->listen(path); !problem.empty()) return problem;
  Control = std::move(server);
  NotifyLink();  // no one listens yet: only changes from here on are told
  return {};
}

void TForm3::Notify(const std::string& line) {
  if (Control && !Board.tracker.inFullPush()) Control->broadcast(line);
}

namespace {

JsonObject LinkJson(const tarnwick::device::LinkView& v) {
  return {{"state", tarnwick::device::linkStateRow(v.state).wire},
          {"text", v.text},
          {"reason", v.tooltip}};
}

// Where the operator is in the window: the caret and selection of every edit. A
// request writes texts (SetText puts the caret at 0) but leaves them as they were; only
// the edit a step works on, when it is the focused one, shows the step's selection.
// Nothing a request runs moves the focus itself.
class OperatorPlace {
 public:
  explicit OperatorPlace(QWidget* window) {
    for (Edit* edit : window->findChildren<Edit*>()) {
      const bool live = edit->hasFocus();
      const int start = live && edit->hasSelectedText() ? edit->selectionStart() : edit->SelStart();
      const int length = live ? static_cast<int>(edit->selectedText().size()) : edit->SelLength();
      places_.push_back({edit, start, length, live ? edit->cursorPosition() : start, live});
    }
  }
  OperatorPlace(const OperatorPlace&) = delete;
  OperatorPlace& operator=(const OperatorPlace&) = delete;
  ~OperatorPlace() {
    for (const Place& p : places_) {
      if (!p.edit || (p.edit == stepped_ && p.edit->hasFocus())) continue;
      const int size = static_cast<int>(p.edit->text().size());
      const int start = std::clamp(p.start, 0, size);
      const int length = std::clamp(p.length, 0, size - start);
      if (p.live && p.edit->hasFocus()) {
        // The caret back at the end of the selection it stood at.
        if (length == 0)
          p.edit->setCursorPosition(std::clamp(p.cursor, 0, size));
        else if (p.cursor == p.start)
          p.edit->setSelection(start + length, -length);
        else
          p.edit->setSelection(start, length);
      } else {
        p.edit->SetSelStart(start);
        p.edit->SetSelLength(length);
      }
    }
  }
  void stepped(Edit* edit) { stepped_ = edit; }

 private:
  struct Place {
    QPointer<Edit> edit;
    int start, length, cursor;
    bool live;
  };
  std::vector<Place> places_;
  Edit* stepped_ = nullptr;
};

}  // namespace

// Once per change of the link's state, and not in the middle of a push; while not in
// step, once per new reason too, which names what differs.
void TForm3::NotifyLink() {
  if (!Control || Board.tracker.inFullPush()) return;
  const tarnwick::device::LinkView view = Board.tracker.view();
  const JsonObject link = LinkJson(view);
  std::string state = std::get<std::string>(link.front().second.value);
  // A new reason while not in step, or another while not usable, is news too.
  if (view.state == tarnwick::device::LinkState::NotInStep ||
      view.state == tarnwick::device::LinkState::NotUsable)
    state += "\n" + view.tooltip;
  if (state == notifiedLink_) return;
  notifiedLink_ = state;
  JsonObject fields = link;
  // The short reason a watcher prints: why the last access failed.
  if (state == "no answer") fields.emplace_back("why", Board.tracker.lastReason());
  Notify(Event("link", std::move(fields)));
}

void TForm3::NotifyCommit(const c::Setting& p, std::int32_t before) {
  if (!Control || Board.tracker.inFullPush() || before == ControllerSettings.*p.setting) return;
  if (const auto* n = r::FindSetting(p))
    Notify(Event("commit", {{"name", n->name}, {"value", ControllerSettings.*p.setting}}));
}

// A modal window open (an error box, a file dialog, the DPComm window), or typing in
// an edit that has not been left.
std::string TForm3::BusyReason() const {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    const QString title = modal->windowTitle();
    return "busy: a window is open" +
           (title.isEmpty() ? std::string() : " (\"" + title.toStdString() + "\")") +
           "; try again once it is closed";
  }
  for (const r::NamedSetting& n : r::AllSettings()) {
    if (n.kind != r::SettingKind::Parameter) continue;
    const EditControl e = n.parameter ? EditOf(*n.parameter) : EditControl{};
    if (e.edit && e.edit->isModified())
      return std::string("busy: the operator is typing in ") + n.name +
             "; try again once the edit is left";
  }
  return {};
}

// The names asked for, each in its own vocabulary; every setting in the window's when
// none is named, and then also the record names given (a reply to set or switch).
Json TForm3::SettingValues(const std::vector<const r::NamedSetting*>& names, bool all) const {
  JsonObject values;
  const auto add = [&](const r::NamedSetting& n) {
    for (const auto& m : values)
      if (m.first == n.name) return;
    values.emplace_back(n.name, r::HeldValue(ControllerSettings, n));
  };
  if (all || names.empty())
    for (const r::NamedSetting& n : r::AllSettings()) add(n);
  for (const r::NamedSetting* n : names)
    if (!all || n->kind == r::SettingKind::Flag) add(*n);
  return values;
}

// Whether every access of the request being served reached the board; when one did
// not, the link's state and why.
JsonObject TForm3::Reached(JsonObject fields) const {
  const bool reached = Board.unreached() == unreachedAtRequest_;
  fields.emplace_back("reached", reached);
  if (!reached) fields.emplace_back("link", LinkJson(Board.tracker.view()));
  return fields;
}

// The script as the change record names it: its process, the name it runs under, and
// the words it gave for itself.
static tarnwick::history::Source ScriptSource(const r::Request& request) {
  tarnwick::history::Source s =
      tarnwick::history::MakeSource(tarnwick::history::SourceKind::Script);
  s.pid = request.peerPid;
  s.from = request.from;
  if (request.peerPid > 0) {
    const auto read =
        tarnwick::files::readBytes("/proc/" + std::to_string(request.peerPid) + "/comm", 64);
    if (read.error == 0) s.comm.assign(read.bytes.begin(), read.bytes.end());
    while (!s.comm.empty() && (s.comm.back() == '\n' || s.comm.back() == '\0')) s.comm.pop_back();
  }
  return s;
}

std::string TForm3::Event(std::string_view kind, JsonObject fields) {
  const tarnwick::history::Source source = CurrentSource();
  const auto now = std::chrono::system_clock::now();
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  JsonObject all{
      {"time", tarnwick::history::TimeText(seconds, tarnwick::history::LocalZoneSeconds(seconds))},
      {"source", tarnwick::history::SourceJson(source)}};
  if (recordDepth_ > 0 && !recordAction_.empty()) all.emplace_back("action", recordAction_);
  for (auto& f : fields) all.push_back(std::move(f));
  return r::EventLine(kind, std::move(all));
}

std::string TForm3::ServeRequest(const r::Request& request, bool& watch) {
  const tarnwick::dpc::OperationScope operation;  // one request, one time budget
  if (r::Changes(request.op))
    if (const std::string busy = BusyReason(); !busy.empty())
      return r::ErrorReply(request.id, busy, {{"busy", true}});
  unreachedAtRequest_ = Board.unreached();
  OperatorPlace place(this);
  const Recording recording(*this, ScriptSource(request));
  switch (request.op) {
    case r::Op::Ping:
      return r::OkReply(request.id);
    case r::Op::Get:
      return r::OkReply(request.id, {{"values", SettingValues(request.names, false)}});
    case r::Op::Set:
      return ServeSet(request);
    case r::Op::Switch:
      return ServeSwitch(request);
    case r::Op::Step:
      if (const c::Setting* p = request.setting ? request.setting->parameter : nullptr)
        place.stepped(EditOf(*p).edit);
      return ServeStep(request);
    case r::Op::Reset: {
      ResetButtonClick(this);
      JsonObject fields;
      if (!BoardRefused.empty()) fields.emplace_back("note", BoardRefused);
      return r::OkReply(request.id, Reached(std::move(fields)));
    }
    case r::Op::Save:
      SaveConfigFile(request.path);
      return r::OkReply(request.id, {{"path", request.path}});
    case r::Op::Load:
      LoadCheckedConfigFile(request.path);
      return r::OkReply(request.id,
                        Reached({{"path", request.path}, {"values", SettingValues({}, true)}}));
    case r::Op::State:
      return ServeState(request);
    case r::Op::Watch:
      watch = true;
      return r::OkReply(request.id, {{"watching", true}});
    case r::Op::Undo:
    case r::Op::Redo: {
      const std::string refused = request.op == r::Op::Undo ? UndoLast(false) : RedoLast();
      if (!refused.empty()) return r::ErrorReply(request.id, refused);
      return r::OkReply(request.id, Reached({{"values", SettingValues({}, true)}}));
    }
  }
  return r::ErrorReply(request.id, "unknown request");
}

// Typing the value into the edit and leaving it, or a click on a box whose state
// differs. A value the edit would refuse is refused here, before it reaches the edit,
// and stops the request there.
std::string TForm3::ServeSet(const r::Request& request) {
  JsonArray applied;
  std::vector<const r::NamedSetting*> named;
  for (const auto& v : request.values) {
    const r::NamedSetting& n = *v.setting;
    named.push_back(&n);
    if (n.toggle) {
      if (std::string problem = ClickToState(n, v.checked); !problem.empty())
        return r::ErrorReply(request.id, problem, Reached({{"applied", applied}}));
      applied.emplace_back(n.name);
      continue;
    }
    const c::Setting& p = *n.parameter;
    const EditControl e = EditOf(p);
    if (!e.edit) return r::ErrorReply(request.id, std::string(n.name) + " has no edit");
    if (!c::AcceptedEditValue(std::to_string(v.number), p.max, p.min))
      return r::ErrorReply(
          request.id,
          std::string(n.name) + ": " + std::to_string(v.number) + " is out of range " +
              std::to_string(p.min) + " to " + std::to_string(p.max),
          Reached({{"name", n.name}, {"min", p.min}, {"max", p.max}, {"applied", applied}}));
    e.edit->SetText(tarnwick::IntToStr(static_cast<std::int32_t>(v.number)));
    if (e.edit->OnExit) e.edit->OnExit();
    applied.emplace_back(n.name);
  }
  return r::OkReply(request.id, Reached({{"values", SettingValues(named, true)}}));
}

// A click on the box, only where its state differs.
std::string TForm3::ClickToState(const r::NamedSetting& n, bool on) {
  const BoxControl b = CheckBoxOf(*n.toggle);
  if (!b.box) return std::string(n.name) + " has no check box";
  if (b.box->isChecked() == on) return {};
  b.box->setChecked(on);
  (this->*b.click)(this);
  return {};
}

std::string TForm3::ServeSwitch(const r::Request& request) {
  std::vector<const r::NamedSetting*> named;
  for (const auto& [n, on] : request.switches) {
    named.push_back(n);
    if (std::string problem = ClickToState(*n, on); !problem.empty())
      return r::ErrorReply(request.id, problem);
  }
  return r::OkReply(request.id, Reached({{"values", SettingValues(named, true)}}));
}

// The digit step of one place: the caret or selection put where the operator would
// put it for that place, then the edit's "+" or "-".
std::string TForm3::ServeStep(const r::Request& request) {
  const r::NamedSetting& n = *request.setting;
  const c::Setting& p = *n.parameter;
  const EditControl e = n.parameter ? EditOf(*n.parameter) : EditControl{};
  if (!e.edit) return r::ErrorReply(request.id, std::string(n.name) + " has no edit");
  const std::int32_t v =
      c::AcceptedEditValue(e.edit->Text(), p.max, p.min).value_or(ControllerSettings.*p.setting);
  const int most = r::MaxStepPlace(v);
  if (request.place > most)
    return r::ErrorReply(request.id,
                         std::string(n.name) + " is " + std::to_string(v) +
                             ": its digit step takes places 0 to " + std::to_string(most) +
                             ", not " + std::to_string(request.place),
                         {{"min_place", 0}, {"max_place", most}});
  e.edit->SetText(tarnwick::IntToStr(v));
  const c::Selection at = r::SelectionForPlace(v, request.place);
  e.edit->SetSelStart(at.start);
  e.edit->SetSelLength(at.length);
  struct Restore {
    bool& flag;
    bool was;
    ~Restore() { flag = was; }
  } const remote{remoteStep_, std::exchange(remoteStep_, true)};
  (this->*(request.direction == c::StepDirection::Up ? e.increase : e.decrease))(this);
  return r::OkReply(
      request.id, Reached({{"name", n.name}, {"value", r::ParameterValue(ControllerSettings, n)}}));
}

std::string TForm3::ServeState(const r::Request& request) {
  const std::string device = ControllerSettings.DeviceName;
  Json uri;
  const auto table = tarnwick::dpc::loadTable();
  for (const auto& d : table.table.devices)
    if (d.name == device) uri = d.uri;
  const c::ScanTiming t =
      c::ComputeScanTiming(ControllerSettings.ScanAmplitude, ControllerSettings.ScanFrequency);
  const c::ScanRate rate =
      c::BoardScanRate(ControllerSettings.ScanAmplitude, ControllerSettings.ScanFrequency);
  const bool scans = rate.kind == c::ScanRate::Kind::Scanning ||
                     rate.kind == c::ScanRate::Kind::Slowest ||
                     rate.kind == c::ScanRate::Kind::Fastest;
  const JsonObject scan{{"hertz", scans ? Json(rate.hertz) : Json()},
                        {"rate", c::ScanRateSentence(rate)},
                        {"step", t.step},
                        {"divider", t.divider}};
  const JsonObject link = LinkJson(Board.tracker.view());
  return r::OkReply(request.id,
                    {{"device", device},
                     {"uri", uri},
                     {"link", link},
                     {"scan", scan},
                     {"file", LoadedConfigPath},
                     {"pid", static_cast<std::int64_t>(::getpid())},
                     {"directory", ControllerSettings.WorkingDirectory},
                     {"socket", Control ? Control->path() : std::string()},
                     // The GUI thread's, which sleeps for the board.
                     {"timer_slack_ns", static_cast<std::int64_t>(::prctl(PR_GET_TIMERSLACK))}});
}
