#include "app/LinkProbe.h"

#include "device/DeviceAccess.h"
#include "device/map/RegisterMap.h"

namespace tarnwick::app {

class LinkProbe::Worker : public QObject {
  Q_OBJECT

 public:
  void probe(const QString& deviceName) {
    const QByteArray name = deviceName.toUtf8();
    std::uint8_t value = 0;
    const bool ok = device::ReadRegister(name.constData(), regs::ControlRegisterB, value);
    const QString reason =
        ok ? QString() : QString::fromStdString(device::FailureReason(name.constData()));
    emit done(deviceName, ok, value, reason);
  }

 signals:
  void done(const QString& deviceName, bool answered, int value, const QString& reason);
};

LinkProbe::LinkProbe() : worker_(new Worker) {
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  connect(worker_, &Worker::done, this,
          [this](const QString& name, bool answered, int value, const QString& reason) {
            busy_ = false;
            emit finished(name, answered, value, reason);
          });
  thread_.start();
}

LinkProbe::~LinkProbe() {
  thread_.quit();
  thread_.wait();
}

void LinkProbe::start(const QString& deviceName) {
  if (busy_) return;
  busy_ = true;
  QMetaObject::invokeMethod(worker_, [w = worker_, deviceName] { w->probe(deviceName); });
}

}  // namespace tarnwick::app

#include "LinkProbe.moc"
