#pragma once
// The main window: it owns the settings and every control, and does all the work in
// its handlers. Handlers are one-line methods named after their control and event;
// the generic work behind them is driven by the settings catalogue's rows.
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/Help.h"
#include "app/LinkIndicator.h"
#include "app/StartDirectory.h"
#include "app/lock/PanelLock.h"
#include "config/ConfigCodec.h"
#include "control/Catalogue.h"
#include "control/ControllerSettings.h"
#include "control/DigitStep.h"
#include "control/Switches.h"
#include "device/BoardLink.h"
#include "history/Journal.h"
#include "history/Record.h"
#include "platform/dpc/library.h"
#include "platform/vcl/form.h"
#include "remote/Protocol.h"

class QCheckBox;
class QCloseEvent;
class QFileDialog;
class QMenu;

namespace Ui {
class Form3;
}

namespace tarnwick {
class Edit;
namespace app {
class ControlServer;
class HistoryWindow;
}  // namespace app
}  // namespace tarnwick

class TForm3 : public tarnwick::Form {
  Q_OBJECT

 public:
  // What the close does with the window; the panel only ever hides it.
  enum class TCloseAction { caHide };

  explicit TForm3(QWidget* owner = nullptr);
  ~TForm3() override;

  tarnwick::ControllerSettings ControllerSettings;
  std::unique_ptr<Ui::Form3> ui;
  // Every access to the board, and what they tell of the link.
  tarnwick::device::BoardLink Board{ControllerSettings};

  // The board.
  int OpenDefaultDevice();
  void ChooseDevice();
  void ReadRegister(std::uint8_t address, std::uint8_t& destination);
  void WriteRegister(std::uint8_t address, std::uint8_t value);
  void LatchParameters();

  // Numeric commits.
  std::int32_t ReadEditValue(tarnwick::Edit* edit, std::int32_t max, std::int32_t min,
                             std::int32_t fallback);
  void PIDPiezoPEditExit(QObject* Sender);
  void PIDPiezoIEditExit(QObject* Sender);
  void PIDPiezoDEditExit(QObject* Sender);
  void PIDPiezoGEditExit(QObject* Sender);
  void PIDPiezoSetPointEditExit(QObject* Sender);
  void PIDCurrentPEditExit(QObject* Sender);
  void PIDCurrentIEditExit(QObject* Sender);
  void PIDCurrentDEditExit(QObject* Sender);
  void PIDCurrentGEditExit(QObject* Sender);
  void PIDCurrentICutOffFrequencyEditExit(QObject* Sender);
  void InputLowPassCutOffFreqEditExit(QObject* Sender);
  void InputHighPassCutOffFreqEditExit(QObject* Sender);
  void InputOffsetEditExit(QObject* Sender);
  void InputGainEditExit(QObject* Sender);
  void ScanOffsetEditExit(QObject* Sender);
  void ScanAmplitudeEditExit(QObject* Sender);
  void ScanFrequencyEditExit(QObject* Sender);

