// The window's change record: each change of its settings becomes one entry, from the
// outermost event that made it; the journal, undo and redo, going back, and the
// recent files.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/HistoryWindow.h"
#include "app/TarnwickMain.h"
#include "control/Catalogue.h"
#include "history/Recent.h"
#include "platform/dpc/library.h"
#include "platform/files/files.h"
#include "platform/vcl/application.h"
#include "platform/vcl/core/strtoint.h"
#include "platform/vcl/edit.h"
#include "platform/vcl/radiogroup.h"
#include "ui_TarnwickMain.h"

namespace c = tarnwick::control;
namespace h = tarnwick::history;
namespace r = tarnwick::remote;

namespace {

// This run's entries and the reloaded ones that History lists.
constexpr std::size_t kShownEntries = h::kUndoDepth + h::kReloadedEntries;

// The sort key for PushOrder(). A setting with neither a toggle nor a parameter gets 0, which puts
// it ahead of those with a positive step.
int PushStep(const r::NamedSetting& n) {
  if (n.toggle) return c::flagSetting(*n.toggle).pushStep;
  return n.parameter ? n.parameter->pushStep : 0;
}

// The settings in the full push's order: entries list their changes so, and undo
// commits them so.
const std::vector<const r::NamedSetting*>& PushOrder() {
  // Built once and kept for the whole run. It holds addresses of AllSettings()'s elements, so that
  // list has to stay in place and unchanged after the first call.
  static const std::vector<const r::NamedSetting*> order = [] {
    std::vector<const r::NamedSetting*> v;
    for (const r::NamedSetting& n : r::AllSettings()) v.push_back(&n);
    // The stable sort leaves settings of equal push step in AllSettings() order, so the order of
    // an entry's changes is the same each time.
    std::stable_sort(v.begin(), v.end(), [](const r::NamedSetting* a, const r::NamedSetting* b) {
      return PushStep(*a) < PushStep(*b);
    });
    return v;
  }();
  return order;
}

// The box's state that a switch's value (1 on) or a record flag's byte asks for.
std::optional<bool> CheckedFor(const r::NamedSetting& n, std::int64_t value) {
  if (n.kind == r::SettingKind::Switch) return value != 0;
  // Any nonzero byte is treated as 1. The text lookup may have no answer, and callers must then
  // handle an empty optional.
  return r::CheckedForText(n, value != 0 ? "1" : "0");
}

// A switch by the box's state (1 on), a record flag by its byte, a number as it is.
std::int64_t ValueOf(const tarnwick::ControllerSettings& s, const r::NamedSetting& n) {
  if (n.kind == r::SettingKind::Switch) return r::SwitchChecked(s, n) ? 1 : 0;
  // Works backwards from the box: it asks which box state the byte 1 stands for and compares that
  // with the present state. If 1 means unticked and the box is unticked, the result is 1; if the
  // box is ticked, it is 0. An empty answer equals neither state and gives 0.
  if (n.kind == r::SettingKind::Flag) return CheckedFor(n, 1) == r::SwitchChecked(s, n) ? 1 : 0;
  return r::ParameterValue(s, n);
}

// A snapshot of every setting by name, stored with each new history entry so that GoBackTo() can
// restore it without replaying the entries between.
h::Values CurrentValues(const tarnwick::ControllerSettings& s) {
  h::Values v;
  for (const r::NamedSetting& n : r::AllSettings()) v[n.name] = ValueOf(s, n);
  return v;
}

// Entries of these actions are no change of their own to undo.
bool Undoable(const std::string& action) {
  // A "go back" is not in this list, so it goes on the undo list like an ordinary change and can
  // be undone in one step.
  return action != "start-up" && action != "reset" && action != "undo" && action != "redo";
}

// The file name does not depend on the start-up directory, so panels started in different
// directories share one list. An empty result means there is no state directory, and callers then
// skip the file.
std::string RecentPath() {
  const std::string dir = h::StateDirectory();
  return dir.empty() ? std::string() : dir + "/recent-files";
}

}  // namespace

