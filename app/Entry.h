#pragma once
#include <string>

namespace tarnwick {

// What the command line asks of the panel: --help (-h) and --version (-V), the toolkit's
// own options with their values (-platform, -style: Qt's), and words without a dash,
// which are ignored for launchers that pass a file. Anything else with a dash is a
// Usage error, so that a mistyped option never starts the panel and drives the board.
enum class PanelRequest { Run, Help, Version, Usage };
struct PanelCommandLine {
  PanelRequest request = PanelRequest::Run;
  std::string problem;  // Usage: what was wrong, for standard error
};
PanelCommandLine readPanelCommandLine(int argc, const char* const* argv);

// The text of tarnwick --help, and the short usage of a usage error.
std::string panelHelpText();
std::string panelUsageText();

// The program entry. --help and --version are answered on standard output, and a usage
// error on standard error with status 2, before anything else: they need no display and
// touch no board, default.cfg or lock. Otherwise it builds the
// application and the main window, runs the loop, and shows whatever escapes. Returns 0, or 1 when
// the window could not be made (another panel runs in the directory; the reason also goes to
// standard error) or a close on a signal could not save: the process ends either way, and neither
// must pass for success.
int RunTarnwick(int argc, char** argv);

// The entry's work under an application object that already exists: the signal close,
// the main window and its loop.
int RunMainWindow();

}  // namespace tarnwick
