#include "app/TarnwickMain.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>

#include "config/ConfigCodec.h"
#include "config/ConfigFile.h"
#include "control/EditValue.h"
#include "control/ScanTiming.h"
#include "device/DeviceAccess.h"
#include "platform/vcl/application.h"
#include "platform/vcl/edit.h"
#include "platform/vcl/radiogroup.h"
#include "platform/vcl/core/strtoint.h"
#include "platform/win/clock.h"
#include "ui_TarnwickMain.h"

namespace c = tarnwick::control;
namespace regs = tarnwick::regs;
using tarnwick::Edit;

TForm3* Form3 = nullptr;

namespace {

using Handler = void (TForm3::*)(QObject*);

// Which handler each control's event runs.
struct EditWiring {
  Edit* Ui::Form3::*edit;
  Handler exit;
};
constexpr EditWiring kEditWiring[] = {
    {&Ui::Form3::PIDPiezoPEdit, &TForm3::PIDPiezoPEditExit},
    {&Ui::Form3::PIDPiezoIEdit, &TForm3::PIDPiezoIEditExit},
    {&Ui::Form3::PIDPiezoDEdit, &TForm3::PIDPiezoDEditExit},
    {&Ui::Form3::PIDPiezoGEdit, &TForm3::PIDPiezoGEditExit},
    {&Ui::Form3::PIDPiezoSetPointEdit, &TForm3::PIDPiezoSetPointEditExit},
    {&Ui::Form3::PIDCurrentPEdit, &TForm3::PIDCurrentPEditExit},
    {&Ui::Form3::PIDCurrentIEdit, &TForm3::PIDCurrentIEditExit},
    {&Ui::Form3::PIDCurrentDEdit, &TForm3::PIDCurrentDEditExit},
    {&Ui::Form3::PIDCurrentGEdit, &TForm3::PIDCurrentGEditExit},
    {&Ui::Form3::PIDCurrentICutOffFrequencyEdit, &TForm3::PIDCurrentICutOffFrequencyEditExit},
    {&Ui::Form3::InputLowPassCutOffFreqEdit, &TForm3::InputLowPassCutOffFreqEditExit},
    {&Ui::Form3::InputHighPassCutOffFreqEdit, &TForm3::InputHighPassCutOffFreqEditExit},
    {&Ui::Form3::InputOffsetEdit, &TForm3::InputOffsetEditExit},
    {&Ui::Form3::InputGainEdit, &TForm3::InputGainEditExit},
    {&Ui::Form3::ScanOffsetEdit, &TForm3::ScanOffsetEditExit},
    {&Ui::Form3::ScanAmplitudeEdit, &TForm3::ScanAmplitudeEditExit},
    {&Ui::Form3::ScanFrequencyEdit, &TForm3::ScanFrequencyEditExit},
};

struct CheckBoxWiring {
  QCheckBox* Ui::Form3::*box;
  Handler click;
};
constexpr CheckBoxWiring kCheckBoxWiring[] = {
    {&Ui::Form3::LockCheckBox, &TForm3::LockCheckBoxClick},
    {&Ui::Form3::PIDPiezoEnableCheckBox, &TForm3::PIDPiezoEnableCheckBoxClick},
    {&Ui::Form3::PIDCurrentEnableCheckBox, &TForm3::PIDCurrentEnableCheckBoxClick},
    {&Ui::Form3::PIDCurrentICutOffEnableCheckBox, &TForm3::PIDCurrentICutOffEnableCheckBoxClick},
    {&Ui::Form3::PIDCurrentPolarityCheckBox, &TForm3::PIDCurrentPolarityCheckBoxClick},
    {&Ui::Form3::ScanSetPointCheckBox, &TForm3::ScanSetPointCheckBoxClick},
    {&Ui::Form3::InputLowPassEnableCheckBox, &TForm3::InputLowPassEnableCheckBoxClick},
    {&Ui::Form3::InputHighPassEnableCheckBox, &TForm3::InputHighPassEnableCheckBoxClick},
    {&Ui::Form3::ScanEnableCheckBox, &TForm3::ScanEnableCheckBoxClick},
    {&Ui::Form3::TestWaveformEnableCheckBox, &TForm3::TestWaveformEnableCheckBoxClick},
    {&Ui::Form3::BypassAllCheckBox, &TForm3::BypassAllCheckBoxClick},
};

constexpr int kHintHidePauseMs = 10000;

}  // namespace

