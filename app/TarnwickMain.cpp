#include "app/TarnwickMain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "app/ControlServer.h"
#include "app/Help.h"
#include "app/HistoryWindow.h"
#include "app/SignalClose.h"
#include "app/icons/tarnwick-32.h"
#include "app/lock/BoardMemory.h"
#include "app/version/Version.h"
#include "config/ConfigCodec.h"
#include "config/ConfigFile.h"
#include "config/ConfigValues.h"
#include "control/ControlBytes.h"
#include "control/EditValue.h"
#include "control/Readback.h"
#include "control/ScanTiming.h"
#include "device/DeviceAccess.h"
#include "platform/dpc/devicetable.h"
#include "platform/dpc/library.h"
#include "platform/vcl/application.h"
#include "platform/vcl/core/strtoint.h"
#include "platform/vcl/edit.h"
#include "platform/vcl/radiogroup.h"
#include "platform/win/clock.h"
#include "ui_TarnwickMain.h"

namespace c = tarnwick::control;
namespace regs = tarnwick::regs;
using tarnwick::Edit;

TForm3* Form3 = nullptr;

// The settings hold the board's name in the buffer the device library fills.
static_assert(sizeof(tarnwick::ControllerSettings::DeviceName) == kDpcNameCapacity);

namespace {

using Handler = void (TForm3::*)(QObject*);
using KeyHandler = void (TForm3::*)(QObject*, std::uint16_t&, Qt::KeyboardModifiers);

// One row per numeric parameter: its catalogue row, its edit, the edit's exit and key handlers, its
// "+" and
// "-" buttons with their click handlers, and the hints. The hints follow one template
// per kind of control, from a description D (edit) and a unit U (buttons); a button
// whose hint breaks the template carries it whole.
struct EditRow {
  const c::Setting* setting;
  Edit* Ui::Form3::*edit;
  Handler exit;
  KeyHandler keyDown;
  QPushButton* Ui::Form3::*increase;
  Handler increaseClick;
  QPushButton* Ui::Form3::*decrease;
  Handler decreaseClick;
  const char* description;
  const char* increaseUnit;
  const char* decreaseUnit;
  const char* increaseHint = nullptr;  // whole, instead of the template
  const char* decreaseHint = nullptr;
  const char* editHintEnd = "";
};

using F = Ui::Form3;
using T = TForm3;

const EditRow kEditRows[] = {
    {&c::PIDPiezoG, &F::PIDPiezoGEdit, &T::PIDPiezoGEditExit, &T::PIDPiezoGEditKeyDown,
     &F::PIDPiezoGIncreaseButton, &T::PIDPiezoGIncreaseButtonClick, &F::PIDPiezoGDecreaseButton,
     &T::PIDPiezoGDecreaseButtonClick, "Overall piezo PID gain", "overall piezo PID gain",
     "overall piezo gain"},
    {&c::PIDPiezoP, &F::PIDPiezoPEdit, &T::PIDPiezoPEditExit, &T::PIDPiezoPEditKeyDown,
     &F::PIDPiezoPIncreaseButton, &T::PIDPiezoPIncreaseButtonClick, &F::PIDPiezoPDecreaseButton,
     &T::PIDPiezoPDecreaseButtonClick, "Proportional piezo gain", "proportional piezo gain",
     "proportional piezo gain"},
    {&c::PIDPiezoI, &F::PIDPiezoIEdit, &T::PIDPiezoIEditExit, &T::PIDPiezoIEditKeyDown,
     &F::PIDPiezoIIncreaseButton, &T::PIDPiezoIIncreaseButtonClick, &F::PIDPiezoIDecreaseButton,
     &T::PIDPiezoIDecreaseButtonClick, "Integral piezo gain", "integral piezo gain",
     "integral piezo gain"},
    {&c::PIDPiezoD, &F::PIDPiezoDEdit, &T::PIDPiezoDEditExit, &T::PIDPiezoDEditKeyDown,
     &F::PIDPiezoDIncreaseButton, &T::PIDPiezoDIncreaseButtonClick, &F::PIDPiezoDDecreaseButton,
     &T::PIDPiezoDDecreaseButtonClick, "Differential piezo gain", "differential piezo gain",
     "differential piezo gain"},
    {&c::PIDPiezoSetPoint, &F::PIDPiezoSetPointEdit, &T::PIDPiezoSetPointEditExit,
     &T::PIDPiezoSetPointEditKeyDown, &F::PIDPiezoSetPointIncreaseButton,
     &T::PIDPiezoSetPointIncreaseButtonClick, &F::PIDPiezoSetPointDecreaseButton,
     &T::PIDPiezoSetPointDecreaseButtonClick, "Setpoint for PID loops", "PID setpoint",
     "PID setpoint", nullptr, nullptr, " "},
    {&c::PIDCurrentG, &F::PIDCurrentGEdit, &T::PIDCurrentGEditExit, &T::PIDCurrentGEditKeyDown,
     &F::PIDCurrentGIncreaseButton, &T::PIDCurrentGIncreaseButtonClick,
     &F::PIDCurrentGDecreaseButton, &T::PIDCurrentGDecreaseButtonClick, "Overall current PID gain",
     "overall current PID gain", "overall current PID gain"},
    {&c::PIDCurrentP, &F::PIDCurrentPEdit, &T::PIDCurrentPEditExit, &T::PIDCurrentPEditKeyDown,
     &F::PIDCurrentPIncreaseButton, &T::PIDCurrentPIncreaseButtonClick,
     &F::PIDCurrentPDecreaseButton, &T::PIDCurrentPDecreaseButtonClick, "Proportional current gain",
     "proportional current gain", "proportional current gain"},
    {&c::PIDCurrentI, &F::PIDCurrentIEdit, &T::PIDCurrentIEditExit, &T::PIDCurrentIEditKeyDown,
     &F::PIDCurrentIIncreaseButton, &T::PIDCurrentIIncreaseButtonClick,
     &F::PIDCurrentIDecreaseButton, &T::PIDCurrentIDecreaseButtonClick, "Integral current gain",
     "integral current gain", "integral current gain"},
    {&c::PIDCurrentD, &F::PIDCurrentDEdit, &T::PIDCurrentDEditExit, &T::PIDCurrentDEditKeyDown,
     &F::PIDCurrentDIncreaseButton, &T::PIDCurrentDIncreaseButtonClick,
     &F::PIDCurrentDDecreaseButton, &T::PIDCurrentDDecreaseButtonClick, "Differential current gain",
     "differential current gain", "differential current gain"},
    {&c::PIDCurrentICutOffFrequency, &F::PIDCurrentICutOffFrequencyEdit,
     &T::PIDCurrentICutOffFrequencyEditExit, &T::PIDCurrentICutOffFrequencyEditKeyDown,
     &F::PIDCurrentICutOffFrequencyIncreaseButton,
     &T::PIDCurrentICutOffFrequencyIncreaseButtonClick,
     &F::PIDCurrentICutOffFrequencyDecreaseButton,
     &T::PIDCurrentICutOffFrequencyDecreaseButtonClick,
     "Current PID high-pass cutoff frequency in Hz. Used to prevent current and piezo PID from "
     "working against each other",
     nullptr, nullptr,
     "(cursor up) Increase current PID high-pass cutoff frequency. Amount depends on cursor "
     "position. Used to prevent current and piezo PID from working against each other.",
     "(cursor up) Decrease current PID high-pass cutoff frequency. Amount depends on cursor "
     "position. Used to prevent current and piezo PID from working against each other."},
    {&c::ScanAmplitude, &F::ScanAmplitudeEdit, &T::ScanAmplitudeEditExit,
     &T::ScanAmplitudeEditKeyDown, &F::ScanAmplitudeIncreaseButton,
     &T::ScanAmplitudeIncreaseButtonClick, &F::ScanAmplitudeDecreaseButton,
     &T::ScanAmplitudeDecreaseButtonClick, "Scan amplitude", "scan amplitude", "scan amplitude"},
    {&c::ScanFrequency, &F::ScanFrequencyEdit, &T::ScanFrequencyEditExit,
     &T::ScanFrequencyEditKeyDown, &F::ScanFrequencyIncreaseButton,
     &T::ScanFrequencyIncreaseButtonClick, &F::ScanFrequencyDecreaseButton,
     &T::ScanFrequencyDecreaseButtonClick, "Scan frequency in mHz", "scan frequency",
     "scan frequency"},
    {&c::ScanOffset, &F::ScanOffsetEdit, &T::ScanOffsetEditExit, &T::ScanOffsetEditKeyDown,
     &F::ScanOffsetIncreaseButton, &T::ScanOffsetIncreaseButtonClick, &F::ScanOffsetDecreaseButton,
     &T::ScanOffsetDecreaseButtonClick, "Scan Offset", "scan offset", "scan offset"},
    {&c::InputOffset, &F::InputOffsetEdit, &T::InputOffsetEditExit, &T::InputOffsetEditKeyDown,
     &F::InputOffsetIncreaseButtton, &T::InputOffsetIncreaseButttonClick,
     &F::InputOffsetDecreaseButtton, &T::InputOffsetDecreaseButttonClick, "Input Offset",
     "input offset", "input offset"},
    {&c::InputGain, &F::InputGainEdit, &T::InputGainEditExit, &T::InputGainEditKeyDown,
     &F::InputGainIncreaseButton, &T::InputGainIncreaseButtonClick, &F::InputGainDecreaseButton,
     &T::InputGainDecreaseButtonClick, "(Not Implemented on FPGA) Overall input gain", nullptr,
     nullptr,
     "(Not implemented on FPGA) (cursor up) Increase overall input gain. Amount depends on "
     "cursor position.",
     "(Not implemented on FPGA) (cursor down) Decrease overall input gain. Amount depends on "
     "cursor position."},
    {&c::InputLowPassCutOffFreq, &F::InputLowPassCutOffFreqEdit, &T::InputLowPassCutOffFreqEditExit,
     &T::InputLowPassCutOffFreqEditKeyDown, &F::InputLowPassCutOffFreqIncreaseButton,
     &T::InputLowPassCutOffFreqIncreaseButtonClick, &F::InputLowPassCutOffFreqDecreaseButton,
     &T::InputLowPassCutOffFreqDecreaseButtonClick, "Input low-pass cutoff frequency in Hz",
     "input low-pass filter frequency in Hz", "input low-pass filter frequency in Hz"},
    {&c::InputHighPassCutOffFreq, &F::InputHighPassCutOffFreqEdit,
     &T::InputHighPassCutOffFreqEditExit, &T::InputHighPassCutOffFreqEditKeyDown,
     &F::InputHighPassCutOffFreqIncreaseButtonn, &T::InputHighPassCutOffFreqIncreaseButtonClick,
     &F::InputHighPassCutOffFreqDecreaseButton, &T::InputHighPassCutOffFreqDecreaseButtonClick,
     "Input high-pass cutoff frequency in Hz", "input high-pass filter frequency in Hz",
     "input high-pass filter frequency in Hz"},
};

// One row per check box: its switch in the catalogue, its click handler and its hint.
struct CheckBoxRow {
  const c::Switch* sw;
  QCheckBox* Ui::Form3::*box;
  Handler click;
  const char* hint;
};

const CheckBoxRow kCheckBoxRows[] = {
    {&c::LockSwitch, &F::LockCheckBox, &T::LockCheckBoxClick,
     "Engage PID locking circuits? If disabled, the piezo voltage is controlled by scan panel "
     "options (see scan panel), and current output is 1.75 V."},
    {&c::PIDPiezoEnableSwitch, &F::PIDPiezoEnableCheckBox, &T::PIDPiezoEnableCheckBoxClick,
     "Enable piezo PID? If disabled, piezo output=0."},
    {&c::PIDCurrentEnableSwitch, &F::PIDCurrentEnableCheckBox, &T::PIDCurrentEnableCheckBoxClick,
     "Enable current PID? If disabled, current output=0."},
    {&c::PIDCurrentICutOffEnableSwitch, &F::PIDCurrentICutOffEnableCheckBox,
     &T::PIDCurrentICutOffEnableCheckBoxClick,
     "Enable current PID high-pass filter? Necessary to keep current and piezo PID from working "
     "against each other."},
    {&c::PIDCurrentPolaritySwitch, &F::PIDCurrentPolarityCheckBox,
     &T::PIDCurrentPolarityCheckBoxClick, "Invert current PID polarity?"},
    {&c::ScanSetPointSwitch, &F::ScanSetPointCheckBox, &T::ScanSetPointCheckBoxClick,
     "Scan setpoint using scan waveform parameters? To set scan parameters, use scan panel."},
    {&c::InputLowPassEnableSwitch, &F::InputLowPassEnableCheckBox,
     &T::InputLowPassEnableCheckBoxClick, "Enable input low-pass filter?"},
    {&c::InputHighPassEnableSwitch, &F::InputHighPassEnableCheckBox,
     &T::InputHighPassEnableCheckBoxClick, "Enable input high-pass filter?"},
    {&c::ScanEnableSwitch, &F::ScanEnableCheckBox, &T::ScanEnableCheckBoxClick,
     "Enable scan? Used for piezo or setpoint scanning. If disabled and laser not locked, piezo "
     "output=0"},
    {&c::TestWaveformEnableSwitch, &F::TestWaveformEnableCheckBox,
     &T::TestWaveformEnableCheckBoxClick,
     "If enabled, the internally generated scan waveform is used as input signal, instead of the "
     "signal on analog input 1. For debugging purposes only."},
    {&c::BypassAllSwitch, &F::BypassAllCheckBox, &T::BypassAllCheckBoxClick,
     "If enabled, the input on analog input 1 is passed through to analog output 1. For "
     "debugging purposes only."},
};

// The two push buttons outside the parameters.
struct ButtonRow {
  QPushButton* Ui::Form3::*button;
  Handler click;
  const char* hint;
};

const ButtonRow kButtonRows[] = {
    {&F::ScanRestartButton, &T::ScanRestartButtonClick,
     "Restart a scan from zero. Useful for very slow scans."},
    {&F::ResetButton, &T::ResetButtonClick,
     "Reset FPGA and reload all parameters onto FPGA. Useful after FPGA bitfile update, or FPGA "
     "board power cycle."},
};

// The menu items and their descriptions.
struct MenuRow {
  QAction* Ui::Form3::*action;
  Handler click;
  const char* description;
  const char* shortcut;  // shown in the menu; empty for none
  // A checkable action toggles itself before it is triggered; where the handler owns the
  // check mark, that toggle is undone first, so that the mark flips once.
  bool handlerOwnsCheckMark = false;
};

const MenuRow kMenuRows[] = {
    {&F::LoadSettings1, &T::LoadSettings1Click, "Load a configuration file...", "Ctrl+O"},
    {&F::SaveConfig1, &T::SaveConfig1Click, "Save current configuration under \"default.cfg\"",
     "Ctrl+S"},
    {&F::SaveConfigas1, &T::SaveConfigas1Click, "Save current configuration as...", "Ctrl+Shift+S"},
    {&F::Exit1, &T::Exit1Click,
     "Exit program. Current config is automatically saved (and loaded) as \"default.cfg\"",
     "Ctrl+Q"},
    {&F::SelectDevice1, &T::SelectDevice1Click, "Open DPComm window to select FPGA device...",
     "Ctrl+D"},
    {&F::EnableHints1, &T::EnableHints1Click, "Enable/Disable mouse-over hints", "", true},
    {&F::TarnwickHelp1, &T::TarnwickHelp1Click, "Open the user's manual", "F1"},
    {&F::AboutTarnwick1, &T::AboutTarnwick1Click,
     "Version, board in use, start-up directory and the panel's files", ""},
};

// The units of the edits that have one; the others hold plain numbers.
struct UnitRow {
  const c::Setting* setting;
  const char* unit;
};
const UnitRow kUnitRows[] = {
    {&c::PIDCurrentICutOffFrequency, "Hz"},
    {&c::InputLowPassCutOffFreq, "Hz"},
    {&c::InputHighPassCutOffFreq, "Hz"},
    {&c::ScanFrequency, "mHz"},
};

// The second line of an edit's hint: what its commit accepts, and in what.
QString RangeLine(const c::Setting& s) {
  QString line = QStringLiteral("%1 to %2").arg(s.min).arg(s.max);
  for (const UnitRow& u : kUnitRows)
    if (u.setting == &s) line += QLatin1Char(' ') + QString::fromLatin1(u.unit);
  return line;
}

constexpr const char* kPageControlHint =
    "Choose PID gain controls, piezo/setpoint scanning controls, input filter controls, or debug "
    "controls";
constexpr const char* kTestWaveformHint = "Square waveform not implemented.";

QString EditHint(const EditRow& r) {
  return QString::fromUtf8(r.description) +
         ". Cursor up/down to increment/decrement digit, cursor left/right to select digit, or "
         "enter number manually." +
         r.editHintEnd;
}

QString ButtonHint(const char* whole, const char* verb, const char* unit) {
  if (whole) return QString::fromUtf8(whole);
  return QString::fromUtf8(verb) + unit + ". Amount depends on cursor position.";
}

constexpr int kHintHidePauseMs = 10000;

// A stretch of accesses the link's tracker counts as one: an operator's change, however
// many handlers it runs, or a full push. The indicator shows what it ended with: a stretch
// inside another (each setting of a push) leaves that to the outer one.
class LinkScope {
 public:
  using Mark = void (tarnwick::device::LinkTracker::*)();
  // tell: whether the state it ended with goes to the control socket's watchers now.
  LinkScope(TForm3& form, Mark end, bool tell = true) : form_(form), end_(end), tell_(tell) {
    ++form_.linkScopeDepth_;
  }
  ~LinkScope() {
    (form_.Board.tracker.*end_)();
    if (--form_.linkScopeDepth_ == 0) form_.ShowLinkState(tell_);
  }
  LinkScope(const LinkScope&) = delete;
  LinkScope& operator=(const LinkScope&) = delete;

