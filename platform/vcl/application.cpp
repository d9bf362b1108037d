/*
 * Shows exceptions thrown by handlers in a modal error box: RunGuarded stops them at the handler,
 * notify catches what still reaches event dispatch, and both report through ShowException.
 */
#include "platform/vcl/application.h"

#include <QMessageBox>

namespace tarnwick {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const Exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(Exception(QString()));
  }
  // Reached only after an exception was shown; the event then counts as unhandled.
  return false;
}

void ShowException(const Exception& e) {
  QWidget* parent = QApplication::activeModalWidget();
  if (!parent) parent = QApplication::activeWindow();
  QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), e.Message(),
                  QMessageBox::Ok, parent);
  box.exec();
}

void RunGuarded(const std::function<void()>& fn) noexcept {
  try {
    if (fn) fn();
  } catch (const Exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(Exception(QString()));
  }
}

int CurrentHintHidePause() {
  // The cast gives null without an application object too, so the default covers that case as
  // well.
  if (const auto* app = qobject_cast<const Application*>(QCoreApplication::instance()))
    return app->HintHidePause();
  return kDefaultHintHidePause;
}

}  // namespace tarnwick