// --- Recording ---------------------------------------------------------------------

void TForm3::BeginRecord(const h::Source& source, const std::string& action, bool force) {
  // Records nest, and only the outermost call takes the snapshot that EndRecord() compares with.
  // Inner calls merely refine the source, action and force flag. With an undo from the menu, for
  // example, the outer record starts without an action and ApplyEntry()'s inner one supplies
  // "undo" and the force.
  if (recordDepth_++ == 0) {
    recordBefore_ = ControllerSettings;
    recordSource_ = source;
    recordAction_ = action;
    recordForce_ = force;
    // The failure count at the start; EndRecord() compares it with the count at the end to tell
    // whether the board was reached.
    recordFailures_ = Board.tracker.failuresInRun();
    return;
  }
  // An operator's event that loads a file is the file's change; a script stays the source.
  if (recordSource_.kind == h::SourceKind::Window && source.kind != h::SourceKind::Window)
    recordSource_ = source;
  // The first action that is not empty stays, so an outer event's name is not replaced by those of
  // the steps it runs.
  if (recordAction_.empty()) recordAction_ = action;
  recordForce_ = recordForce_ || force;
}

// Outside a record this is a default Source, so callers can ask at any time.
h::Source TForm3::CurrentSource() const { return recordDepth_ > 0 ? recordSource_ : h::Source{}; }

// Never throws: it runs as scopes end, an exception among them.
void TForm3::EndRecord() {
  // Each BeginRecord() needs one EndRecord(). Inner ends only lower the depth, and the one that
  // brings it to 0 writes the entry; a call at depth 0 does nothing.
  if (recordDepth_ == 0 || --recordDepth_ > 0) return;
  try {
    // The start-up entry lists every setting, changed or not, so it holds a complete set of values
    // by itself.
    const bool full = recordAction_ == "start-up";
    h::Entry e;
    for (const r::NamedSetting* n : PushOrder()) {
      // Only the net effect counts: a setting that goes from 5 to 7 and back to 5 within one event
      // does not appear in the entry.
      const std::int64_t before = ValueOf(recordBefore_, *n);
      const std::int64_t after = ValueOf(ControllerSettings, *n);
      if (full || before != after)
        e.changes.push_back({n->name, before, after, n->kind == r::SettingKind::Switch});
    }
    // This return comes before nextSeq_ is advanced, so events that changed nothing use up no
    // sequence number. A forced record, such as an undo that finds every value already in place,
    // passes with an empty change list.
    if (e.changes.empty() && !recordForce_) return;
    const auto now = std::chrono::system_clock::now();
    e.unixSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    e.zoneSeconds = h::LocalZoneSeconds(e.unixSeconds);
    e.run = runId_;
    e.seq = nextSeq_++;
    e.source = recordSource_;
    e.action = recordAction_;
    e.full = full;
    e.reached = Board.tracker.failuresInRun() == recordFailures_;
    // A failed append does not drop the entry: it still goes to the undo list and the shown
    // history below. The message is printed only while JournalProblem is empty, so a journal that
    // keeps failing does not repeat it at each change.
    if (std::string why = Journal.append(e); !why.empty() && JournalProblem.empty()) {
      JournalProblem = std::move(why);
      std::fprintf(stderr, "Tarnwick: the history journal cannot be written: %s; changes go on\n",
                   JournalProblem.c_str());
      std::fflush(stderr);
    }
    // Has to come before the next statement, which moves e away.
    if (Undoable(e.action) && !e.changes.empty()) UndoEntries.record(e);
    HistoryEntries.push_back({std::move(e), CurrentValues(ControllerSettings), true});
    while (HistoryEntries.size() > kShownEntries) HistoryEntries.pop_front();
    // Follows the recording above, so the menu names the entry just added.
    ShowUndoState();
    if (HistoryView) HistoryView->refresh();
  } catch (...) {
  }
}

// --- The journal -------------------------------------------------------------------

