#pragma once
#include <string>

namespace tarnwick {

// What the command line asks of the panel. Only --help and --version mean anything; every
// other argument is ignored, the toolkit's own options (-platform, -style) being Qt's.
enum class PanelRequest { Run, Help, Version };
PanelRequest readPanelCommandLine(int argc, const char* const* argv);

// The text of tarnwick --help.
std::string panelHelpText();

// The program entry. --help and --version are answered on standard output before anything
// else, so they need no display and touch no board, default.cfg or lock. Otherwise it builds the
// application and the main window, runs the loop, and shows whatever escapes. Returns 0, or 1 when
// the window could not be made (another panel runs in the directory; the reason also goes to
// standard error) or a close on a signal could not save: the process ends either way, and neither
// must pass for success.
int RunTarnwick(int argc, char** argv);

// The entry's work under an application object that already exists: the signal close,
// the main window and its loop.
int RunMainWindow();

}  // namespace tarnwick