 protected:
  TForm3& form_;

 private:
  Mark end_;
  bool tell_;
};

// Named after the setting or switch it changes, so that one lost can be named.
struct ChangeScope : LinkScope {
  ChangeScope(TForm3& form, std::string_view name)
      : LinkScope(form, &tarnwick::device::LinkTracker::endChange) {
    form_.Board.tracker.beginChange(std::string(name));
  }
};

// A full push is told as one, by the event of what ran it (a load, a reset): the link's
// state it ended with is told with the next change of state after that event.
struct FullPushScope : LinkScope {
  explicit FullPushScope(TForm3& form)
      : LinkScope(form, &tarnwick::device::LinkTracker::endFullPush, false) {
    form_.Board.tracker.beginFullPush();
  }
};

// Ctrl+Z and the redo keys go to the panel's Undo and Redo, over the edit's own claim
// (QLineEdit takes them through ShortcutOverride), unless the edit holds typed text
// not yet committed: that stays the edit's own text undo.
class UndoKeyFilter : public QObject {
 public:
  explicit UndoKeyFilter(TForm3& form) : QObject(&form), form_(form) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride) return false;
    auto* edit = qobject_cast<Edit*>(watched);
    if (!edit || edit->isModified() || !form_.Undo1) return false;
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    for (const QAction* a : {form_.Undo1, form_.Redo1})
      for (const QKeySequence& k : a->shortcuts())
        if (k == pressed) {
          event->ignore();
          return true;
        }
    return false;
  }

 private:
  TForm3& form_;
};

// Points as designed at 96 pixels per inch, rounded as the designer's pixel heights are.
int DesignedPixelSize(double points) { return static_cast<int>(std::lround(points * 96.0 / 72.0)); }