// Keyed by the start-up directory's canonical path; the last entries are reloaded when
// History is first used, so that it shows earlier runs too.
void TForm3::OpenJournal() {
  // The process number alone can be reused by a later run; the start time in milliseconds keeps
  // the two apart. ShownHistory() relies on this to recognise its own entries in the journal.
  runId_ = std::to_string(::getpid()) + "-" +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
  h::Place place;
  // realpath() allocates the result, which is why it is freed below. It returns null when the path
  // cannot be resolved, for instance after the directory was removed, and the path as reported is
  // used instead.
  char* canonical = ::realpath(StartDir.path().c_str(), nullptr);
  place.path = canonical ? canonical : StartDir.path();
  std::free(canonical);
  struct stat st {};
  // Device and inode come from the held descriptor, so they describe the directory actually in use
  // even if its path now leads elsewhere.
  if (StartDir.fd() >= 0 && ::fstat(StartDir.fd(), &st) == 0) {
    place.device = static_cast<std::uint64_t>(st.st_dev);
    place.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  journalDirectory_ = h::StateDirectory();
  // Copied before place is moved into the journal; ShownHistory() reads the entries back under
  // this same path.
  journalPath_ = place.path;
  Journal.setPlace(journalDirectory_, std::move(place));
}

// The journal's tail holds this run's entries too: as many more are read, and dropped.
// Reading only its tail keeps this cheap.
std::deque<TForm3::ShownEntry>& TForm3::ShownHistory() {
  if (earlierRunsRead_) return HistoryEntries;
  // Set before the reading starts, so the earlier runs are put in front at most once, even when
  // there is no state directory or the journal is empty.
  earlierRunsRead_ = true;
  if (journalDirectory_.empty()) return HistoryEntries;
  // nextSeq_ stands for the entries this run may have written. With nextSeq_ at 7, seven more than
  // kReloadedEntries are asked for, so that dropping this run's own does not eat into the earlier
  // ones.
  std::vector<h::Entry> old = h::ReadJournal(
      journalDirectory_, journalPath_, h::kReloadedEntries + static_cast<std::size_t>(nextSeq_));
  // This run's entries are already in HistoryEntries and would otherwise be listed twice.
  std::erase_if(old, [this](const h::Entry& e) { return e.run == runId_; });
  // The newest entries are at the end, so any surplus is cut from the front.
  if (old.size() > h::kReloadedEntries)
    old.erase(old.begin(), old.end() - static_cast<long>(h::kReloadedEntries));
  // Computed after the trimming, so that states[i] belongs to old[i].
  const auto states = h::StatesAfter(old);
  // Goes from newest to oldest because each entry is pushed to the front: with a, b, c read and d
  // already held, it pushes c, b, a and leaves a, b, c, d. The test decrements after comparing, so
  // the unsigned index ends at 0 without wrapping.
  for (std::size_t i = old.size(); i-- > 0;)
    HistoryEntries.push_front({std::move(old[i]), states[i], false});
  while (HistoryEntries.size() > kShownEntries) HistoryEntries.pop_front();
  return HistoryEntries;
}

// --- The Edit menu -----------------------------------------------------------------

void TForm3::CreateHistoryActions() {
  Undo1 = new QAction(QStringLiteral("&Undo"), this);
  Undo1->setObjectName(QStringLiteral("Undo1"));
  Undo1->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
  Redo1 = new QAction(QStringLiteral("&Redo"), this);
  Redo1->setObjectName(QStringLiteral("Redo1"));
  Redo1->setShortcuts(
      {QKeySequence(QStringLiteral("Ctrl+Shift+Z")), QKeySequence(QStringLiteral("Ctrl+Y"))});
  History1 = new QAction(QStringLiteral("&History..."), this);
  History1->setObjectName(QStringLiteral("History1"));
  History1->setShortcut(QKeySequence(QStringLiteral("Ctrl+H")));
  Undo1->setStatusTip(QStringLiteral("Undo the last change of a setting"));
  Redo1->setStatusTip(QStringLiteral("Redo the change last undone"));
  History1->setStatusTip(QStringLiteral("Every change, who made it, and a way back"));
  QMenu* edit = ui->Edit1;
  // New items are inserted ahead of the menu's present first action. In an empty menu this is
  // null, and Qt then appends them, which gives the same order.
  QAction* first = edit->actions().isEmpty() ? nullptr : edit->actions().front();
  edit->insertAction(first, Undo1);
  edit->insertAction(first, Redo1);
  edit->insertSeparator(first);
  edit->insertAction(first, History1);
  edit->insertSeparator(first);

  Recent1 = new QMenu(QStringLiteral("Recen&t"), ui->File1);
  Recent1->setObjectName(QStringLiteral("Recent1"));
  Recent1->setToolTipsVisible(true);
  const QList<QAction*> file = ui->File1->actions();
  // Recent goes directly below LoadSettings1. If that action is missing or is the last one, after
  // is null and the submenu is added at the end.
  const int at = static_cast<int>(file.indexOf(ui->LoadSettings1));
  QAction* after = at >= 0 && at + 1 < file.size() ? file[at + 1] : nullptr;
  ui->File1->insertMenu(after, Recent1);
  // Read when it opens, so the start-up reads no file for it.
  connect(Recent1, &QMenu::aboutToShow, this, &TForm3::FillRecentMenu);
  // Wraps a handler the way a window event runs: one time budget and one record around the whole
  // of it. The record is declared last and so ends first, while the operation scope is still in
  // force.
  const auto run = [this](Handler handler) {
    return [this, handler] {
      tarnwick::RunGuarded([this, handler] {
        const tarnwick::dpc::OperationScope operation;
        const Recording recording(*this, {});
        (this->*handler)(this);
      });
    };
  };
  connect(Undo1, &QAction::triggered, this, run(&TForm3::Undo1Click));
  connect(Redo1, &QAction::triggered, this, run(&TForm3::Redo1Click));
  connect(History1, &QAction::triggered, this, run(&TForm3::History1Click));
  ShowUndoState();
}

void TForm3::ShowUndoState() {
  // EndRecord() calls this too, and may do so before CreateHistoryActions() has made the actions.
  if (!Undo1) return;
  const h::Entry* u = UndoEntries.nextUndo();
  const h::Entry* d = UndoEntries.nextRedo();
  Undo1->setEnabled(u != nullptr);
  Redo1->setEnabled(d != nullptr);
  Undo1->setText(u ? QStringLiteral("&Undo ") + QString::fromStdString(h::Summary(*u))
                   : QStringLiteral("&Undo"));
  Redo1->setText(d ? QStringLiteral("&Redo ") + QString::fromStdString(h::Summary(*d))
                   : QStringLiteral("&Redo"));
}

// From the menu the operator is asked before a script's or file's change is undone; a request over
// the control socket passes false and is not held up by a question. The returned reason is not
// shown here.
void TForm3::Undo1Click(QObject*) { UndoLast(true); }
void TForm3::Redo1Click(QObject*) { RedoLast(); }

void TForm3::History1Click(QObject*) {
  // Created at first use and kept; EndRecord() refreshes it from then on whenever it adds an
  // entry.
  if (!HistoryView) HistoryView = new tarnwick::app::HistoryWindow(*this);
  HistoryView->refresh();
  HistoryView->show();
  HistoryView->raise();
  HistoryView->activateWindow();
}

// --- Undo, redo and going back ------------------------------------------------------

// What the operator's own change of that setting runs: the edit's commit, the box's click.
void TForm3::ApplyValue(const r::NamedSetting& n, std::int64_t value) {
  // A setting that already has the value is left alone, so undo and go back run no commit or click
  // for it.
  if (ValueOf(ControllerSettings, n) == value) return;
  switch (n.kind) {
    case r::SettingKind::Parameter: {
      const EditControl e = EditOf(*n.parameter);
      if (!e.edit) return;
      // Setting the text alone commits nothing; the exit handler does that, exactly as when the
      // operator leaves the edit.
      e.edit->SetText(tarnwick::IntToStr(static_cast<std::int32_t>(value)));
      if (e.edit->OnExit) e.edit->OnExit();
      return;
    }
    case r::SettingKind::Switch:
    case r::SettingKind::Flag: {
      // When the value maps to no box state, b stays empty and the setting is left as it is.
      const std::optional<bool> on = CheckedFor(n, value);
      const BoxControl b = on ? CheckBoxOf(*n.toggle) : BoxControl{};
      if (!b.box) return;
      // QCheckBox::setChecked() emits no clicked() signal, so the click handler is called
      // explicitly on the next line. The box must be set first, as it is when a real click reaches
      // the handler.
      b.box->setChecked(*on);
      (this->*b.click)(this);
      return;
    }
    case r::SettingKind::WaveformIndex:
      ui->TestWaveformRadioGroup->SetItemIndex(static_cast<int>(value));
      TestWaveformRadioGroupClick(this);
      // The group takes a choice only while the waveform is on; the stored choice is
      // what the entry held either way, and no register carries it.
      ControllerSettings.TestWaveformIndex = static_cast<std::int32_t>(value);
      return;
  }
}

// Each setting the entry changed, in the full push's order, as one new entry.
std::string TForm3::ApplyEntry(const h::Entry& e, bool after, const char* action) {
  // The force makes an undo or redo leave an entry even if no value had to change. If a record is
  // already open, this one joins it.
  const Recording recording(*this, CurrentSource(), action, true);
  // A change whose name FindSetting() does not know is skipped, and the rest of the entry is still
  // applied.
  for (const h::Change& change : e.changes)
    if (const r::NamedSetting* n = r::FindSetting(change.name))
      ApplyValue(*n, after ? change.after : change.before);
  return {};
}

std::string TForm3::UndoLast(bool askFirst) {
  // Typed text not yet committed is the edit's own to undo.
  if (auto* edit = qobject_cast<tarnwick::Edit*>(QApplication::focusWidget());
      edit && edit->isModified()) {
    // Only the text in the edit goes back a step here; no setting changes and the undo list is not
    // touched. The empty return counts as success.
    edit->undo();
    return {};
  }
  const h::Entry* next = UndoEntries.nextUndo();
  if (!next) return "nothing to undo";
  // A copy, because undone() and the record made by ApplyEntry() both work on the list that next
  // points into.
  const h::Entry entry = *next;
  // Changes made in the window itself are undone without a question; those from a script or a file
  // may be unknown to the operator.
  const bool foreign =
      entry.source.kind == h::SourceKind::Script || entry.source.kind == h::SourceKind::File;
  if (askFirst && foreign) {
    QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(),
                    QStringLiteral("Undo the change %1 made: %2?")
                        .arg(QString::fromStdString(h::SourceText(entry.source)),
                             QString::fromStdString(h::Summary(entry))),
                    QMessageBox::Yes | QMessageBox::No, this);
    // Both Enter and Escape leave the change in place. While the box is open, BusyReason() turns
    // away socket requests that change settings, so no script can slip in a newer change before
    // the answer.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) return "the undo was not confirmed";
  }
  // The list's position moves here and not through the new entry: "undo" is not Undoable(), so
  // EndRecord() leaves the undo list alone and the redo stays available.
  UndoEntries.undone();
  ApplyEntry(entry, false, "undo");
  ShowUndoState();
  return {};
}

