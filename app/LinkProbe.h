#pragma once
// The idle check's read of register 30, on a thread of its own: a silent board keeps
// the read waiting up to its deadline, and the window must not wait with it. The
// device library serialises its calls, so an operator's access waits at most for the
// one probe in flight. The thread is started by the first request (a simulated board
// never makes one) and sleeps in a wait that only a request or the end wakes. Results
// come back to the window's thread as a queued call.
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

  // Starts one read of register 30 of the device unless one is in flight.
  void start(const QString& deviceName);
  bool busy() const { return busy_; }
  // Whether the thread has been started: by the first request.
  bool started() const { return thread_.joinable(); }

 signals:
  void finished(const QString& deviceName, bool answered, int value, const QString& reason);

 private:
  void serve();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<QString> request_;  // under mutex_
  bool ending_ = false;             // under mutex_
  bool busy_ = false;               // the window's thread only
};

}  // namespace tarnwick::app
