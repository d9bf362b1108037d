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

PanelRequest readPanelCommandLine(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") return PanelRequest::Help;
    if (arg == "--version") return PanelRequest::Version;
  }
  return PanelRequest::Run;
}

std::string panelHelpText() {
  return R"(Usage: tarnwick [--help | --version]

The front panel of the Tarnwick laser lock controller. It loads default.cfg from the
directory it is started in, sends every setting to the device table's default board
(or the board last chosen in that directory) before its window shows, and saves
default.cfg there whenever it closes: by the window, File > Exit, or SIGTERM, SIGINT
or SIGHUP. One panel runs per directory, and one panel of a user per tcp or udp board:
a panel whose board another holds starts with no board in use.
Any other argument is ignored, the toolkit's own options among them.

  --help     show this text and exit
  --version  show the version and exit

Files:
  ./default.cfg                       the settings, 107 bytes
  $XDG_CONFIG_HOME/tarnwick/devices.ini
                                      the device table (~/.config/tarnwick/ without
                                      XDG_CONFIG_HOME)
  RUNDIR/tarnwick-DEV-INODE.lock     the lock of one start-up directory, in
                                      $XDG_RUNTIME_DIR, else /run/user/UID, else
                                      /tmp/tarnwick-UID: the first that is the
                                      user's alone (mode 0700)
  RUNDIR/tarnwick-DEV-INODE.sock     the control socket, beside the lock, for
                                      tarnwick-ctl
  tarnwick-board-KEY.lock            the lock of the tcp or udp board in use, beside
                                      the directory's lock
  $XDG_STATE_HOME/tarnwick/boards.ini
                                      the board each start-up directory uses
                                      (~/.local/state/tarnwick/ without
                                      XDG_STATE_HOME)

Exit status: 0; 1 when the panel could not start (another panel runs in the
directory) or a close on a signal could not save default.cfg.
See tarnwick(1).
)";
}

int RunTarnwick(int argc, char** argv) {
  // Past a file-size limit a write then fails with EFBIG and is reported like any
  // other failed save, instead of the signal killing the panel with the edit.
  std::signal(SIGXFSZ, SIG_IGN);
  const PanelRequest request = readPanelCommandLine(argc, argv);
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
  dpc::installSelectionWindow();                 // what "Select Device..." shows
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