std::string TForm3::RedoLast() {
  // The same rule as in UndoLast(): typed text that is not yet committed takes the keystroke
  // first.
  if (auto* edit = qobject_cast<tarnwick::Edit*>(QApplication::focusWidget());
      edit && edit->isModified()) {
    edit->redo();
    return {};
  }
  const h::Entry* next = UndoEntries.nextRedo();
  if (!next) return "nothing to redo";
  const h::Entry entry = *next;
  UndoEntries.redone();
  // Applies the values after the change, where UndoLast() applies those before it.
  ApplyEntry(entry, true, "redo");
  ShowUndoState();
  return {};
}

// The index counts from the oldest entry in ShownHistory(). It holds only until the list changes,
// since new entries can push old ones off the front.
std::string TForm3::GoBackTo(std::size_t shownIndex) {
  const std::deque<ShownEntry>& shown = ShownHistory();
  if (shownIndex >= shown.size()) return "no such entry";
  if (!shown[shownIndex].after)
    return "the values after this entry are not known: the journal lacks the entries before it";
  // Copied because the entry may leave the deque when the record ends and the oldest entries are
  // trimmed.
  const h::Values target = *shown[shownIndex].after;
  // Not forced: going back to the values already in force adds no entry.
  const Recording recording(*this, CurrentSource(), "go back");
  // Settings that the stored state does not name keep their present value.
  for (const r::NamedSetting* n : PushOrder())
    if (const auto it = target.find(n->name); it != target.end()) ApplyValue(*n, it->second);
  return {};
}

