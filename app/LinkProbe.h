#pragma once
// The idle check's read, on a thread of its own: a silent board keeps the read waiting
// up to its deadline, and the window must not wait with it. The device library
// serialises its calls, so an operator's access can wait for the one read in flight, at
// most its 1 s deadline. Results come back to the window by a queued signal, with the
// number the read was given, so that a result older than an access can be dropped.
#include <QByteArray>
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

  // Starts one batch read of the addresses (ascending) of the device unless one is in
  // flight.
  void start(const QString& deviceName, const QByteArray& addresses, quint64 number);
  bool busy() const { return busy_; }

 signals:
  // values: one byte per address read, empty when the read failed.
  void finished(const QString& deviceName, quint64 number, bool answered,
                const QByteArray& addresses, const QByteArray& values, const QString& reason);

 private:
  class Worker;
  QThread thread_;
  Worker* worker_ = nullptr;
  bool busy_ = false;
};

}  // namespace tarnwick::app