TForm3::TForm3(QWidget* owner) : tarnwick::Form(owner), ui(std::make_unique<Ui::Form3>()) {
  ui->setupUi(this);
  ApplyDesignedMetrics();
  WireHandlers();
  ControllerSettings.WorkingDirectory = tarnwick::GetCurrentDir();
  ControllerSettings.DefaultConfigPath = ControllerSettings.WorkingDirectory + "/default.cfg";
  if (auto* app = qobject_cast<tarnwick::Application*>(QCoreApplication::instance()))
    app->SetHintHidePause(kHintHidePauseMs);
  OpenDefaultDevice();
  tarnwick::SetDefaults(ControllerSettings);
  LoadConfigFile(QFile::decodeName(ControllerSettings.DefaultConfigPath.c_str()));
}

TForm3::~TForm3() { SetTearingDown(true); }

// The form holds fonts in points and drops the window's position; the window is
// designed in pixels at the top-left corner, with a 527 x 343 client area.
void TForm3::ApplyDesignedMetrics() {
  const auto pixels = [](QWidget* w, int size) {
    QFont f = w->font();
    f.setPixelSize(size);
    w->setFont(f);
  };
  pixels(this, 11);
  for (QWidget* w : {static_cast<QWidget*>(ui->PIDPiezoLabel),
                     static_cast<QWidget*>(ui->PIDCurrentLabel), static_cast<QWidget*>(ui->Label1)})
    pixels(w, 16);
  for (QWidget* w : {static_cast<QWidget*>(ui->InputOffsetAndGainLabel),
                     static_cast<QWidget*>(ui->InputLowPassLabel),
                     static_cast<QWidget*>(ui->InputHighPassLabel)})
    pixels(w, 15);
  pixels(ui->LockCheckBox, 19);
  move(0, 0);
  resize(527, 343 + menuBar()->sizeHint().height());
}

void TForm3::WireHandlers() {
  // Every handler runs guarded: what it throws is shown and goes no further.
  const auto run = [this](Handler h) {
    return [this, h] { tarnwick::RunGuarded([this, h] { (this->*h)(this); }); };
  };
  for (const EditWiring& w : kEditWiring) (ui.get()->*w.edit)->OnExit = run(w.exit);
  for (const CheckBoxWiring& w : kCheckBoxWiring)
    connect(ui.get()->*w.box, &QCheckBox::clicked, this, run(w.click));
  connect(ui->ScanRestartButton, &QPushButton::clicked, this, run(&TForm3::ScanRestartButtonClick));
  connect(ui->ResetButton, &QPushButton::clicked, this, run(&TForm3::ResetButtonClick));
  ui->TestWaveformRadioGroup->OnClick = run(&TForm3::TestWaveformRadioGroupClick);
  connect(ui->SelectDevice1, &QAction::triggered, this, run(&TForm3::SelectDevice1Click));
  connect(ui->EnableHints1, &QAction::triggered, this,
          [this, click = run(&TForm3::EnableHints1Click)] {
            // The handler decides the check mark from the state before the click; undo Qt's
            // own toggle first.
            ui->EnableHints1->setChecked(!ui->EnableHints1->isChecked());
            click();
          });
}

// --- The board ---------------------------------------------------------------------

int TForm3::OpenDefaultDevice() {
  return tarnwick::device::OpenDefaultDevice(ControllerSettings.DeviceName);
}

void TForm3::ChooseDevice() { tarnwick::device::ChooseDevice(ControllerSettings.DeviceName); }

void TForm3::ReadRegister(std::uint8_t address, std::uint8_t& destination) {
  tarnwick::device::ReadRegister(ControllerSettings.DeviceName, address, destination);
}

void TForm3::WriteRegister(std::uint8_t address, std::uint8_t value) {
  tarnwick::device::WriteRegister(ControllerSettings.DeviceName, address, value);
}

void TForm3::LatchParameters() { tarnwick::device::LatchParameters(ControllerSettings.DeviceName); }

// --- Numeric commits ---------------------------------------------------------------

std::int32_t TForm3::ReadEditValue(Edit* edit, std::int32_t max, std::int32_t min,
                                   std::int32_t fallback) {
  if (const auto v = c::AcceptedEditValue(edit->Text(), max, min)) return *v;
  edit->SetText(tarnwick::IntToStr(fallback));
  return fallback;
}