  // Digit steps.
  void StepDigitUp(tarnwick::Edit* edit, std::int32_t max, std::int32_t min, std::int32_t fallback);
  void StepDigitDown(tarnwick::Edit* edit, std::int32_t max, std::int32_t min,
                     std::int32_t fallback);
  int ApplySteppedValue(tarnwick::Edit* edit, std::int32_t max, std::int32_t min,
                        std::int64_t value);
  static int Sign(std::int64_t x);
  void PIDPiezoGIncreaseButtonClick(QObject* Sender);
  void PIDPiezoGDecreaseButtonClick(QObject* Sender);
  void PIDPiezoPIncreaseButtonClick(QObject* Sender);
  void PIDPiezoPDecreaseButtonClick(QObject* Sender);
  void PIDPiezoIIncreaseButtonClick(QObject* Sender);
  void PIDPiezoIDecreaseButtonClick(QObject* Sender);
  void PIDPiezoDIncreaseButtonClick(QObject* Sender);
  void PIDPiezoDDecreaseButtonClick(QObject* Sender);
  void PIDPiezoSetPointIncreaseButtonClick(QObject* Sender);
  void PIDPiezoSetPointDecreaseButtonClick(QObject* Sender);
  void PIDCurrentGIncreaseButtonClick(QObject* Sender);
  void PIDCurrentGDecreaseButtonClick(QObject* Sender);
  void PIDCurrentPIncreaseButtonClick(QObject* Sender);
  void PIDCurrentPDecreaseButtonClick(QObject* Sender);
  void PIDCurrentIIncreaseButtonClick(QObject* Sender);
  void PIDCurrentIDecreaseButtonClick(QObject* Sender);
  void PIDCurrentDIncreaseButtonClick(QObject* Sender);
  void PIDCurrentDDecreaseButtonClick(QObject* Sender);
  void PIDCurrentICutOffFrequencyIncreaseButtonClick(QObject* Sender);
  void PIDCurrentICutOffFrequencyDecreaseButtonClick(QObject* Sender);
  void InputOffsetIncreaseButttonClick(QObject* Sender);
  void InputOffsetDecreaseButttonClick(QObject* Sender);
  void InputGainIncreaseButtonClick(QObject* Sender);
  void InputGainDecreaseButtonClick(QObject* Sender);
  void InputLowPassCutOffFreqIncreaseButtonClick(QObject* Sender);
  void InputLowPassCutOffFreqDecreaseButtonClick(QObject* Sender);
  void InputHighPassCutOffFreqIncreaseButtonClick(QObject* Sender);
  void InputHighPassCutOffFreqDecreaseButtonClick(QObject* Sender);
  void ScanAmplitudeIncreaseButtonClick(QObject* Sender);
  void ScanAmplitudeDecreaseButtonClick(QObject* Sender);
  void ScanFrequencyIncreaseButtonClick(QObject* Sender);
  void ScanFrequencyDecreaseButtonClick(QObject* Sender);
  void ScanOffsetIncreaseButtonClick(QObject* Sender);
  void ScanOffsetDecreaseButtonClick(QObject* Sender);
  void PIDPiezoGEditKeyDown(QObject* Sender, std::uint16_t& Key, Qt::KeyboardModifiers Shift);
  void PIDPiezoPEditKeyDown(QObject* Sender, std::uint16_t& Key, Qt::KeyboardModifiers Shift);
  void PIDPiezoIEditKeyDown(QObject* Sender, std::uint16_t& Key, Qt::KeyboardModifiers Shift);
  void PIDPiezoDEditKeyDown(QObject* Sender, std::uint16_t& Key, Qt::KeyboardModifiers Shift);
  void PIDPiezoSetPointEditKeyDown(QObject* Sender, std::uint16_t& Key,
                                   Qt::KeyboardModifiers Shift);
  void PIDCurrentGEditKeyDown(QObject* Sender, std::uint16_t& Key, Qt::KeyboardModifiers Shift);
  void PIDCurrentPEditKeyDown(QObject* Sender, std::uint16_t& Key, Qt::KeyboardModifiers Shift);
  void PIDCurrentIEditKeyDown(QObject* Sender, std::uint16_t& Key, Qt::KeyboardModifiers Shift);
  void PIDCurrentDEditKeyDown(QObject* Sender, std::uint16_t& Key, Qt::KeyboardModifiers Shift);
  void PIDCurrentICutOffFrequencyEditKeyDown(QObject* Sender, std::uint16_t& Key,
                                             Qt::KeyboardModifiers Shift);
  void InputOffsetEditKeyDown(QObject* Sender, std::uint16_t& Key, Qt::KeyboardModifiers Shift);
  void InputGainEditKeyDown(QObject* Sender, std::uint16_t& Key, Qt::KeyboardModifiers Shift);
  void InputLowPassCutOffFreqEditKeyDown(QObject* Sender, std::uint16_t& Key,
                                         Qt::KeyboardModifiers Shift);
  void InputHighPassCutOffFreqEditKeyDown(QObject* Sender, std::uint16_t& Key,
                                          Qt::KeyboardModifiers Shift);
  void ScanAmplitudeEditKeyDown(QObject* Sender, std::uint16_t& Key, Qt::KeyboardModifiers Shift);
  void ScanFrequencyEditKeyDown(QObject* Sender, std::uint16_t& Key, Qt::KeyboardModifiers Shift);
  void ScanOffsetEditKeyDown(QObject* Sender, std::uint16_t& Key, Qt::KeyboardModifiers Shift);