// A designed font as drawn: its points in the designer's pixels, and a narrow face that
// stands in where Tahoma is missing. Made again it stays the same.
QFont DesignedFont(QFont f) {
  if (f.pointSizeF() > 0) f.setPixelSize(DesignedPixelSize(f.pointSizeF()));
  f.setFamilies({f.family(), QStringLiteral("Nimbus Sans Narrow")});
  return f;
}

bool SameFont(const QFont& a, const QFont& b) {
  return a.pixelSize() == b.pixelSize() && a.families() == b.families() && a == b;
}

// Made from its pixels: reading a PNG would first load and ask every image plugin.
QIcon WindowIcon() {
  using tarnwick::app::kIconSize;
  const QImage image(reinterpret_cast<const uchar*>(tarnwick::app::kIconPixels), kIconSize,
                     kIconSize, QImage::Format_ARGB32);
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace

TForm3::TForm3(QWidget* owner) : tarnwick::Form(owner), ui(std::make_unique<Ui::Form3>()) {
  ui->setupUi(this);
  setWindowIcon(WindowIcon());
  CreateLinkIndicator();
  CreateHistoryActions();
  ApplyDesignedMetrics();
  WireHandlers();
  // Throws when there is no current directory or another panel runs in it, before
  // anything reaches the board or default.cfg.
  StartDir = tarnwick::app::StartDirectory::open();
  ControllerSettings.WorkingDirectory = StartDir.path();
  ControllerSettings.DefaultConfigPath = ControllerSettings.WorkingDirectory + "/default.cfg";
  BoardDirectory = tarnwick::lock::canonicalDirectory(StartDir.path());
  OpenJournal();
  if (auto* app = qobject_cast<tarnwick::Application*>(QCoreApplication::instance()))
    app->SetHintHidePause(kHintHidePauseMs);
  Board.ownedBits29 = c::OwnedBits(regs::ControlRegisterA);
  Board.ownedBits30 = c::OwnedBits(regs::ControlRegisterB);
  Board.compare = [this](std::span<const std::uint8_t> addresses,
                         std::span<const std::uint8_t> values) {
    return CompareWithBoard(addresses, values);
  };
  Board.renewal = [this]() -> std::optional<tarnwick::device::BoardLink::Renewal> {
    const auto status = tarnwick::dpc::linkStatus(ControllerSettings.DeviceName);
    if (!status) return std::nullopt;
    return tarnwick::device::BoardLink::Renewal{status->linksRemade, status->lostAt};
  };
  Board.provable = [this] {
    return !Board.tracker.held() &&
           tarnwick::dpc::verifyOf(Board.tracker.uri()) == tarnwick::dpc::Verify::All;
  };
  OpenDefaultDevice();
  tarnwick::SetDefaults(ControllerSettings);
  const tarnwick::dpc::OperationScope startUpPush;
  {
    const Recording recording(*this,
                              tarnwick::history::MakeSource(tarnwick::history::SourceKind::StartUp,
                                                            ControllerSettings.DefaultConfigPath),
                              "start-up", true);
    LoadConfigFile(ControllerSettings.DefaultConfigPath);
  }
  SavedImage = tarnwick::config::EncodeConfig(ControllerSettings);
  if (!StartDir.canTake("default.cfg")) {
    ReadOnlyNote = "settings cannot be saved in " + StartDir.path() + ": read-only";
    std::fprintf(stderr, "tarnwick: %s\n", ReadOnlyNote.c_str());
  }
  Link->arm();
}

// The History window reads the record, which goes before the window's children do.
TForm3::~TForm3() { delete HistoryView; }

// The form gives its fonts in points, as designed at 96 dpi (8 pt Tahoma is 11 px); the
// window takes them in pixels, so that the designed sizes hold on any screen. Where
// Tahoma is missing (Debian has none), Nimbus Sans Narrow stands in: it is about as
// wide, so every caption still fits its designed width. The form also drops the
// window's position; the window opens at the top-left with a 527 x 343 client area.
void TForm3::ApplyDesignedMetrics() {
  // The form's own font is made so as soon as it is set (see event()); a font set again
  // is spread to every control below it again.
  std::vector<QWidget*> designed;
  if (testAttribute(Qt::WA_SetFont)) designed.push_back(this);
  for (QWidget* w : findChildren<QWidget*>())
    if (w->testAttribute(Qt::WA_SetFont)) designed.push_back(w);
  for (QWidget* w : designed)
    if (const QFont f = DesignedFont(w->font()); !SameFont(f, w->font())) w->setFont(f);
  // The form's tab order passes over a group that takes no focus itself: its items
  // take the group's place, between the test waveform switch and the bypass.
  QWidget::setTabOrder(ui->TestWaveformEnableCheckBox, ui->TestWaveformRadioGroup->Button(0));
  QWidget::setTabOrder(ui->TestWaveformRadioGroup->Button(0),
                       ui->TestWaveformRadioGroup->Button(1));
  QWidget::setTabOrder(ui->TestWaveformRadioGroup->Button(1), ui->BypassAllCheckBox);
  QWidget::setTabOrder(ui->BypassAllCheckBox, ui->ResetButton);
  move(0, 0);
  resize(527, 343 + menuBar()->sizeHint().height());
}

void TForm3::WireHandlers() {
  // Every handler runs once through RunOperation: one operation for the device
  // library's time budget, guarded, and one entry of the change record, whatever
  // handlers it runs. The edits and the radio group guard their own events too.
  Ui::Form3& f = *ui;
  auto* undoKeys = new UndoKeyFilter(*this);
  for (const EditRow& r : kEditRows) {
    Edit* edit = f.*r.edit;
    // Leaving the edit commits what was typed: from then on it is no typing in progress.
    edit->OnExit = [edit, exit = Operation(r.exit)] {
      edit->setModified(false);
      exit();
    };
    edit->OnKeyDown = [this, h = r.keyDown](std::uint16_t& key, Qt::KeyboardModifiers shift) {
      RunOperation([this, h, &key, shift] { (this->*h)(this, key, shift); });
    };
    edit->installEventFilter(undoKeys);
    connect(f.*r.increase, &QPushButton::clicked, this, Operation(r.increaseClick));
    connect(f.*r.decrease, &QPushButton::clicked, this, Operation(r.decreaseClick));
    edit->setToolTip(EditHint(r));
    SetHintLine(edit, RangeLine(*r.setting));
    (f.*r.increase)
        ->setToolTip(ButtonHint(r.increaseHint, "(cursor up) Increase ", r.increaseUnit));
    (f.*r.decrease)
        ->setToolTip(ButtonHint(r.decreaseHint, "(cursor down) Decrease ", r.decreaseUnit));
  }
  for (const CheckBoxRow& r : kCheckBoxRows) {
    connect(f.*r.box, &QCheckBox::clicked, this, Operation(r.click));
    (f.*r.box)->setToolTip(QString::fromUtf8(r.hint));
  }
  for (const ButtonRow& r : kButtonRows) {
    connect(f.*r.button, &QPushButton::clicked, this, Operation(r.click));
    (f.*r.button)->setToolTip(QString::fromUtf8(r.hint));
  }
  for (const MenuRow& r : kMenuRows) {
    QAction* action = f.*r.action;
    connect(action, &QAction::triggered, this,
            [action, own = r.handlerOwnsCheckMark, click = Operation(r.click)] {
              if (own) action->setChecked(!action->isChecked());
              click();
            });
    action->setStatusTip(QString::fromUtf8(r.description));
    action->setShortcut(QKeySequence(QString::fromLatin1(r.shortcut)));
  }
  f.TestWaveformRadioGroup->OnClick = Operation(&TForm3::TestWaveformRadioGroupClick);
  f.TestWaveformRadioGroup->setToolTip(QString::fromUtf8(kTestWaveformHint));
  f.PageControl1->setToolTip(QString::fromUtf8(kPageControlHint));
  // The rate the board really scans at, from the settings last sent.
  SetHintNote(f.ScanFrequencyEdit, [this] {
    return QString::fromStdString(c::ScanRateSentence(
        c::BoardScanRate(ControllerSettings.ScanAmplitude, ControllerSettings.ScanFrequency)));
  });
}

// A handler run from inside another belongs to the outer operation: scopes nest.
void TForm3::RunOperation(const std::function<void()>& fn) {
  tarnwick::RunGuarded([this, &fn] {
    const tarnwick::dpc::OperationScope operation;
    const Recording recording(*this, {});
    fn();
  });
}

std::function<void()> TForm3::Operation(Handler h) {
  return [this, h] { RunOperation([this, h] { (this->*h)(this); }); };
}

TForm3::EditControl TForm3::EditOf(const c::Setting& setting) const {
  for (const EditRow& r : kEditRows)
    if (r.setting == &setting) return {(*ui).*r.edit, r.increaseClick, r.decreaseClick};
  return {};
}

TForm3::BoxControl TForm3::CheckBoxOf(const c::Switch& s) const {
  for (const CheckBoxRow& r : kCheckBoxRows)
    if (r.sw == &s) return {(*ui).*r.box, r.click};
  return {};
}

// --- The board ---------------------------------------------------------------------

// The library's default board, or the one chosen last in this directory while the
// table still lists it; taken only when no other panel holds it.
int TForm3::OpenDefaultDevice() {
  tarnwick::device::DeviceNameBuffer candidate;
  std::memcpy(candidate, ControllerSettings.DeviceName, sizeof candidate);
  const int result = tarnwick::device::OpenDefaultDevice(candidate);
  UseDirectoryBoard(candidate);
  SwitchBoard(candidate, false);
  return result;
}

void TForm3::ChooseDevice() {
  tarnwick::device::DeviceNameBuffer candidate;
  std::memcpy(candidate, ControllerSettings.DeviceName, sizeof candidate);
  tarnwick::device::ChooseDevice(candidate);
  if (SwitchBoard(candidate, true)) RememberBoard();
}

void TForm3::ReadRegister(std::uint8_t address, std::uint8_t& destination) {
  Board.read(address, destination);
}

void TForm3::WriteRegister(std::uint8_t address, std::uint8_t value) {
  Board.write(address, value);
}

void TForm3::LatchParameters() { Board.latch(); }

namespace {

// A problem the operator may not see in the window, on standard error.
void warn(const std::string& text) {
  std::fprintf(stderr, "tarnwick: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

// The board a name picks becomes the one in use unless another panel holds it. Then a
// panel with a board keeps it and its DeviceName; one without (at start-up) has no
// board in use: nothing reaches any board until a free one is picked. True when taken.
bool TForm3::SwitchBoard(const char* candidate, bool chosenByOperator) {
  const std::string name = candidate;
  BoardRefused.clear();
  if (name.empty()) {  // no default device, and none in use: as it was
    if (Board.inUse()) UseDevice(chosenByOperator);
    return false;
  }
  const std::string holder = ClaimBoard(name);
  if (holder.empty()) {
    std::memcpy(ControllerSettings.DeviceName, candidate, sizeof ControllerSettings.DeviceName);
    Board.setInUse(true);
    UseDevice(chosenByOperator);
    return true;
  }
  const std::string current = ControllerSettings.DeviceName;
  // Keeping the current name is no way out when the table now sends it to the held board.
  if (!Board.inUse() || current.empty() || current == name) {
    Board.setInUse(false);
    BoardLock = {};
    BoardLockKey.clear();
    Board.tracker.setHeld(name, tarnwick::device::DescribeDevice(name.c_str()).uri, holder);
    ShowLinkState();
    BoardRefused = "\"" + name + "\" is held by " + holder +
                   ": this panel sends it nothing. Choose another board with Edit > Select "
                   "Device...";
    SayAboutBoard(BoardRefused);
    return false;
  }
  BoardRefused =
      "\"" + name + "\" is held by " + holder + ": the panel keeps using \"" + current + "\"";
  warn(BoardRefused);
  SayAboutBoard(BoardRefused);
  return false;
}

// Locks the named board for this panel; returns who holds it when another panel does,
// empty when it is ours now or needs no lock. The lock of the board given up goes.
std::string TForm3::ClaimBoard(const std::string& name) {
  const std::string key = tarnwick::dpc::boardLockKey(name);
  if (!key.empty() && key == BoardLockKey && BoardLock.held()) return {};
  const auto unlocked = [this](const std::string& why) {
    if (!why.empty()) warn("using the board without its lock: " + why);
    BoardLock = {};
    BoardLockKey.clear();
    return std::string();
  };
  if (key.empty()) return unlocked({});
  const tarnwick::lock::Directory dir = tarnwick::lock::boardLockDirectory();
  if (dir.path.empty()) return unlocked(dir.problem);
  auto taken = tarnwick::lock::PanelLock::take(dir.path, tarnwick::lock::boardLockFileName(key),
                                               ControllerSettings.WorkingDirectory);
  switch (taken.outcome) {
    case tarnwick::lock::PanelLock::Outcome::Taken:
      BoardLock = std::move(taken.lock);
      BoardLockKey = key;
      return {};
    case tarnwick::lock::PanelLock::Outcome::Held:
      return "the panel in " +
             (taken.holderNote.empty() ? std::string("another directory") : taken.holderNote) +
             " (process " + taken.holder + ")";
    case tarnwick::lock::PanelLock::Outcome::NotTaken:
      break;
  }
  return unlocked(taken.problem);
}

// The board last chosen in the DPComm window in this directory, in place of the
// table's default, while the table still lists it.
void TForm3::UseDirectoryBoard(char* candidate) {
  const tarnwick::lock::BoardsFile file = tarnwick::lock::boardsFile();
  if (file.path.empty()) return;
  const tarnwick::lock::Remembered remembered =
      tarnwick::lock::rememberedBoard(file.path, BoardDirectory);
  if (!remembered.problem.empty())
    warn("the board of this directory is not known: " + remembered.problem);
  if (!remembered.device || remembered.device->size() >= sizeof ControllerSettings.DeviceName ||
      !tarnwick::device::DeviceListed(remembered.device->c_str()))
    return;
  std::memcpy(candidate, remembered.device->c_str(), remembered.device->size() + 1);
}

// The board just chosen, for the next start in this directory. A failure is said.
void TForm3::RememberBoard() {
  const tarnwick::lock::BoardsFile file = tarnwick::lock::boardsFile();
  std::string problem = file.problem;
  if (problem.empty()) {
    if (tarnwick::lock::rememberedBoard(file.path, BoardDirectory).device ==
        std::string(ControllerSettings.DeviceName))
      return;
    problem =
        tarnwick::lock::rememberBoard(file.path, BoardDirectory, ControllerSettings.DeviceName);
  }
  if (problem.empty()) return;
  const std::string text = "the board is not remembered for this directory: " + problem;
  warn(text);
  SayAboutBoard(text);
}

// A passive note beside the link indicator; once the window shows, when it does not yet.
// Broken into lines at blanks, so that a long directory does not run past the window.
void TForm3::SayAboutBoard(const std::string& text) {
  constexpr int kBoardNoteMs = 10000;
  constexpr qsizetype kNoteLineLength = 80;
  QString note = QString::fromStdString(text);
  for (qsizetype start = 0; note.size() - start > kNoteLineLength;) {
    const qsizetype blank = note.lastIndexOf(QLatin1Char(' '), start + kNoteLineLength);
    if (blank <= start) break;
    note[blank] = QLatin1Char('\n');
    start = blank + 1;
  }
  if (isVisible()) {
    ShowNote(Link->button(), note, kBoardNoteMs);
    return;
  }
  QTimer::singleShot(0, this, [this, note] { ShowNote(Link->button(), note, kBoardNoteMs); });
}

// The indicator speaks of the device accesses go to. A board the operator chose that
// is not the one the settings went to has not been sent them.
void TForm3::UseDevice(bool chosenByOperator) {
  const std::string name = ControllerSettings.DeviceName;
  const tarnwick::device::DeviceInfo info = tarnwick::device::DescribeDevice(name.c_str());
  const tarnwick::device::LinkTracker& t = Board.tracker;
  const bool other = t.held() || name != t.device() || info.uri != t.uri();
  if (other) Board.forgetBoard();
  Board.tracker.setDevice(name, info.uri, info.simulated, info.unconfigured,
                          chosenByOperator && other);
  Board.tracker.setProblem(info.problem);
  ShowLinkState();
}

// --- The link indicator ------------------------------------------------------------

void TForm3::CreateLinkIndicator() {
  Link = new tarnwick::app::LinkIndicator(this, menuBar(), Board, ControllerSettings);
  // What it knows of the link shows with hints off too.
  SetHintNote(Link->button(), [this] {
    QString note = QString::fromStdString(Board.tracker.view().tooltip);
    if (!ReadOnlyNote.empty())
      note += (note.isEmpty() ? "" : "\n") + tarnwick::app::displayText(ReadOnlyNote);
    return note;
  });
  connect(Link->resetAndSendAll(), &QAction::triggered, this, Operation(&TForm3::ResetButtonClick));
  connect(Link->selectDevice(), &QAction::triggered, this, Operation(&TForm3::SelectDevice1Click));
  connect(Link->testLink(), &QAction::triggered, this, Operation(&TForm3::TestLinkClick));
  connect(Link, &tarnwick::app::LinkIndicator::checked, this, [this] { ShowLinkState(); });
}

void TForm3::ShowLinkState(bool tellWatchers) {
  if (!Link) return;
  Link->show();
  if (tellWatchers) NotifyLink();
}

// A modal window blocks this one while it is open: no timer runs then, and the check is
// armed again once it has closed (posted, so that the modal window is gone by then).
bool TForm3::event(QEvent* event) {
  // The designed font takes the form's place as it is set, before any control is built
  // on it: so each face is matched once, at the size it is drawn.
  if (event->type() == QEvent::FontChange && font().pointSizeF() > 0) setFont(DesignedFont(font()));
  if (event->type() == QEvent::WindowBlocked && Link) Link->pause();
  if (event->type() == QEvent::WindowUnblocked && Link)
    QMetaObject::invokeMethod(Link, &tarnwick::app::LinkIndicator::arm, Qt::QueuedConnection);
  return Form::event(event);
}

// What a read back found against what the panel sent: the data registers against their
// image, the switch bits of 29 and 30 against the switches.
tarnwick::device::BoardReading TForm3::CompareWithBoard(
    std::span<const std::uint8_t> addresses, std::span<const std::uint8_t> values) const {
  static_assert(std::is_same_v<c::BoardImage, tarnwick::device::RegisterImage>);
  c::BoardImage image = Board.image();
  for (const std::uint8_t address : {regs::ControlRegisterA, regs::ControlRegisterB})
    image[address] = c::ImpliedControlByte(ControllerSettings, address);
  const c::Comparison found =
      c::CompareWithBoard(image, addresses, values, Board.tracker.readsBack());
  tarnwick::device::BoardReading reading;
  reading.compared = found.places;
  for (const c::Difference& d : found.differences)
    reading.differences.emplace_back(d.address, d.text);
  reading.notReadingBack = found.notReadingBack;
  reading.readsBack = found.readsBack;
  return reading;
}

// One read of register 30, on the window's own thread: the operator asked and waits.
// It always answers beside the indicator, whether or not the state changed.
void TForm3::TestLinkClick(QObject*) {
  ShowNote(Link->button(), QString::fromStdString(TestLinkNote()));
}

std::string TForm3::TestLinkNote() {
  const std::string name = ControllerSettings.DeviceName;
  std::uint8_t b = 0;
  const std::chrono::nanoseconds start = tarnwick::currentClock().now();
  const bool answered = Board.read(regs::ControlRegisterB, b);
  const std::chrono::nanoseconds took = tarnwick::currentClock().now() - start;
  ShowLinkState();
  return tarnwick::device::testLinkText(name, Board.tracker, answered, regs::ControlRegisterB, b,
                                        took);
}

// --- Numeric commits ---------------------------------------------------------------

// A refused text says why beside its edit. The push shows a stored value the bounds
// refuse (only a file brings one) as it is: that is no entry of the operator's.
std::int32_t TForm3::ReadEditValue(Edit* edit, std::int32_t max, std::int32_t min,
                                   std::int32_t fallback) {
  const QString text = edit->Text();
  if (const auto v = c::AcceptedEditValue(text, max, min)) return *v;
  const QString kept = tarnwick::IntToStr(fallback);
  if (text != kept) ShowNote(edit, c::RefusalNote(text, max, min, fallback));
  edit->SetText(kept);
  return fallback;
}

void TForm3::CommitParameter(const c::Setting& p, Edit* edit) {
  const ChangeScope change(*this, p.name);
  const std::int32_t before = ControllerSettings.*p.setting;
  const std::int32_t v = ReadEditValue(edit, p.max, p.min, before);
  Board.writeField(p.field, v);
  LatchParameters();
  ControllerSettings.*p.setting = v;
  NotifyCommit(p, before);
}

void TForm3::PIDPiezoPEditExit(QObject*) { CommitParameter(c::PIDPiezoP, ui->PIDPiezoPEdit); }
void TForm3::PIDPiezoIEditExit(QObject*) { CommitParameter(c::PIDPiezoI, ui->PIDPiezoIEdit); }
void TForm3::PIDPiezoDEditExit(QObject*) { CommitParameter(c::PIDPiezoD, ui->PIDPiezoDEdit); }
void TForm3::PIDPiezoGEditExit(QObject*) { CommitParameter(c::PIDPiezoG, ui->PIDPiezoGEdit); }
void TForm3::PIDPiezoSetPointEditExit(QObject*) {
  CommitParameter(c::PIDPiezoSetPoint, ui->PIDPiezoSetPointEdit);
}
void TForm3::PIDCurrentPEditExit(QObject*) { CommitParameter(c::PIDCurrentP, ui->PIDCurrentPEdit); }
void TForm3::PIDCurrentIEditExit(QObject*) { CommitParameter(c::PIDCurrentI, ui->PIDCurrentIEdit); }
void TForm3::PIDCurrentDEditExit(QObject*) { CommitParameter(c::PIDCurrentD, ui->PIDCurrentDEdit); }
void TForm3::PIDCurrentGEditExit(QObject*) { CommitParameter(c::PIDCurrentG, ui->PIDCurrentGEdit); }
void TForm3::PIDCurrentICutOffFrequencyEditExit(QObject*) {
  CommitParameter(c::PIDCurrentICutOffFrequency, ui->PIDCurrentICutOffFrequencyEdit);
}
void TForm3::InputLowPassCutOffFreqEditExit(QObject*) {
  CommitParameter(c::InputLowPassCutOffFreq, ui->InputLowPassCutOffFreqEdit);
}
void TForm3::InputHighPassCutOffFreqEditExit(QObject*) {
  CommitParameter(c::InputHighPassCutOffFreq, ui->InputHighPassCutOffFreqEdit);
}
void TForm3::InputOffsetEditExit(QObject*) { CommitParameter(c::InputOffset, ui->InputOffsetEdit); }
void TForm3::InputGainEditExit(QObject*) { CommitParameter(c::InputGain, ui->InputGainEdit); }
void TForm3::ScanOffsetEditExit(QObject*) { CommitParameter(c::ScanOffset, ui->ScanOffsetEdit); }

// The amplitude is stored before anything is sent, so the frequency commit that
// follows already derives the step and divider from it.
void TForm3::ScanAmplitudeEditExit(QObject*) {
  const ChangeScope change(*this, c::ScanAmplitude.name);
  const c::Setting& p = c::ScanAmplitude;
  const std::int32_t before = ControllerSettings.ScanAmplitude;
  const std::int32_t b = ReadEditValue(ui->ScanAmplitudeEdit, p.max, p.min, before);
  ControllerSettings.ScanAmplitude = b;
  NotifyCommit(p, before);
  Board.writeField(p.field, b);
  LatchParameters();
  ScanFrequencyEditExit(this);
}

void TForm3::ScanFrequencyEditExit(QObject*) {
  const ChangeScope change(*this, c::ScanFrequency.name);
  const c::Setting& p = c::ScanFrequency;
  const std::int32_t before = ControllerSettings.ScanFrequency;
  const std::int32_t f = ReadEditValue(ui->ScanFrequencyEdit, p.max, p.min, before);
  ControllerSettings.ScanFrequency = f;
  NotifyCommit(p, before);
  const c::ScanTiming t = c::ComputeScanTiming(ControllerSettings.ScanAmplitude, f);
  if (t.restart) ScanRestartButtonClick(this);
  Board.writeField(c::ScanStep.field, t.step);
  LatchParameters();
  Board.writeField(c::ScanDivider.field, t.divider);
  LatchParameters();
}

// --- Digit steps -------------------------------------------------------------------

int TForm3::Sign(std::int64_t x) { return c::Sign(x); }

int TForm3::ApplySteppedValue(Edit* edit, std::int32_t max, std::int32_t min, std::int64_t value) {
  if (min <= value && value <= max) {
    edit->SetText(tarnwick::IntToStr(static_cast<std::int32_t>(value)));
    return static_cast<std::int32_t>(value);
  }
  return tarnwick::StrToInt(edit->Text());
}

void TForm3::StepDigitUp(Edit* edit, std::int32_t max, std::int32_t min, std::int32_t fallback) {
  StepDigit(c::StepDirection::Up, edit, max, min, fallback);
}

void TForm3::StepDigitDown(Edit* edit, std::int32_t max, std::int32_t min, std::int32_t fallback) {
  StepDigit(c::StepDirection::Down, edit, max, min, fallback);
}

void TForm3::StepDigit(c::StepDirection direction, Edit* edit, std::int32_t max, std::int32_t min,
                       std::int32_t fallback) {
  const std::int32_t v = ReadEditValue(edit, max, min, fallback);
  const c::Selection before{edit->SelStart(), edit->SelLength()};
  const int p = c::SteppedPlace(v, before);
  const std::int32_t a =
      ApplySteppedValue(edit, max, min, c::SteppedValue(direction, v, p, &TForm3::Sign));
  // The focus goes to the edit without selecting its text, and the commit runs once, on
  // the text just written. It is called here rather than left to a focus move, which an
  // inactive window would not report. A script's step leaves the focus where the
  // operator has it: the commit alone does the work.
  if (!remoteStep_) {
    edit->SetAutoSelect(false);
    edit->SetFocus();
  }
  edit->Commit();
  edit->SetAutoSelect(true);
  const c::Selection after = c::SteppedSelection(direction, v, a, p, before);
  edit->SetSelStart(after.start);
  edit->SetSelLength(after.length);
  // A held key's repeats queue up faster than the latch: each value is painted as it is
  // sent, before the next repeat is taken. Any other step is painted as soon as its
  // handler returns, without holding up the commit.
  if (edit->KeyRepeating()) edit->repaint();
}

void TForm3::StepUp(const c::Setting& p, Edit* edit) {
  StepDigitUp(edit, p.max, p.min, ControllerSettings.*p.setting);
}

void TForm3::StepDown(const c::Setting& p, Edit* edit) {
  StepDigitDown(edit, p.max, p.min, ControllerSettings.*p.setting);
}

// Up and Down step with any modifier held; every other key is the edit's.
void TForm3::StepKey(std::uint16_t& key, Handler increase, Handler decrease) {
  if (key == tarnwick::kVkUp) {
    (this->*increase)(this);
    key = 0;
  } else if (key == tarnwick::kVkDown) {
    (this->*decrease)(this);
    key = 0;
  }
}

void TForm3::PIDPiezoGIncreaseButtonClick(QObject*) { StepUp(c::PIDPiezoG, ui->PIDPiezoGEdit); }
void TForm3::PIDPiezoGDecreaseButtonClick(QObject*) { StepDown(c::PIDPiezoG, ui->PIDPiezoGEdit); }
void TForm3::PIDPiezoPIncreaseButtonClick(QObject*) { StepUp(c::PIDPiezoP, ui->PIDPiezoPEdit); }
void TForm3::PIDPiezoPDecreaseButtonClick(QObject*) { StepDown(c::PIDPiezoP, ui->PIDPiezoPEdit); }
void TForm3::PIDPiezoIIncreaseButtonClick(QObject*) { StepUp(c::PIDPiezoI, ui->PIDPiezoIEdit); }
void TForm3::PIDPiezoIDecreaseButtonClick(QObject*) { StepDown(c::PIDPiezoI, ui->PIDPiezoIEdit); }
void TForm3::PIDPiezoDIncreaseButtonClick(QObject*) { StepUp(c::PIDPiezoD, ui->PIDPiezoDEdit); }
void TForm3::PIDPiezoDDecreaseButtonClick(QObject*) { StepDown(c::PIDPiezoD, ui->PIDPiezoDEdit); }
void TForm3::PIDPiezoSetPointIncreaseButtonClick(QObject*) {
  StepUp(c::PIDPiezoSetPoint, ui->PIDPiezoSetPointEdit);
}
void TForm3::PIDPiezoSetPointDecreaseButtonClick(QObject*) {
  StepDown(c::PIDPiezoSetPoint, ui->PIDPiezoSetPointEdit);
}
void TForm3::PIDCurrentGIncreaseButtonClick(QObject*) {
  StepUp(c::PIDCurrentG, ui->PIDCurrentGEdit);
}
void TForm3::PIDCurrentGDecreaseButtonClick(QObject*) {
  StepDown(c::PIDCurrentG, ui->PIDCurrentGEdit);
}
void TForm3::PIDCurrentPIncreaseButtonClick(QObject*) {
  StepUp(c::PIDCurrentP, ui->PIDCurrentPEdit);
}
void TForm3::PIDCurrentPDecreaseButtonClick(QObject*) {
  StepDown(c::PIDCurrentP, ui->PIDCurrentPEdit);
}
void TForm3::PIDCurrentIIncreaseButtonClick(QObject*) {
  StepUp(c::PIDCurrentI, ui->PIDCurrentIEdit);
}
void TForm3::PIDCurrentIDecreaseButtonClick(QObject*) {
  StepDown(c::PIDCurrentI, ui->PIDCurrentIEdit);
}
void TForm3::PIDCurrentDIncreaseButtonClick(QObject*) {
  StepUp(c::PIDCurrentD, ui->PIDCurrentDEdit);
}
void TForm3::PIDCurrentDDecreaseButtonClick(QObject*) {
  StepDown(c::PIDCurrentD, ui->PIDCurrentDEdit);
}
void TForm3::PIDCurrentICutOffFrequencyIncreaseButtonClick(QObject*) {
  StepUp(c::PIDCurrentICutOffFrequency, ui->PIDCurrentICutOffFrequencyEdit);
}
void TForm3::PIDCurrentICutOffFrequencyDecreaseButtonClick(QObject*) {
  StepDown(c::PIDCurrentICutOffFrequency, ui->PIDCurrentICutOffFrequencyEdit);
}
void TForm3::InputOffsetIncreaseButttonClick(QObject*) {
  StepUp(c::InputOffset, ui->InputOffsetEdit);
}
void TForm3::InputOffsetDecreaseButttonClick(QObject*) {
  StepDown(c::InputOffset, ui->InputOffsetEdit);
}
void TForm3::InputGainIncreaseButtonClick(QObject*) { StepUp(c::InputGain, ui->InputGainEdit); }
void TForm3::InputGainDecreaseButtonClick(QObject*) { StepDown(c::InputGain, ui->InputGainEdit); }
void TForm3::InputLowPassCutOffFreqIncreaseButtonClick(QObject*) {
  StepUp(c::InputLowPassCutOffFreq, ui->InputLowPassCutOffFreqEdit);
}
void TForm3::InputLowPassCutOffFreqDecreaseButtonClick(QObject*) {
  StepDown(c::InputLowPassCutOffFreq, ui->InputLowPassCutOffFreqEdit);
}
void TForm3::InputHighPassCutOffFreqIncreaseButtonClick(QObject*) {
  StepUp(c::InputHighPassCutOffFreq, ui->InputHighPassCutOffFreqEdit);
}
void TForm3::InputHighPassCutOffFreqDecreaseButtonClick(QObject*) {
  StepDown(c::InputHighPassCutOffFreq, ui->InputHighPassCutOffFreqEdit);
}
void TForm3::ScanAmplitudeIncreaseButtonClick(QObject*) {
  StepUp(c::ScanAmplitude, ui->ScanAmplitudeEdit);
}
void TForm3::ScanAmplitudeDecreaseButtonClick(QObject*) {
  StepDown(c::ScanAmplitude, ui->ScanAmplitudeEdit);
}
void TForm3::ScanFrequencyIncreaseButtonClick(QObject*) {
  StepUp(c::ScanFrequency, ui->ScanFrequencyEdit);
}
void TForm3::ScanFrequencyDecreaseButtonClick(QObject*) {
  StepDown(c::ScanFrequency, ui->ScanFrequencyEdit);
}
void TForm3::ScanOffsetIncreaseButtonClick(QObject*) { StepUp(c::ScanOffset, ui->ScanOffsetEdit); }
void TForm3::ScanOffsetDecreaseButtonClick(QObject*) {
  StepDown(c::ScanOffset, ui->ScanOffsetEdit);
}

void TForm3::PIDPiezoGEditKeyDown(QObject*, std::uint16_t& Key, Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::PIDPiezoGIncreaseButtonClick, &TForm3::PIDPiezoGDecreaseButtonClick);
}
void TForm3::PIDPiezoPEditKeyDown(QObject*, std::uint16_t& Key, Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::PIDPiezoPIncreaseButtonClick, &TForm3::PIDPiezoPDecreaseButtonClick);
}
void TForm3::PIDPiezoIEditKeyDown(QObject*, std::uint16_t& Key, Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::PIDPiezoIIncreaseButtonClick, &TForm3::PIDPiezoIDecreaseButtonClick);
}
void TForm3::PIDPiezoDEditKeyDown(QObject*, std::uint16_t& Key, Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::PIDPiezoDIncreaseButtonClick, &TForm3::PIDPiezoDDecreaseButtonClick);
}
void TForm3::PIDPiezoSetPointEditKeyDown(QObject*, std::uint16_t& Key, Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::PIDPiezoSetPointIncreaseButtonClick,
          &TForm3::PIDPiezoSetPointDecreaseButtonClick);
}
void TForm3::PIDCurrentGEditKeyDown(QObject*, std::uint16_t& Key, Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::PIDCurrentGIncreaseButtonClick, &TForm3::PIDCurrentGDecreaseButtonClick);
}
void TForm3::PIDCurrentPEditKeyDown(QObject*, std::uint16_t& Key, Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::PIDCurrentPIncreaseButtonClick, &TForm3::PIDCurrentPDecreaseButtonClick);
}
void TForm3::PIDCurrentIEditKeyDown(QObject*, std::uint16_t& Key, Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::PIDCurrentIIncreaseButtonClick, &TForm3::PIDCurrentIDecreaseButtonClick);
}
void TForm3::PIDCurrentDEditKeyDown(QObject*, std::uint16_t& Key, Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::PIDCurrentDIncreaseButtonClick, &TForm3::PIDCurrentDDecreaseButtonClick);
}
void TForm3::PIDCurrentICutOffFrequencyEditKeyDown(QObject*, std::uint16_t& Key,
                                                   Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::PIDCurrentICutOffFrequencyIncreaseButtonClick,
          &TForm3::PIDCurrentICutOffFrequencyDecreaseButtonClick);
}
void TForm3::InputOffsetEditKeyDown(QObject*, std::uint16_t& Key, Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::InputOffsetIncreaseButttonClick, &TForm3::InputOffsetDecreaseButttonClick);
}
void TForm3::InputGainEditKeyDown(QObject*, std::uint16_t& Key, Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::InputGainIncreaseButtonClick, &TForm3::InputGainDecreaseButtonClick);
}
void TForm3::InputLowPassCutOffFreqEditKeyDown(QObject*, std::uint16_t& Key,
                                               Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::InputLowPassCutOffFreqIncreaseButtonClick,
          &TForm3::InputLowPassCutOffFreqDecreaseButtonClick);
}
void TForm3::InputHighPassCutOffFreqEditKeyDown(QObject*, std::uint16_t& Key,
                                                Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::InputHighPassCutOffFreqIncreaseButtonClick,
          &TForm3::InputHighPassCutOffFreqDecreaseButtonClick);
}
void TForm3::ScanAmplitudeEditKeyDown(QObject*, std::uint16_t& Key, Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::ScanAmplitudeIncreaseButtonClick,
          &TForm3::ScanAmplitudeDecreaseButtonClick);
}
void TForm3::ScanFrequencyEditKeyDown(QObject*, std::uint16_t& Key, Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::ScanFrequencyIncreaseButtonClick,
          &TForm3::ScanFrequencyDecreaseButtonClick);
}
void TForm3::ScanOffsetEditKeyDown(QObject*, std::uint16_t& Key, Qt::KeyboardModifiers) {
  StepKey(Key, &TForm3::ScanOffsetIncreaseButtonClick, &TForm3::ScanOffsetDecreaseButtonClick);
}

