#pragma once
// The idle check's read of register 30, on a thread of its own: a silent board keeps
// the read waiting up to its deadline, and the window must not wait with it. The
// device library serialises its calls, so an operator's access waits at most for the
// one probe in flight. Results come back to the window by a queued signal.
#include <QObject>
#include <QString>
#include <QThread>
#include <cstdint>

namespace tarnwick::app {

class LinkProbe : public QObject {
  Q_OBJECT

 public:
  LinkProbe();
  ~LinkProbe() override;

  // Starts one read of register 30 of the device unless one is in flight.
  void start(const QString& deviceName);
  bool busy() const { return busy_; }

 signals:
  void finished(const QString& deviceName, bool answered, int value, const QString& reason);

 private:
  class Worker;
  QThread thread_;
  Worker* worker_ = nullptr;
  bool busy_ = false;
};

}  // namespace tarnwick::app
