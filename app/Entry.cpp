#include "app/Entry.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <string_view>

#include "app/SignalClose.h"
#include "app/TarnwickMain.h"
#include "app/version/Version.h"
#include "platform/dpc/window/selectionwindow.h"
#include "platform/vcl/application.h"
#include "platform/vcl/core/exception.h"
#include "platform/win/clock.h"

namespace tarnwick {

namespace {

// Qt 6.4's documented options of QGuiApplication and QApplication (X11's among them),
// and whether each takes the next argument as its value. Qt also takes them with two
// dashes, and those marked so as "-NAME=VALUE".
struct ToolkitOption {
  std::string_view name;
  bool takesValue;
  bool takesJoinedValue;
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", true, false},
    {"platformpluginpath", true, false},
    {"platformtheme", true, false},
    {"plugin", true, false},
    {"qwindowgeometry", true, false},
    {"qwindowicon", true, false},
    {"qwindowtitle", true, false},
    {"session", true, false},
    {"display", true, false},
    {"geometry", true, false},
    {"style", true, true},
    {"stylesheet", true, true},
    {"reverse", false, false},
    {"widgetcount", false, false},
    {"qmljsdebugger", false, true},
    {"nograb", false, false},
    {"dograb", false, false},
    {"sync", false, false},
};

}  // namespace

PanelCommandLine readPanelCommandLine(int argc, const char* const* argv) {
  PanelCommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') continue;  // a bare word, or "-"
    PanelRequest asked = PanelRequest::Run;
    if (arg == "--help" || arg == "-h") asked = PanelRequest::Help;
    if (arg == "--version" || arg == "-V") asked = PanelRequest::Version;
    if (asked != PanelRequest::Run) {
      if (line.request == PanelRequest::Run) line.request = asked;  // the first one counts
      continue;
    }
    std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
    const std::size_t equals = name.find('=');
    const bool joined = equals != std::string_view::npos;
    if (joined) name = name.substr(0, equals);
    const ToolkitOption* known = nullptr;
    for (const ToolkitOption& option : kToolkitOptions)
      if (option.name == name && (!joined || option.takesJoinedValue)) known = &option;
    if (!known) return {PanelRequest::Usage, "unknown option '" + std::string(arg) + "'"};
    if (known->takesValue && !joined && ++i >= argc)
      return {PanelRequest::Usage, "option '" + std::string(arg) + "' needs a value"};
  }
  return line;
}

constexpr const char* kUsageLine = "Usage: tarnwick [--help | --version] [Qt's options]\n";

std::string panelUsageText() { return std::string(kUsageLine) + "Try 'tarnwick --help'.\n"; }

std::string panelHelpText() {
  return std::string(kUsageLine) + R"(
The front panel of the Tarnwick laser lock controller. It loads default.cfg from the
directory it is started in, sends every setting to the device table's default board
(or the board last chosen in that directory) before its window shows, and saves
default.cfg there whenever it closes: by the window, File > Exit, or SIGTERM, SIGINT
or SIGHUP. One panel runs per directory, and one panel of a user per tcp or udp board:
a panel whose board another holds starts with no board in use.
Qt's own options (-platform NAME, -display HOST:N, -style NAME, -reverse and the rest of
Qt's list) go to the toolkit, and a word without a dash is ignored. Any other option is
refused with status 2 before the panel starts.

  -h, --help     show this text and exit
  -V, --version  show the version and exit

Files:
  ./default.cfg                       the settings, 107 bytes
  $XDG_CONFIG_HOME/tarnwick/devices.ini
                                      the device table (~/.config/tarnwick/ without
                                      XDG_CONFIG_HOME)
  STATEDIR/tarnwick-DEV-INODE.lock    the lock of one start-up directory, in
                                      $XDG_STATE_HOME/tarnwick (~/.local/state/tarnwick
                                      without XDG_STATE_HOME), the user's alone
  RUNDIR/tarnwick-DEV-INODE.sock      the control socket, for tarnwick-ctl, in
                                      $XDG_RUNTIME_DIR, else /run/user/UID, else
                                      /tmp/tarnwick-UID: the first that is the
                                      user's alone (mode 0700)
  STATEDIR/tarnwick-board-KEY.lock    the lock of the tcp or udp board in use, beside
                                      the directory's lock
  $XDG_STATE_HOME/tarnwick/boards.ini
                                      the board each start-up directory uses
                                      (~/.local/state/tarnwick/ without
                                      XDG_STATE_HOME)

Exit status: 0; 1 when the panel could not start (another panel runs in the
directory) or a close on a signal could not save default.cfg; 2 for an unknown option.
See tarnwick(1).
)";
}

int RunTarnwick(int argc, char** argv) {
  // Past a file-size limit a write then fails with EFBIG and is reported like any
  // other failed save, instead of the signal killing the panel with the edit.
  std::signal(SIGXFSZ, SIG_IGN);
  const PanelCommandLine line = readPanelCommandLine(argc, argv);
  const PanelRequest request = line.request;
  if (request == PanelRequest::Usage) {
    // Status 2 whether or not standard error takes the text: the panel starts in no case.
    const std::string text = "tarnwick: " + line.problem + "\n" + panelUsageText();
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
    return 2;
  }
  if (request != PanelRequest::Run) {
    const std::string text =
        request == PanelRequest::Help ? panelHelpText() : versionText("tarnwick");
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    return written ? 0 : 1;
  }
  SleepPrecisely();  // this is the thread that sleeps for the board
  Application app(argc, argv);
  Application::setApplicationName("Tarnwick");  // the title of the error box
  dpc::installSelectionWindow();                // what "Select Device..." shows
  return RunMainWindow();
}

int RunMainWindow() {
  // Before the window, so that a signal during the start-up push closes it afterwards.
  app::SignalClose signalClose;
  bool refused = false;
  RunGuarded([&signalClose, &refused] {
    std::unique_ptr<TForm3> form;
    try {
      form = std::make_unique<TForm3>();
    } catch (const Exception& e) {
      // A start refused is no success: whoever started the panel learns why, and the
      // box tells the operator.
      signalClose.detach();
      refused = true;
      std::fprintf(stderr, "tarnwick: %s\n", e.what());
      throw;
    } catch (...) {
      signalClose.detach();
      refused = true;
      throw;
    }
    Form3 = form.get();
    signalClose.attach(form.get());
    // After the start-up push, so a script never meets a half-pushed panel.
    if (const std::string problem = form->OpenControlSocket(); !problem.empty())
      std::fprintf(stderr, "tarnwick: no control socket: %s\n", problem.c_str());
    form->show();
    Application::exec();
    Form3 = nullptr;
  });
  Form3 = nullptr;
  return refused ? 1 : signalClose.exitStatus();
}

}  // namespace tarnwick