// --- Switches and pulses -----------------------------------------------------------

void TForm3::ApplySwitch(const c::Switch& s, QCheckBox* box) {
  const ChangeScope change(*this, s.name);
  const std::uint8_t b = Board.readForChange(s.address);
  const bool checked = box->isChecked();
  WriteRegister(s.address, c::SwitchedByte(s, b, checked));
  const std::uint8_t before = ControllerSettings.*s.flag;
  ControllerSettings.*s.flag = c::FlagFor(s, checked);
  if (const auto* n = tarnwick::remote::FindSetting(s); n && before != ControllerSettings.*s.flag)
    Notify(Event("switch", {{"name", n->name}, {"value", checked}}));
}

void TForm3::LockCheckBoxClick(QObject*) { ApplySwitch(c::LockSwitch, ui->LockCheckBox); }
void TForm3::PIDPiezoEnableCheckBoxClick(QObject*) {
  ApplySwitch(c::PIDPiezoEnableSwitch, ui->PIDPiezoEnableCheckBox);
}
void TForm3::PIDCurrentEnableCheckBoxClick(QObject*) {
  ApplySwitch(c::PIDCurrentEnableSwitch, ui->PIDCurrentEnableCheckBox);
}
void TForm3::PIDCurrentICutOffEnableCheckBoxClick(QObject*) {
  ApplySwitch(c::PIDCurrentICutOffEnableSwitch, ui->PIDCurrentICutOffEnableCheckBox);
}
void TForm3::PIDCurrentPolarityCheckBoxClick(QObject*) {
  ApplySwitch(c::PIDCurrentPolaritySwitch, ui->PIDCurrentPolarityCheckBox);
}
void TForm3::ScanSetPointCheckBoxClick(QObject*) {
  ApplySwitch(c::ScanSetPointSwitch, ui->ScanSetPointCheckBox);
}
void TForm3::InputLowPassEnableCheckBoxClick(QObject*) {
  ApplySwitch(c::InputLowPassEnableSwitch, ui->InputLowPassEnableCheckBox);
}
void TForm3::InputHighPassEnableCheckBoxClick(QObject*) {
  ApplySwitch(c::InputHighPassEnableSwitch, ui->InputHighPassEnableCheckBox);
}
void TForm3::ScanEnableCheckBoxClick(QObject*) {
  ApplySwitch(c::ScanEnableSwitch, ui->ScanEnableCheckBox);
}
void TForm3::TestWaveformEnableCheckBoxClick(QObject*) {
  ApplySwitch(c::TestWaveformEnableSwitch, ui->TestWaveformEnableCheckBox);
}
void TForm3::BypassAllCheckBoxClick(QObject*) {
  ApplySwitch(c::BypassAllSwitch, ui->BypassAllCheckBox);
}