void TForm3::CommitParameter(const c::NumericParameter& p, Edit* edit) {
  const std::int32_t v = ReadEditValue(edit, p.max, p.min, ControllerSettings.*p.setting);
  tarnwick::device::WriteField(ControllerSettings.DeviceName, p.field, v);
  LatchParameters();
  ControllerSettings.*p.setting = v;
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
  const c::NumericParameter& p = c::ScanAmplitude;
  const std::int32_t b =
      ReadEditValue(ui->ScanAmplitudeEdit, p.max, p.min, ControllerSettings.ScanAmplitude);
  ControllerSettings.ScanAmplitude = b;
  tarnwick::device::WriteField(ControllerSettings.DeviceName, p.field, b);
  LatchParameters();
  ScanFrequencyEditExit(this);
}

void TForm3::ScanFrequencyEditExit(QObject*) {
  const c::NumericParameter& p = c::ScanFrequency;
  const std::int32_t f =
      ReadEditValue(ui->ScanFrequencyEdit, p.max, p.min, ControllerSettings.ScanFrequency);
  ControllerSettings.ScanFrequency = f;
  const c::ScanTiming t = c::ComputeScanTiming(ControllerSettings.ScanAmplitude, f);
  if (t.restart) ScanRestartButtonClick(this);
  tarnwick::device::WriteField(ControllerSettings.DeviceName, regs::ScanStepField, t.step);
  LatchParameters();
  tarnwick::device::WriteField(ControllerSettings.DeviceName, regs::ScanDividerField, t.divider);
  LatchParameters();
}

// --- Switches and pulses -----------------------------------------------------------

void TForm3::ApplySwitch(const c::Switch& s, QCheckBox* box) {
  std::uint8_t b = 0;
  ReadRegister(s.address, b);
  const bool checked = box->isChecked();
  WriteRegister(s.address, c::SwitchedByte(s, b, checked));
  ControllerSettings.*s.flag = c::FlagFor(s, checked);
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
  tarnwick::device::PulseStrobe(ControllerSettings.DeviceName, regs::ControlRegisterB,
                                regs::ScanRestartBit, false);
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
}

void TForm3::PushBox(QCheckBox* box, const c::Switch& s, Handler handler) {
  box->setChecked(c::CheckedFor(s, ControllerSettings.*s.flag));
  (this->*handler)(this);
}

// The order is the order in which the board receives the settings.
void TForm3::ApplyAllSettings() {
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
  PushBox(ui->BypassAllCheckBox, c::BypassAllSwitch, &TForm3::BypassAllCheckBoxClick);
  PushBox(ui->ScanSetPointCheckBox, c::ScanSetPointSwitch, &TForm3::ScanSetPointCheckBoxClick);
}

void TForm3::ResetButtonClick(QObject*) {
  OpenDefaultDevice();
  ApplyAllSettings();
  tarnwick::device::PulseStrobe(ControllerSettings.DeviceName, regs::ControlRegisterA,
                                regs::ResetBit, false);
}

// --- The configuration file --------------------------------------------------------

void TForm3::SaveConfigFile(const QString& fileName) {
  const tarnwick::config::ConfigImage image = tarnwick::config::EncodeConfig(ControllerSettings);
  tarnwick::config::WriteConfigBytes(fileName.toLocal8Bit().toStdString(), image);
}

void TForm3::LoadConfigFile(const QString& fileName) {
  if (const auto bytes = tarnwick::config::ReadConfigBytes(fileName.toLocal8Bit().toStdString()))
    tarnwick::config::DecodeConfig(*bytes, ControllerSettings);
  ApplyAllSettings();
}

// --- Menu and window ---------------------------------------------------------------

void TForm3::SelectDevice1Click(QObject*) { ChooseDevice(); }

void TForm3::EnableHints1Click(QObject*) {
  const bool on = !ui->EnableHints1->isChecked();
  SetShowHint(on);
  ui->EnableHints1->setChecked(on);
}

void TForm3::FormClose(QObject*, TCloseAction&) {
  SaveConfigFile(QFile::decodeName(ControllerSettings.DefaultConfigPath.c_str()));
}

// A close goes ahead only once the save has succeeded; a failed save is shown and the
// window stays open for the next attempt.
void TForm3::closeEvent(QCloseEvent* event) {
  event->ignore();
  tarnwick::RunGuarded([this, event] {
    TCloseAction action = TCloseAction::caHide;
    FormClose(this, action);
    event->accept();
  });
  if (event->isAccepted()) SetTearingDown(true);
}
