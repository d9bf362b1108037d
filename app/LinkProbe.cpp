#include "app/LinkProbe.h"

#include <cstdint>
#include <utility>

#include "device/DeviceAccess.h"
#include "device/map/RegisterMap.h"

namespace tarnwick::app {

LinkProbe::~LinkProbe() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();  // a result it posted meanwhile goes with this object
}

void LinkProbe::start(const QString& deviceName) {
  if (busy_) return;
  busy_ = true;
  {
    const std::lock_guard lock(mutex_);
    request_ = deviceName;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
  wake_.notify_one();
}

void LinkProbe::serve() {
  for (;;) {
    QString deviceName;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || request_.has_value(); });
      if (ending_) return;
      deviceName = *std::exchange(request_, std::nullopt);
    }
    const QByteArray name = deviceName.toUtf8();
    std::uint8_t value = 0;
    const bool ok = device::ReadRegister(name.constData(), regs::ControlRegisterB, value);
    const QString reason =
        ok ? QString() : QString::fromStdString(device::FailureReason(name.constData()));
    QMetaObject::invokeMethod(
        this,
        [this, deviceName, ok, value, reason] {
          busy_ = false;
          emit finished(deviceName, ok, value, reason);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace tarnwick::app