void TForm3::ScanRestartButtonClick(QObject*) {
  const ChangeScope change(*this, "ScanRestart");
  Board.pulse(regs::ControlRegisterB, regs::ScanRestartBit, false);
}

// Only while the test waveform is on. A group showing no item (a stored index other
// than 0 or 1) leaves the stored index as it is, so the next save keeps it.
void TForm3::TestWaveformRadioGroupClick(QObject*) {
  const int index = ui->TestWaveformRadioGroup->ItemIndex();
  if (ui->TestWaveformEnableCheckBox->isChecked() && index >= 0)
    ControllerSettings.TestWaveformIndex = index;
}

// --- The full push -----------------------------------------------------------------

void TForm3::PushEdit(Edit* edit, std::int32_t value, Handler handler) {
  edit->SetText(tarnwick::IntToStr(value));
  (this->*handler)(this);
  Board.tracker.pushStepDone();
}

void TForm3::PushBox(QCheckBox* box, const c::Switch& s, Handler handler) {
  box->setChecked(c::CheckedFor(s, ControllerSettings.*s.flag));
  (this->*handler)(this);
  Board.tracker.pushStepDone();
}

// The order is the order in which the board receives the settings.
void TForm3::ApplyAllSettings() {
  const FullPushScope push(*this);
  const tarnwick::ControllerSettings& s = ControllerSettings;
  PushEdit(ui->PIDPiezoPEdit, s.PIDPiezoP, &TForm3::PIDPiezoPEditExit);
  PushEdit(ui->PIDPiezoIEdit, s.PIDPiezoI, &TForm3::PIDPiezoIEditExit);
  PushEdit(ui->PIDPiezoDEdit, s.PIDPiezoD, &TForm3::PIDPiezoDEditExit);
  PushEdit(ui->PIDPiezoGEdit, s.PIDPiezoG, &TForm3::PIDPiezoGEditExit);
  PushEdit(ui->PIDPiezoSetPointEdit, s.PIDPiezoSetPoint, &TForm3::PIDPiezoSetPointEditExit);
  PushBox(ui->PIDPiezoEnableCheckBox, c::PIDPiezoEnableSwitch,
          &TForm3::PIDPiezoEnableCheckBoxClick);
  PushEdit(ui->PIDCurrentPEdit, s.PIDCurrentP, &TForm3::PIDCurrentPEditExit);
  PushEdit(ui->PIDCurrentIEdit, s.PIDCurrentI, &TForm3::PIDCurrentIEditExit);
  PushEdit(ui->PIDCurrentDEdit, s.PIDCurrentD, &TForm3::PIDCurrentDEditExit);
  PushEdit(ui->PIDCurrentGEdit, s.PIDCurrentG, &TForm3::PIDCurrentGEditExit);
  PushBox(ui->PIDCurrentEnableCheckBox, c::PIDCurrentEnableSwitch,
          &TForm3::PIDCurrentEnableCheckBoxClick);
  PushEdit(ui->PIDCurrentICutOffFrequencyEdit, s.PIDCurrentICutOffFrequency,
           &TForm3::PIDCurrentICutOffFrequencyEditExit);
  PushBox(ui->PIDCurrentICutOffEnableCheckBox, c::PIDCurrentICutOffEnableSwitch,
          &TForm3::PIDCurrentICutOffEnableCheckBoxClick);
  PushBox(ui->PIDCurrentPolarityCheckBox, c::PIDCurrentPolaritySwitch,
          &TForm3::PIDCurrentPolarityCheckBoxClick);
  PushBox(ui->LockCheckBox, c::LockSwitch, &TForm3::LockCheckBoxClick);
  PushEdit(ui->ScanFrequencyEdit, s.ScanFrequency, &TForm3::ScanFrequencyEditExit);
  PushEdit(ui->ScanAmplitudeEdit, s.ScanAmplitude, &TForm3::ScanAmplitudeEditExit);
  PushEdit(ui->ScanOffsetEdit, s.ScanOffset, &TForm3::ScanOffsetEditExit);
  PushBox(ui->ScanEnableCheckBox, c::ScanEnableSwitch, &TForm3::ScanEnableCheckBoxClick);
  PushEdit(ui->InputOffsetEdit, s.InputOffset, &TForm3::InputOffsetEditExit);
  PushEdit(ui->InputGainEdit, s.InputGain, &TForm3::InputGainEditExit);
  PushEdit(ui->InputLowPassCutOffFreqEdit, s.InputLowPassCutOffFreq,
           &TForm3::InputLowPassCutOffFreqEditExit);
  PushBox(ui->InputLowPassEnableCheckBox, c::InputLowPassEnableSwitch,
          &TForm3::InputLowPassEnableCheckBoxClick);
  PushEdit(ui->InputHighPassCutOffFreqEdit, s.InputHighPassCutOffFreq,
           &TForm3::InputHighPassCutOffFreqEditExit);
  PushBox(ui->InputHighPassEnableCheckBox, c::InputHighPassEnableSwitch,
          &TForm3::InputHighPassEnableCheckBoxClick);
  PushBox(ui->TestWaveformEnableCheckBox, c::TestWaveformEnableSwitch,
          &TForm3::TestWaveformEnableCheckBoxClick);
  ui->TestWaveformRadioGroup->SetItemIndex(s.TestWaveformIndex);
  TestWaveformRadioGroupClick(this);
  Board.tracker.pushStepDone();
  PushBox(ui->BypassAllCheckBox, c::BypassAllSwitch, &TForm3::BypassAllCheckBoxClick);
  PushBox(ui->ScanSetPointCheckBox, c::ScanSetPointSwitch, &TForm3::ScanSetPointCheckBoxClick);
}