  // Switches and pulses.
  void LockCheckBoxClick(QObject* Sender);
  void PIDPiezoEnableCheckBoxClick(QObject* Sender);
  void PIDCurrentEnableCheckBoxClick(QObject* Sender);
  void PIDCurrentICutOffEnableCheckBoxClick(QObject* Sender);
  void PIDCurrentPolarityCheckBoxClick(QObject* Sender);
  void ScanSetPointCheckBoxClick(QObject* Sender);
  void InputLowPassEnableCheckBoxClick(QObject* Sender);
  void InputHighPassEnableCheckBoxClick(QObject* Sender);
  void ScanEnableCheckBoxClick(QObject* Sender);
  void TestWaveformEnableCheckBoxClick(QObject* Sender);
  void BypassAllCheckBoxClick(QObject* Sender);
  void ScanRestartButtonClick(QObject* Sender);
  void TestWaveformRadioGroupClick(QObject* Sender);

  // The control of a catalogue row, with the handlers the operator's events on it run:
  // the edit of a numeric parameter and its step buttons' clicks, the check box of a
  // switch and its click; null for a setting that has none.
  using Handler = void (TForm3::*)(QObject*);
  struct EditControl {
    tarnwick::Edit* edit = nullptr;
    Handler increase = nullptr;
    Handler decrease = nullptr;
  };
  struct BoxControl {
    QCheckBox* box = nullptr;
    Handler click = nullptr;
  };
  EditControl EditOf(const tarnwick::control::Setting& setting) const;
  BoxControl CheckBoxOf(const tarnwick::control::Switch& s) const;

  // The full push and the reset.
  void ApplyAllSettings();
  void ResetButtonClick(QObject* Sender);

  // The configuration file. Names are bytes, as the system takes them; DefaultConfigPath
  // itself is reached through StartDir.
  void SaveConfigFile(const std::string& fileName);
  void LoadConfigFile(const std::string& fileName);
  // The start-up directory, held open for the run, and the lock on it.
  tarnwick::app::StartDirectory StartDir;
  // Why default.cfg, which existed at start-up, could not be read then; empty when it
  // was read or missing. While the same object (device and inode) still stands there and
  // still cannot be read, saving over it is refused: it would replace settings that were
  // never loaded. Once it is gone or replaced, the save goes ahead.
  std::string DefaultConfigUnread;
  struct Obstacle {
    bool known = false;  // false: it could not be looked at, so any object there counts
    dev_t device = 0;
    ino_t inode = 0;
  };
  Obstacle DefaultConfigObstacle;
  bool DefaultConfigStillUnread() const;
  // "settings cannot be saved in DIR: read-only" when the start-up directory could not
  // take default.cfg at start; empty when it could. Said on standard error at start and
  // in the link indicator's tip.
  std::string ReadOnlyNote;
  // The settings as they were at the start or the last save: closing without saving
  // warns of lost changes only when they differ.
  tarnwick::config::ConfigImage SavedImage{};

  // The lock of the board in use: a tcp or udp board is locked in the lock's directory,
  // so that no second panel of this user drives it. Empty for sim: and serial: boards.
  tarnwick::lock::PanelLock BoardLock;
  std::string BoardLockKey;
  // The start-up directory's canonical path: its key in boards.ini.
  std::string BoardDirectory;
  // Why the last board picked (at start-up, by Reset or the DPComm window) was not
  // taken; empty when it was.
  std::string BoardRefused;

  // Menu and window.
  void SelectDevice1Click(QObject* Sender);
  void EnableHints1Click(QObject* Sender);
  void TarnwickHelp1Click(QObject* Sender);
  void AboutTarnwick1Click(QObject* Sender);
  // Help > "Tarnwick Help" shows the manual found at the path given; tests put a fake
  // here. Unset: the panel's own help window.
  std::function<void(const QString& manualPath)> HelpOpener;
  tarnwick::app::HelpWindow* HelpWindow1 = nullptr;
  tarnwick::app::AboutWindow* AboutWindow1 = nullptr;
  tarnwick::app::AboutFacts AboutFacts() const;
  void FormClose(QObject* Sender, TCloseAction& Action);