// --- Recent files ------------------------------------------------------------------

std::vector<std::string> TForm3::RecentFiles() const {
  const std::string path = RecentPath();
  if (path.empty()) return {};
  // Reads at most 64 KiB, and below anything but a regular file is treated as an empty list, as is
  // a read error.
  const tarnwick::files::ReadResult read = tarnwick::files::readBytes(path, 64 * 1024);
  if (read.error != 0 || !read.regular) return {};
  return h::ParseRecent(
      std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()));
}

// Saved atomically, so a reader never sees half a list.
void TForm3::RememberRecent(const std::string& path) {
  const std::string file = RecentPath();
  if (file.empty()) return;
  // The list is read from disk again for each addition, so names that other panels have saved in
  // the meantime are carried over.
  const std::string text = h::WithRecent(RecentFiles(), path);
  try {
    // A directory that cannot be made is turned into a SaveError, so both kinds of failure end in
    // the one handler below.
    if (const int error = h::MakeDirectories(h::StateDirectory()); error != 0)
      throw tarnwick::files::SaveError(file, std::strerror(error));
    tarnwick::files::saveBytes(file,
                               {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  } catch (const tarnwick::files::SaveError& e) {
    // Losing the list does not stop the load or save that led here. The first reason is kept in
    // recentFile_, and while it is set further failures stay silent.
    if (recentFile_.empty()) {
      recentFile_ = e.reason();
      std::fprintf(stderr, "Tarnwick: the recent files cannot be kept: %s\n", e.what());
      std::fflush(stderr);
    }
  }
}

void TForm3::FillRecentMenu() {
  // The menu is rebuilt at each opening; clear() also deletes the old actions, which the menu
  // owns.
  Recent1->clear();
  const std::vector<std::string> files = RecentFiles();
  if (files.empty()) {
    // The disabled entry keeps the submenu from opening empty.
    Recent1->addAction(QStringLiteral("(none)"))->setEnabled(false);
    return;
  }
  int k = 1;
  for (const std::string& path : files) {
    const QString full = QFile::decodeName(QByteArray::fromStdString(path));
    // The last part of the path: "/data/scan/a.cfg" is listed as "a.cfg", and the tool tip carries
    // the full path.
    const QString name = full.section(QLatin1Char('/'), -1);
    // The name is filled in last, so a "%1" inside a file name is not taken for a placeholder.
    QAction* a = Recent1->addAction(QStringLiteral("&%1 %2").arg(k++).arg(name));
    a->setToolTip(full);
    a->setStatusTip(full);
    // path is captured by value because files is gone by the time an action is chosen. The
    // original bytes are loaded, not the decoded text, so a name that does not decode cleanly
    // still opens.
    connect(a, &QAction::triggered, this, [this, path] {
      tarnwick::RunGuarded([this, &path] {
        const tarnwick::dpc::OperationScope operation;
        // Starts as the window's own event; a nested record with a file source then takes over as
        // the source, as BeginRecord() allows.
        const Recording recording(*this, h::Source{});
        LoadFromMenu(path);
      });
    });
  }
}