void TForm3::ResetButtonClick(QObject*) {
  const Recording recording(*this, {}, "reset", true);
  OpenDefaultDevice();
  ApplyAllSettings();
  {
    const ChangeScope change(*this, "Reset");
    Board.pulse(regs::ControlRegisterA, regs::ResetBit, false);
  }
  Notify(Event("reset", {{"values", SettingValues({}, true)}}));
}

// --- The configuration file --------------------------------------------------------

// DefaultConfigPath goes through the held start-up directory, so that it is the file
// there even when the whole path is longer than the system takes; any other name goes
// by path. So does DefaultConfigPath once the directory was removed: a directory made
// again under its name takes the save, and the window can still be closed.
void TForm3::SaveConfigFile(const std::string& fileName) {
  if (fileName == ControllerSettings.DefaultConfigPath && DefaultConfigStillUnread())
    throw tarnwick::Exception(QStringLiteral("default.cfg could not be read when Tarnwick started "
                                             "(%1), so saving would replace settings it never "
                                             "loaded")
                                  .arg(QString::fromLocal8Bit(DefaultConfigUnread)));
  const tarnwick::config::ConfigImage image = tarnwick::config::EncodeConfig(ControllerSettings);
  if (fileName == ControllerSettings.DefaultConfigPath && StartDir.fd() >= 0 && !StartDir.removed())
    tarnwick::config::WriteConfigBytesAt(StartDir.fd(), "default.cfg", fileName, image);
  else
    tarnwick::config::WriteConfigBytes(fileName, image);
  SavedImage = image;
  if (fileName == ControllerSettings.DefaultConfigPath) DefaultConfigUnread.clear();
  if (fileName != ControllerSettings.DefaultConfigPath) RememberRecent(fileName);
}

