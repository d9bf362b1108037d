#pragma once
// The application object: shows any exception that escapes a handler in the standard
// error box and keeps the loop going, and holds the hint hide pause.
#include <QApplication>
#include <functional>

#include "platform/vcl/core/exception.h"

namespace tarnwick {

// The class library's hint hide pause until the program sets its own.
inline constexpr int kDefaultHintHidePause = 2500;

class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);

  // A last line of defence only: the frames between here and the thrower belong to Qt,
  // which is built without exception support, so handlers should run under RunGuarded.
  bool notify(QObject* receiver, QEvent* event) override;

  int HintHidePause() const { return hintHidePause_; }
  void SetHintHidePause(int ms) { hintHidePause_ = ms; }

 private:
  int hintHidePause_ = kDefaultHintHidePause;
};

// The standard error box: a critical message box carrying the exception's message,
// modal, over the active window if there is one. Returns when the operator closed it.
void ShowException(const Exception& e);

// Runs fn; an Exception is shown, any other thrown object is shown as an Exception
// with the empty message. Nothing escapes, so no exception crosses Qt's frames.
void RunGuarded(const std::function<void()>& fn) noexcept;

// The hint hide pause in force: the Application's, or the default under another QApplication.
int CurrentHintHidePause();

}  // namespace tarnwick
