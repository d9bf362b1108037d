#include "app/Entry.h"

#include <memory>

#include "app/TarnwickMain.h"
#include "platform/vcl/application.h"

namespace tarnwick {

int RunTarnwick(int argc, char** argv) {
  Application app(argc, argv);
  Application::setApplicationName("Tarnwick");  // the title of the error box
  RunGuarded([] {
    auto form = std::make_unique<TForm3>();
    Form3 = form.get();
    form->show();
    Application::exec();
    Form3 = nullptr;
  });
  Form3 = nullptr;
  return 0;
}

}  // namespace tarnwick