// Looked up as the read looks (through links), where the save would write.
bool TForm3::DefaultConfigStillUnread() const {
  if (DefaultConfigUnread.empty()) return false;
  const bool inStartDir = StartDir.fd() >= 0 && !StartDir.removed();
  const int dir = inStartDir ? StartDir.fd() : AT_FDCWD;
  const std::string name = inStartDir ? "default.cfg" : ControllerSettings.DefaultConfigPath;
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, 0) != 0) return errno != ENOENT;
  if (!DefaultConfigObstacle.known) return true;
  if (st.st_dev != DefaultConfigObstacle.device || st.st_ino != DefaultConfigObstacle.inode)
    return false;
  return !S_ISREG(st.st_mode) || ::faccessat(dir, name.c_str(), R_OK, AT_EACCESS) != 0;
}

// Only a regular file is read: a default.cfg that leads to a FIFO or a device is as
// unreadable as one without read permission. Either is ignored, and remembered, so
// that no save replaces it with what it never held.
void TForm3::LoadConfigFile(const std::string& fileName) {
  using tarnwick::config::ConfigRead;
  const bool isDefault = fileName == ControllerSettings.DefaultConfigPath;
  const ConfigRead read = isDefault && StartDir.fd() >= 0
                              ? tarnwick::config::ReadConfigFileAt(StartDir.fd(), "default.cfg")
                              : tarnwick::config::ReadConfigFile(fileName);
  const bool wasRead = read.status == ConfigRead::Status::Read;
  if (isDefault) {
    DefaultConfigUnread = read.status == ConfigRead::Status::Unreadable ? read.problem : "";
    DefaultConfigObstacle = {};
    struct stat st;
    if (!DefaultConfigUnread.empty() &&
        (StartDir.fd() >= 0 ? ::fstatat(StartDir.fd(), "default.cfg", &st, 0)
                            : ::stat(fileName.c_str(), &st)) == 0)
      DefaultConfigObstacle = {true, st.st_dev, st.st_ino};
  }
  TakeConfigBytes(fileName, wasRead ? &read.bytes : nullptr);
}

