#include "app/Entry.h"

#include <memory>

#include "app/SignalClose.h"
#include "app/TarnwickMain.h"
#include "platform/vcl/application.h"

namespace tarnwick {

int RunTarnwick(int argc, char** argv) {
  Application app(argc, argv);
  Application::setApplicationName("Tarnwick");  // the title of the error box
  return RunMainWindow();
}

int RunMainWindow() {
  // Before the window, so that a signal during the start-up push closes it afterwards.
  app::SignalClose signalClose;
  RunGuarded([&signalClose] {
    std::unique_ptr<TForm3> form;
    try {
      form = std::make_unique<TForm3>();
    } catch (...) {
      signalClose.detach();
      throw;
    }
    Form3 = form.get();
    signalClose.attach(form.get());
    form->show();
    Application::exec();
    Form3 = nullptr;
  });
  Form3 = nullptr;
  return signalClose.exitStatus();
}

}  // namespace tarnwick
