#pragma once
// The idle check's read, on a thread of its own: a silent board keeps the read waiting
// up to its deadline, and the window must not wait with it. The device library
// serialises its calls, so an operator's access can wait for the one read in flight, at
// most its 1 s deadline. The thread is started by the first request (a simulated board
// never makes one) and sleeps in a wait that only a request or the end wakes. Results
// come back to the window's thread as a queued call, with the number the read was
// given, so that a result older than an access can be dropped.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick::app {

class LinkProbe : public QObject {
  Q_OBJECT

 public:
  LinkProbe() = default;
  ~LinkProbe() override;
  LinkProbe(const LinkProbe&) = delete;
  LinkProbe& operator=(const LinkProbe&) = delete;

  // Starts one batch read of the addresses (ascending) of the device unless one is in
  // flight.
  void start(const QString& deviceName, const QByteArray& addresses, quint64 number);
  bool busy() const { return busy_; }
  // Whether the thread has been started: by the first request.
  bool started() const { return thread_.joinable(); }

 signals:
  // values: one byte per address read, empty when the read failed.
  void finished(const QString& deviceName, quint64 number, bool answered,
                const QByteArray& addresses, const QByteArray& values, const QString& reason);

 private:
  struct Request {
    QString deviceName;
    QByteArray addresses;
    quint64 number = 0;
  };
  void serve();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Request> request_;  // under mutex_
  bool ending_ = false;             // under mutex_
  bool busy_ = false;               // the window's thread only
};

}  // namespace tarnwick::app