// What a load does with the bytes it read (none: the file could not be read).
void TForm3::TakeConfigBytes(const std::string& fileName, const std::vector<std::uint8_t>* bytes) {
  const bool wasRead = bytes != nullptr;
  const Recording recording(
      *this, tarnwick::history::MakeSource(tarnwick::history::SourceKind::File, fileName), "load");
  if (wasRead) tarnwick::config::DecodeConfig(*bytes, ControllerSettings);
  ApplyAllSettings();
  LoadedConfigPath = fileName;
  Notify(
      Event("load", {{"path", fileName}, {"read", wasRead}, {"values", SettingValues({}, true)}}));
}

// --- Menu and window ---------------------------------------------------------------

void TForm3::SelectDevice1Click(QObject*) { ChooseDevice(); }

void TForm3::TarnwickHelp1Click(QObject*) { ShowManual(); }

void TForm3::AboutTarnwick1Click(QObject*) { ShowAbout(); }

// The windows are made on first use, so that the start-up makes nothing it may not need.
void TForm3::ShowManual() {
  const QString path = tarnwick::app::ManualPath();
  if (HelpOpener) return HelpOpener(path);
  if (!HelpWindow1) HelpWindow1 = new tarnwick::app::HelpWindow(this);
  HelpWindow1->open(path);
}

tarnwick::app::AboutFacts TForm3::AboutFacts() const {
  tarnwick::app::AboutFacts f;
  f.version = std::string(tarnwick::kVersion);
  f.device = ControllerSettings.DeviceName;
  f.uri = Board.tracker.held() ? std::string() : Board.tracker.uri();
  f.link = Board.tracker.view().text;
  f.directory = ControllerSettings.WorkingDirectory;
  f.defaultConfig = ControllerSettings.DefaultConfigPath;
  f.devicesIni = tarnwick::dpc::tablePath();
  if (StartDir.locked()) f.lock = tarnwick::lock::panelFiles(StartDir.fd()).lock;
  if (Control) f.socket = Control->path();
  return f;
}

void TForm3::ShowAbout() {
  if (!AboutWindow1) AboutWindow1 = new tarnwick::app::AboutWindow(this);
  AboutWindow1->showFacts(AboutFacts());
}

void TForm3::EnableHints1Click(QObject*) {
  const bool on = !ui->EnableHints1->isChecked();
  SetShowHint(on);
  ui->EnableHints1->setChecked(on);
}

void TForm3::FormClose(QObject*, TCloseAction&) {
  SaveConfigFile(ControllerSettings.DefaultConfigPath);
}

// A close goes ahead only once the save has succeeded; a failed save is shown and the
// window stays open for the next attempt. On a signal no box may wait for an operator
// who is gone (a logout): a failed save is told on standard error, and the process ends.
void TForm3::closeEvent(QCloseEvent* event) {
  event->ignore();
  const auto close = [this, event] {
    TCloseAction action = TCloseAction::caHide;
    FormClose(this, action);
    event->accept();
  };
  if (tarnwick::app::ClosingOnSignal()) {
    tarnwick::app::RunSignalGuarded(close);
    return;
  }
  QString failure;
  try {
    close();
    return;
  } catch (const tarnwick::Exception& e) {
    failure = e.Message();
  } catch (...) {
  }
  if (CloseAfterFailedSave(failure)) event->accept();
}

// --- The File menu -----------------------------------------------------------------

namespace {
std::string chosenFile(QFileDialog* dialog);
}  // namespace

// The box of a close whose save failed: OK keeps the window for another try; the
// operator may also save elsewhere (the default: the way that keeps the settings),
// which then closes it, or close without saving, after confirming that the changes go
// when settings changed since the start or the last save. True when the window may
// close.
bool TForm3::CloseAfterFailedSave(const QString& reason) {
  const QString title = QGuiApplication::applicationDisplayName();
  QMessageBox box(QMessageBox::Critical, title, reason, QMessageBox::Ok, this);
  QPushButton* saveAs = box.addButton(QStringLiteral("Save as..."), QMessageBox::AcceptRole);
  QPushButton* discard =
      box.addButton(QStringLiteral("Close without saving"), QMessageBox::DestructiveRole);
  box.setDefaultButton(saveAs);
  box.setEscapeButton(box.button(QMessageBox::Ok));
  box.exec();
  if (box.clickedButton() == saveAs) {
    bool saved = false;
    tarnwick::RunGuarded([this, &saved] {
      const std::string name = chosenFile(SaveDialog());
      if (name.empty()) return;
      SaveConfigFile(name);
      saved = true;
    });
    return saved;
  }
  if (box.clickedButton() == discard) {
    if (tarnwick::config::EncodeConfig(ControllerSettings) == SavedImage) return true;
    QMessageBox confirm(QMessageBox::Warning, title,
                        QStringLiteral("Your changes since the last save will be lost"),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
    confirm.setDefaultButton(QMessageBox::Cancel);
    confirm.setEscapeButton(QMessageBox::Cancel);
    return confirm.exec() == QMessageBox::Ok;
  }
  return false;
}

// The File menu's dialogs, with default settings. They are made on first use: building
// them, with their icons and file system model, is a large share of the start-up, and
// most runs never open one.
QFileDialog* TForm3::SaveDialog() {
  if (!SaveDialog1) {
    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  }
  return SaveDialog1;
}

QFileDialog* TForm3::OpenDialog() {
  if (!OpenDialog1) {
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setWindowTitle(QStringLiteral("Load settings"));
    OpenDialog1->setNameFilters(
        {QStringLiteral("Tarnwick settings (*.cfg)"), QStringLiteral("All files (*)")});
  }
  return OpenDialog1;
}

namespace {

// The one file the dialog chose, as bytes; empty when it was cancelled.
std::string chosenFile(QFileDialog* dialog) {
  if (dialog->exec() != QDialog::Accepted) return {};
  const QStringList files = dialog->selectedFiles();
  return files.isEmpty() ? std::string() : QFile::encodeName(files.front()).toStdString();
}

// The file's bytes, or throws unless it is a readable regular file of a configuration's
// size. Checked by its status first, so that a FIFO or a device is never opened.
std::vector<std::uint8_t> configFileBytes(const std::string& name) {
  const QString shown = QFile::decodeName(QByteArray::fromStdString(name));
  std::error_code error;
  const std::filesystem::path path(name);
  if (!std::filesystem::is_regular_file(path, error))
    throw tarnwick::Exception(QStringLiteral("\"%1\" is not a configuration file: it is not a "
                                             "regular file. Nothing was loaded.")
                                  .arg(shown));
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size != tarnwick::config::kConfigFileSize)
    throw tarnwick::Exception(
        QStringLiteral("\"%1\" is not a configuration file: it holds %2 bytes, a configuration "
                       "file holds %3. Nothing was loaded.")
            .arg(shown)
            .arg(error ? QStringLiteral("an unknown number of") : QString::number(size))
            .arg(tarnwick::config::kConfigFileSize));
  auto bytes = tarnwick::config::ReadConfigBytes(name);
  if (!bytes)
    throw tarnwick::Exception(
        QStringLiteral("\"%1\" cannot be read. Nothing was loaded.").arg(shown));
  if (bytes->size() != tarnwick::config::kConfigFileSize)
    throw tarnwick::Exception(
        QStringLiteral("\"%1\" changed while it was read. Nothing was loaded.").arg(shown));
  return std::move(*bytes);
}

}  // namespace

void TForm3::LoadSettings1Click(QObject*) { LoadFromMenu(chosenFile(OpenDialog())); }

// A passive note says what the load changed, and how to go back.
void TForm3::LoadFromMenu(const std::string& fileName) {
  if (fileName.empty()) return;
  const tarnwick::ControllerSettings before = ControllerSettings;
  LoadCheckedConfigFile(fileName);
  int changed = 0;
  for (const tarnwick::remote::NamedSetting& n : tarnwick::remote::AllSettings())
    if (n.kind == tarnwick::remote::SettingKind::Switch
            ? tarnwick::remote::SwitchChecked(before, n) !=
                  tarnwick::remote::SwitchChecked(ControllerSettings, n)
            : tarnwick::remote::ParameterValue(before, n) !=
                  tarnwick::remote::ParameterValue(ControllerSettings, n))
      ++changed;
  const QString name = QFile::decodeName(QByteArray::fromStdString(fileName)).section('/', -1);
  ShowNote(menuBar(), changed == 0 ? QStringLiteral("Loaded %1: no setting changed.").arg(name)
                                   : QStringLiteral("Loaded %1: %2 %3 changed. Ctrl+Z goes back.")
                                         .arg(name)
                                         .arg(changed)
                                         .arg(changed == 1 ? QStringLiteral("setting")
                                                           : QStringLiteral("settings")));
}

// A file chosen to be loaded goes to the board at once, so it is taken only when it is a
// configuration the panel itself could have written: every value one its edit or switch
// accepts. The bytes are read once, checked and then loaded as they are.
void TForm3::LoadCheckedConfigFile(const std::string& fileName) {
  const std::vector<std::uint8_t> bytes = configFileBytes(fileName);
  tarnwick::ControllerSettings loaded = ControllerSettings;
  tarnwick::config::DecodeConfig(bytes, loaded);
  if (const auto refused = tarnwick::config::RefusedValue(loaded))
    throw tarnwick::Exception(QString::fromStdString(*refused + " Nothing was loaded."));
  TakeConfigBytes(fileName, &bytes);
  RememberRecent(fileName);
}

void TForm3::SaveConfig1Click(QObject*) { SaveConfigFile(ControllerSettings.DefaultConfigPath); }

void TForm3::SaveConfigas1Click(QObject*) {
  const std::string name = chosenFile(SaveDialog());
  if (!name.empty()) SaveConfigFile(name);
}

// The ordinary close, so that FormClose saves default.cfg.
void TForm3::Exit1Click(QObject*) { close(); }
