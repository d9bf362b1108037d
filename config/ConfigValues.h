#pragma once
// The values a configuration may hold for the panel to take it as its own: each setting
// within the bounds the catalogue gives it (a number its edit's, a flag and the test
// waveform 0 or 1, as the panel writes them). The start-up load takes any file as it
// is; a file loaded by choice is held to these.
#include <optional>
#include <string>

#include "control/ControllerSettings.h"

namespace tarnwick::config {

// The first setting, in file order, that lies outside its bounds, said for the operator:
// "PIDPiezoP is 1632903203, above its largest value 16777215."; nullopt when all fit.
std::optional<std::string> RefusedValue(const ControllerSettings& s);

}  // namespace tarnwick::config
