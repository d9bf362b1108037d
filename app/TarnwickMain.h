#pragma once
// The main window: it owns the settings and every control, and does all the work in
// its handlers. Handlers are one-line methods named after their control and event;
// the generic work behind them is driven by the parameter and switch tables.
#include <QString>
#include <cstdint>
#include <memory>

#include "control/ControllerSettings.h"
#include "control/Parameters.h"
#include "control/Switches.h"
#include "platform/vcl/form.h"

class QCheckBox;
class QCloseEvent;

namespace Ui {
class Form3;
}

namespace tarnwick {
class Edit;
}

class TForm3 : public tarnwick::Form {
  Q_OBJECT

 public:
  enum class TCloseAction { caNone, caHide, caFree, caMinimize };

  explicit TForm3(QWidget* owner = nullptr);
  ~TForm3() override;

  tarnwick::ControllerSettings ControllerSettings;
  std::unique_ptr<Ui::Form3> ui;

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

  // The full push and the reset.
  void ApplyAllSettings();
  void ResetButtonClick(QObject* Sender);

  // The configuration file.
  void SaveConfigFile(const QString& fileName);
  void LoadConfigFile(const QString& fileName);

  // Menu and window.
  void SelectDevice1Click(QObject* Sender);
  void EnableHints1Click(QObject* Sender);
  void FormClose(QObject* Sender, TCloseAction& Action);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ApplyDesignedMetrics();
  void WireHandlers();
  void CommitParameter(const tarnwick::control::NumericParameter& p, tarnwick::Edit* edit);
  void ApplySwitch(const tarnwick::control::Switch& s, QCheckBox* box);
  void PushEdit(tarnwick::Edit* edit, std::int32_t value, void (TForm3::*handler)(QObject*));
  void PushBox(QCheckBox* box, const tarnwick::control::Switch& s,
               void (TForm3::*handler)(QObject*));
};

// The one main window of the process, while it exists.
extern TForm3* Form3;
