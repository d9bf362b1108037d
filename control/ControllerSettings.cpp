#include "control/ControllerSettings.h"

namespace tarnwick {

void SetDefaults(ControllerSettings& s) {
  s.Locked = 0;
  s.BypassAll = 0;
  s.ScanSetPoint = 0;
  s.PIDPiezoP = 1;
  s.PIDPiezoI = 1;
  s.PIDPiezoD = 1;
  s.PIDPiezoG = 100;
  s.PIDPiezoSetPoint = 0;
  s.PIDPiezoDisabled = 0;
  s.PIDCurrentP = 1;
  s.PIDCurrentI = 1;
  s.PIDCurrentD = 1;
  s.PIDCurrentG = 100;
  s.PIDCurrentReserved = 0;
  s.PIDCurrentDisabled = 1;
  s.PIDCurrentICutOffFrequency = 100;
  s.PIDCurrentICutOffDisabled = 0;
  s.PIDCurrentPolarityInverted = 0;
  s.InputLowPassCutOffFreq = 500;
  s.InputLowPassDisabled = 1;
  s.InputHighPassCutOffFreq = 500;
  s.InputHighPassDisabled = 1;
  s.TestWaveformEnabled = 1;
  s.TestWaveformIndex = 0;
  s.InputOffset = 0;
  s.InputGain = 1;
  s.ScanDisabled = 0;
  s.ScanAmplitude = 32767;
  s.ScanFrequency = 50;
  s.ScanOffset = 0;
  s.SpareBytes.fill(0);
}

}  // namespace tarnwick
