/*
 * Runs register reads one at a time on a worker thread. start() leaves a request under the mutex
 * and wakes serve(), which takes it out and reads with the mutex released. busy_ stays set until
 * the queued result is delivered, so requests never pile up.
 */
#include "app/LinkProbe.h"

#include <cstdint>
#include <span>
#include <utility>

#include "device/DeviceAccess.h"

namespace tarnwick::app {

LinkProbe::~LinkProbe() {
  if (!thread_.joinable()) return;
  {
    // Set under the mutex, or serve() could miss the wake between testing its condition and
    // sleeping, and the join would hang.
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();  // a result it posted meanwhile goes with this object
}

void LinkProbe::start(const QString& deviceName, const QByteArray& addresses, quint64 number) {
  // A request made meanwhile is dropped and gets no finished().
  if (busy_) return;
  busy_ = true;
  {
    const std::lock_guard lock(mutex_);
    request_ = Request{deviceName, addresses, number};
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
  wake_.notify_one();
}

void LinkProbe::serve() {
  for (;;) {
    Request r;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || request_.has_value(); });
      if (ending_) return;
      r = *std::exchange(request_, std::nullopt);
    }
    const QByteArray name = r.deviceName.toUtf8();
    QByteArray values(r.addresses.size(), '\0');
    const auto* from = reinterpret_cast<const std::uint8_t*>(r.addresses.constData());
    auto* into = reinterpret_cast<std::uint8_t*>(values.data());
    const auto n = static_cast<std::size_t>(r.addresses.size());
    const bool ok = device::ReadRegisters(name.constData(), std::span(from, n), std::span(into, n));
    const QString reason =
        ok ? QString() : QString::fromStdString(device::FailureReason(name.constData()));
    if (!ok) values.clear();
    QMetaObject::invokeMethod(
        this,
        [this, r, ok, values, reason] {
          // Cleared before the signal, so that a slot can start or arm the next check.
          busy_ = false;
          emit finished(r.deviceName, r.number, ok, r.addresses, values, reason);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace tarnwick::app
