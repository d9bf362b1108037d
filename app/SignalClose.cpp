#include "app/SignalClose.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>

#include "platform/vcl/core/exception.h"

namespace tarnwick::app {
namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// Read by the handler, so written only while no handler is installed.
volatile int writeEnd = -1;
std::array<struct sigaction, kSignals.size()> previous{};
// An ignored signal stays ignored (nohup means it).
std::array<bool, kSignals.size()> installed{};
SignalClose* active = nullptr;

// Async-signal-safe only: from here on the defaults are back, so a second signal ends
// the process even while the save blocks the loop.
extern "C" void onSignalRaised(int signo) {
  const int savedErrno = errno;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    if (installed[i]) ::sigaction(kSignals[i], &fallback, nullptr);
  const auto byte = static_cast<unsigned char>(signo);
  if (::write(writeEnd, &byte, 1) < 0) {
    // A full pipe already holds a wake-up.
  }
  errno = savedErrno;
}

}  // namespace

SignalClose::SignalClose() {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;  // then signals act as before
  active = this;
  writeEnd = pipe_[1];
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { onSignal(); });
  struct sigaction action {};
  action.sa_handler = onSignalRaised;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], nullptr, &previous[i]);
    installed[i] = previous[i].sa_handler != SIG_IGN;
  }
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    if (installed[i]) ::sigaction(kSignals[i], &action, nullptr);
}

SignalClose::~SignalClose() {
  if (pipe_[0] < 0) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
    installed[i] = false;
  }
  writeEnd = -1;
  notifier_.reset();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
  if (active == this) active = nullptr;
}

void SignalClose::attach(QWidget* window) {
  window_ = window;
  if (pending_) {
    pending_ = false;
    QTimer::singleShot(0, window, [this] { closeWindow(); });
  }
}

void SignalClose::detach() {
  window_ = nullptr;
  detached_ = true;
  if (pending_) QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
}

void SignalClose::onSignal() {
  unsigned char drain[16];
  while (::read(pipe_[0], drain, sizeof drain) > 0) {
  }
  if (closing_) return;
  if (window_)
    closeWindow();
  else if (detached_)
    QCoreApplication::exit(0);
  else
    pending_ = true;  // the window is still being built
}

// The close of a close command; then every loop ends, a modal box's included, since
// the process is to end either way.
void SignalClose::closeWindow() {
  if (!window_ || closing_) return;
  closing_ = true;
  closeRan_ = false;
  window_->close();
  if (!closeRan_ && window_) {
    // Qt skips a close while one is under way (its failed save's box is up, and this
    // runs in that box's loop); the window's close handler still has to run.
    QCloseEvent event;
    QCoreApplication::sendEvent(window_, &event);
  }
  closing_ = false;
  QCoreApplication::exit(exitStatus_);
}

bool ClosingOnSignal() { return active && active->closing_; }

void FailSignalClose(const QString& reason) {
  std::fprintf(stderr, "Tarnwick: the settings were not saved: %s\n",
               reason.toLocal8Bit().constData());
  std::fflush(stderr);
  if (active) active->exitStatus_ = 1;
}

void RunSignalGuarded(const std::function<void()>& fn) noexcept {
  if (active) active->closeRan_ = true;
  try {
    if (fn) fn();
  } catch (const Exception& e) {
    FailSignalClose(e.Message());
  } catch (const std::exception& e) {
    FailSignalClose(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    FailSignalClose(QString());
  }
}

}  // namespace tarnwick::app
