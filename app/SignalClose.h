#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, kill) close the main window the way a
// close command does, so the settings are saved. The handler only writes to a pipe;
// the close runs from whichever event loop runs next, a modal box's included.
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;
class QWidget;

namespace tarnwick::app {

class SignalClose {
 public:
  // Installs the handlers; the previous actions come back when this goes.
  SignalClose();
  ~SignalClose();
  SignalClose(const SignalClose&) = delete;
  SignalClose& operator=(const SignalClose&) = delete;

  // The window a signal closes. A signal that came before it existed (during the
  // start-up push) closes it as soon as a loop runs.
  void attach(QWidget* window);
  // No window is coming (its construction failed): a signal ends the loops at once.
  void detach();

  // What the entry returns: 0, or non-zero once a close on a signal could not save.
  int exitStatus() const { return exitStatus_; }

 private:
  friend bool ClosingOnSignal();
  friend void FailSignalClose(const QString& reason);
  friend void RunSignalGuarded(const std::function<void()>& fn) noexcept;

  void onSignal();
  void closeWindow();

  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  QPointer<QWidget> window_;
  bool detached_ = false;
  bool pending_ = false;
  bool closing_ = false;
  bool closeRan_ = false;  // the window's close handler ran for this signal
  int exitStatus_ = 0;
};

// True while a close runs on a signal: there may be no operator left to answer a box.
bool ClosingOnSignal();

// A close on a signal that could not save: the reason goes to standard error and every
// loop ends, so the process ends with a non-zero status.
void FailSignalClose(const QString& reason);

// RunGuarded for a close on a signal: what fn throws goes to FailSignalClose, not to a
// box.
void RunSignalGuarded(const std::function<void()>& fn) noexcept;

}  // namespace tarnwick::app
