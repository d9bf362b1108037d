#pragma once
// The link indicator in the menu bar's corner, its menu, and the idle check: while no
// access has run for an interval, one batch read on the probe's thread of registers
// 29 and 30 and, with verify=all, of the data registers the panel wrote. It shows what
// the board link's tracker knows; the window runs the menu's items and tells the
// control socket's watchers.
#include <QIcon>
#include <QObject>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "control/ControllerSettings.h"
#include "device/BoardLink.h"
#include "device/LinkState.h"
#include "platform/dpc/library.h"

class QAction;
class QByteArray;
class QMenuBar;
class QString;
class QTimer;
class QToolButton;

namespace tarnwick::app {

class LinkProbe;

class LinkIndicator : public QObject {
  Q_OBJECT

 public:
  // The device library's, which its links' back-off grows to.
  static constexpr std::chrono::milliseconds kIdleCheckInterval = dpc::kIdleCheckInterval;

  // Made in the bar's corner, a child of parent; settings: whose DeviceName the check
  // reads, the one the board link uses.
  LinkIndicator(QObject* parent, QMenuBar* bar, device::BoardLink& board,
                const ControllerSettings& settings);

  QToolButton* button() const { return button_; }
  QAction* resetAndSendAll() const { return resetAndSendAll_; }
  QAction* selectDevice() const { return selectDevice_; }
  QAction* testLink() const { return testLink_; }

  // The tracker's state in the button and, once per change, on standard error; the next
  // check is due from it, as every access and every check's result comes here.
  void show();
  // Runs the check when it is due, else arms the timer for when it will be.
  void tick();
  // Arms the one single-shot timer for the next check's moment, or stops it where no
  // check is made (a simulated board, a modal window open, a check in flight).
  void arm();
  // A modal window blocks the window: no timer runs until it is armed again.
  void pause();
  // Milliseconds until the armed timer fires; -1 when none is armed.
  int dueInMs() const;
  bool probeInFlight() const;

 signals:
  // A check's result was applied to the board link: the window shows and tells it.
  void checked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool wanted() const;
  void probeFinished(const QString& deviceName, quint64 number, bool answered,
                     const QByteArray& addresses, const QByteArray& values, const QString& reason);

  device::BoardLink& board_;
  const ControllerSettings& settings_;
  QMenuBar* bar_;
  bool barShown_ = false;  // the bar had its first show, and the resize before it
  QToolButton* button_ = nullptr;
  QAction* resetAndSendAll_ = nullptr;
  QAction* selectDevice_ = nullptr;
  QAction* testLink_ = nullptr;
  QTimer* timer_ = nullptr;
  LinkProbe* probe_ = nullptr;
  std::chrono::nanoseconds lastProbe_{};
  // The check's turns on a slow serial line: where the next one starts, whether the
  // turns of this round found the board alike so far, and the link they read it over
  // (the count of links made anew at its first turn).
  std::size_t checkCursor_ = 0;
  bool roundAlike_ = true;
  bool probeStartsRound_ = false;
  bool probeEndsRound_ = false;
  std::uint64_t roundLink_ = 0;
};

}  // namespace tarnwick::app

// The indicator's mark of a state: its row's colour and shape.
QIcon LinkMark(tarnwick::device::LinkState state);