  // The File menu and its dialogs (children of the window, default settings), each made
  // when a File item first needs it and kept from then on; nullptr until then.
  void LoadSettings1Click(QObject* Sender);
  // A load the operator chose (File menu, Recent): says what it changed; none when empty.
  void LoadFromMenu(const std::string& fileName);
  void SaveConfig1Click(QObject* Sender);
  void SaveConfigas1Click(QObject* Sender);
  void Exit1Click(QObject* Sender);
  QFileDialog* SaveDialog1 = nullptr;
  QFileDialog* OpenDialog1 = nullptr;

  // The control socket, opened once the start-up push is done: beside the lock, or at
  // the path given. Returns why it could not be opened; empty when it was.
  std::string OpenControlSocket();
  std::string OpenControlSocket(const std::string& path);
  std::unique_ptr<tarnwick::app::ControlServer> Control;
  // The file the settings last came from.
  std::string LoadedConfigPath;

  // The link indicator in the menu bar's corner, its menu and the idle check.
  tarnwick::app::LinkIndicator* Link = nullptr;
  static constexpr std::chrono::milliseconds kIdleCheckInterval =
      tarnwick::app::LinkIndicator::kIdleCheckInterval;
  // The idle check as tests drive it: a tick, the armed timer, a read in flight.
  void IdleCheckTick() { Link->tick(); }
  int IdleCheckDueInMs() const { return Link->dueInMs(); }
  bool IdleProbeInFlight() const { return Link->probeInFlight(); }
  void TestLinkClick(QObject* Sender);
  // Runs the test read and says what it found, for the note beside the indicator.
  std::string TestLinkNote();
  // The indicator shows the tracker's state; tellWatchers: the control socket's watchers
  // are told it when it is news.
  void ShowLinkState(bool tellWatchers = true);
  void NotifyLink();
  int linkScopeDepth_ = 0;    // stretches of accesses open; only the outermost shows its end
  std::string notifiedLink_;  // the link state last told to the control socket's watchers

  // The change record: every change of a setting is one entry, from the outermost
  // event that made it (an operator's event, a script's request, a load), written to
  // the journal and offered to undo.
  void Undo1Click(QObject* Sender);
  void Redo1Click(QObject* Sender);
  void History1Click(QObject* Sender);
  QAction* Undo1 = nullptr;
  QAction* Redo1 = nullptr;
  QAction* History1 = nullptr;
  QMenu* Recent1 = nullptr;
  tarnwick::history::UndoList UndoEntries;
  // Reloaded from the journal and of this run, oldest first, with the values every
  // setting held just after each where they are known.
  struct ShownEntry {
    tarnwick::history::Entry entry;
    std::optional<tarnwick::history::Values> after;
    bool thisRun = false;
  };
  std::deque<ShownEntry> HistoryEntries;
  // HistoryEntries with the earlier runs' entries read in on first use: the start-up
  // reads no journal for a window not yet opened.
  std::deque<ShownEntry>& ShownHistory();
  tarnwick::history::JournalFile Journal;
  std::string JournalProblem;                           // the first failure to write it; said once
  tarnwick::app::HistoryWindow* HistoryView = nullptr;  // made on first use
  // Runs the undo or redo of the next entry; askFirst: a script's or a file's change
  // is confirmed in a box. Returns why nothing was done; empty when it ran.
  std::string UndoLast(bool askFirst);
  std::string RedoLast();
  // Restores every setting to its value just after the shown entry, as one new entry.
  std::string GoBackTo(std::size_t shownIndex);
  // The entry the current outermost scope will record; nested scopes add to it.
  void BeginRecord(const tarnwick::history::Source& source, const std::string& action, bool force);
  void EndRecord();
  // One entry for its lifetime; a nested one adds to the outermost. force: an entry
  // even when no setting changed (a Reset).
  class Recording {
   public:
    Recording(TForm3& form, const tarnwick::history::Source& source, const std::string& action = {},
              bool force = false)
        : form_(form) {
      form_.BeginRecord(source, action, force);
    }
    ~Recording() { form_.EndRecord(); }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

