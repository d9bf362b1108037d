#include "app/LinkProbe.h"

#include <span>

#include "device/DeviceAccess.h"

namespace tarnwick::app {

class LinkProbe::Worker : public QObject {
  Q_OBJECT

 public:
  void probe(const QString& deviceName, const QByteArray& addresses, quint64 number) {
    const QByteArray name = deviceName.toUtf8();
    QByteArray values(addresses.size(), '\0');
    const auto* from = reinterpret_cast<const std::uint8_t*>(addresses.constData());
    auto* into = reinterpret_cast<std::uint8_t*>(values.data());
    const auto n = static_cast<std::size_t>(addresses.size());
    const bool ok = device::ReadRegisters(name.constData(), std::span(from, n), std::span(into, n));
    const QString reason =
        ok ? QString() : QString::fromStdString(device::FailureReason(name.constData()));
    emit done(deviceName, number, ok, addresses, ok ? values : QByteArray(), reason);
  }

 signals:
  void done(const QString& deviceName, quint64 number, bool answered, const QByteArray& addresses,
            const QByteArray& values, const QString& reason);
};

LinkProbe::LinkProbe() : worker_(new Worker) {
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  connect(worker_, &Worker::done, this,
          [this](const QString& name, quint64 number, bool answered, const QByteArray& addresses,
                 const QByteArray& values, const QString& reason) {
            busy_ = false;
            emit finished(name, number, answered, addresses, values, reason);
          });
  thread_.start();
}

LinkProbe::~LinkProbe() {
  thread_.quit();
  thread_.wait();
}

void LinkProbe::start(const QString& deviceName, const QByteArray& addresses, quint64 number) {
  if (busy_) return;
  busy_ = true;
  QMetaObject::invokeMethod(worker_, [w = worker_, deviceName, addresses, number] {
    w->probe(deviceName, addresses, number);
  });
}

}  // namespace tarnwick::app

#include "LinkProbe.moc"