   private:
    TForm3& form_;
  };
  tarnwick::history::Source CurrentSource() const;
  // The recent files, newest first, at most eight, kept under the state directory.
  std::vector<std::string> RecentFiles() const;
  void RememberRecent(const std::string& path);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void ApplyDesignedMetrics();
  void ShowManual();
  void ShowAbout();
  void WireHandlers();
  QFileDialog* SaveDialog();
  QFileDialog* OpenDialog();
  bool CloseAfterFailedSave(const QString& reason);
  void CreateLinkIndicator();
  void UseDevice(bool chosenByOperator);
  bool SwitchBoard(const char* candidate, bool chosenByOperator);
  std::string ClaimBoard(const std::string& name);
  void UseDirectoryBoard(char* candidate);
  void RememberBoard();
  void SayAboutBoard(const std::string& text);
  tarnwick::device::BoardReading CompareWithBoard(std::span<const std::uint8_t> addresses,
                                                  std::span<const std::uint8_t> values) const;
  void StepDigit(tarnwick::control::StepDirection direction, tarnwick::Edit* edit, std::int32_t max,
                 std::int32_t min, std::int32_t fallback);
  void StepUp(const tarnwick::control::Setting& p, tarnwick::Edit* edit);
  void StepDown(const tarnwick::control::Setting& p, tarnwick::Edit* edit);
  void StepKey(std::uint16_t& key, void (TForm3::*increase)(QObject*),
               void (TForm3::*decrease)(QObject*));
  void CommitParameter(const tarnwick::control::Setting& p, tarnwick::Edit* edit);
  void ApplySwitch(const tarnwick::control::Switch& s, QCheckBox* box);
  void PushEdit(tarnwick::Edit* edit, std::int32_t value, void (TForm3::*handler)(QObject*));
  void PushBox(QCheckBox* box, const tarnwick::control::Switch& s,
               void (TForm3::*handler)(QObject*));
  // Loads a chosen file strictly: throws Exception, with nothing changed, when it is not
  // a configuration the panel could have written.
  void LoadCheckedConfigFile(const std::string& fileName);
  void TakeConfigBytes(const std::string& fileName, const std::vector<std::uint8_t>* bytes);

  // Every operation an operator starts (a menu item, a button, a key, the link
  // indicator's menu) runs here once: one time budget of the device library, and
  // nothing it throws goes further than a message.
  void RunOperation(const std::function<void()>& fn);
  std::function<void()> Operation(Handler h);
  std::string ServeRequest(const tarnwick::remote::Request& request, bool& watch);
  std::string BusyReason() const;
  std::string ServeSet(const tarnwick::remote::Request& request);
  std::string ServeSwitch(const tarnwick::remote::Request& request);
  std::string ServeStep(const tarnwick::remote::Request& request);
  std::string ServeState(const tarnwick::remote::Request& request);
  std::string ClickToState(const tarnwick::remote::NamedSetting& n, bool on);
  tarnwick::remote::JsonObject Reached(tarnwick::remote::JsonObject fields) const;
  std::uint64_t unreachedAtRequest_ = 0;
  tarnwick::remote::Json SettingValues(
      const std::vector<const tarnwick::remote::NamedSetting*>& names, bool all) const;
  // A change for the watching clients; none during a full push, which is told as one.
  void Notify(const std::string& line);
  void NotifyCommit(const tarnwick::control::Setting& p, std::int32_t before);
  // An event line with the time and the source of the change in progress.
  std::string Event(std::string_view kind, tarnwick::remote::JsonObject fields);
  bool remoteStep_ = false;  // a script's step: the operator's focus stays where it is

  void CreateHistoryActions();
  void OpenJournal();
  void ShowUndoState();
  void FillRecentMenu();
  void ApplyValue(const tarnwick::remote::NamedSetting& n, std::int64_t value);
  std::string ApplyEntry(const tarnwick::history::Entry& e, bool after, const char* action);
  std::string runId_;
  std::string journalDirectory_, journalPath_;  // where earlier runs are read from
  bool earlierRunsRead_ = false;
  std::int64_t nextSeq_ = 0;
  int recordDepth_ = 0;
  tarnwick::ControllerSettings recordBefore_;
  tarnwick::history::Source recordSource_;
  std::string recordAction_;
  bool recordForce_ = false;
  bool recordUndoable_ = true;
  std::uint64_t recordFailures_ = 0;
  std::string recentFile_;
};

// The one main window of the process, while it exists.
extern TForm3* Form3;
