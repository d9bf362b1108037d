#include "app/LinkIndicator.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QIconEngine>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QResizeEvent>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/IdleSchedule.h"
#include "app/LinkProbe.h"
#include "control/Readback.h"
#include "platform/dpc/serialbackend.h"
#include "platform/vcl/application.h"
#include "platform/win/clock.h"

namespace tarnwick::app {

namespace {

constexpr const char* kLinkIndicatorHint =
    "The board in use, and whether it hears the panel. Click for Reset and send all settings, "
    "Select Device... and Test link.";

// The baud of a serial: uri; none for any other.
std::optional<long> SerialBaud(const std::string& uri) {
  dpc::SerialUri parsed;
  if (!uri.starts_with("serial:") || !dpc::parseSerialUri(uri, parsed)) return std::nullopt;
  return parsed.baud;
}

}  // namespace

// A flat button in the menu bar's corner: it takes no focus, and is no taller than the
// menu bar's items, so the window's designed geometry stays as it is.
LinkIndicator::LinkIndicator(QObject* parent, QMenuBar* bar, device::BoardLink& board,
                             const ControllerSettings& settings)
    : QObject(parent), board_(board), settings_(settings), bar_(bar) {
  const int barHeight = bar->sizeHint().height();
  button_ = new QToolButton(bar);
  button_->setObjectName(QStringLiteral("LinkIndicator"));
  button_->setFocusPolicy(Qt::NoFocus);
  button_->setAutoRaise(true);
  button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button_->setPopupMode(QToolButton::InstantPopup);
  button_->setIconSize(QSize(10, 10));
  button_->setStyleSheet(
      QStringLiteral("QToolButton { border: none; padding: 0px 4px; margin: 0px; }"
                     "QToolButton::menu-indicator { image: none; width: 0px; }"));
  button_->setMaximumHeight(barHeight);
  // The hint says what it is; what it knows of the link the window adds as its note.
  button_->setToolTip(QString::fromUtf8(kLinkIndicatorHint));
  auto* menu = new QMenu(button_);
  resetAndSendAll_ = menu->addAction(QStringLiteral("Reset and send all settings"));
  selectDevice_ = menu->addAction(QStringLiteral("Select Device..."));
  testLink_ = menu->addAction(QStringLiteral("Test link"));
  button_->setMenu(menu);
  bar->setCornerWidget(button_, Qt::TopRightCorner);
  bar->installEventFilter(this);

  probe_ = new LinkProbe;
  probe_->setParent(this);
  connect(
      probe_, &LinkProbe::finished, this,
      [this](const QString& deviceName, quint64 number, bool answered, const QByteArray& addresses,
             const QByteArray& values, const QString& reason) {
        RunGuarded([&] { probeFinished(deviceName, number, answered, addresses, values, reason); });
      });
  // The tick only compares the clock in force with the last access, so tests can move
  // the clock and call it; it never waits itself. Precise, so that it never fires before
  // the check is due and has to be armed again.
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, [this] { RunGuarded([this] { tick(); }); });
}

void LinkIndicator::show() {
  const device::LinkView v = board_.tracker.view();
  const QString text = QString::fromStdString(v.text);
  if (text != button_->text() || button_->icon().isNull()) {
    button_->setIcon(LinkMark(v.state));
    button_->setText(text);
    // The menu bar lays out its corner only when it is resized: a new text gets its room.
    // Before its first show there is no need: a widget is resized just before it is shown.
    if (barShown_) {
      QResizeEvent resize(bar_->size(), bar_->size());
      QCoreApplication::sendEvent(bar_, &resize);
    }
  }
  if (const auto line = board_.tracker.takeStateLine()) {
    std::fprintf(stderr, "%s\n", line->c_str());
    std::fflush(stderr);
  }
  arm();
}

bool LinkIndicator::eventFilter(QObject* watched, QEvent* event) {
  if (watched == bar_ && event->type() == QEvent::Show) barShown_ = true;
  return false;
}

bool LinkIndicator::probeInFlight() const { return probe_->busy(); }

// Simulated boards and ones no access can use need no check; nor is one made while a
// modal window is open, where the operator is busy and the board must see nothing new,
// nor while one is in flight: its result arms the next.
bool LinkIndicator::wanted() const {
  const device::LinkTracker& tracker = board_.tracker;
  if (tracker.state() == device::LinkState::Simulated || tracker.simulated() || !board_.inUse())
    return false;
  if (!tracker.usable()) return false;
  return !probeInFlight() && !QApplication::activeModalWidget();
}

void LinkIndicator::tick() {
  if (!wanted()) return;
  const std::chrono::nanoseconds now = currentClock().now();
  if (now - std::max(board_.lastAccess(), lastProbe_) < kIdleCheckInterval) {
    arm();  // an access since the timer was armed moved the check on
    return;
  }
  lastProbe_ = now;
  // With verify=all, the data registers the panel wrote too, unless the board was found
  // not to read them back; on a slow serial line a share of them in turn.
  const std::string& uri = board_.tracker.uri();
  const bool all = dpc::verifyOf(uri) == dpc::Verify::All && !board_.tracker.notReadingBack();
  const std::vector<std::uint8_t> written =
      all ? control::WrittenDataRegisters(board_.image()) : std::vector<std::uint8_t>{};
  const std::size_t perCheck = control::DataRegistersPerCheck(SerialBaud(uri), kIdleCheckInterval);
  probeStartsRound_ = checkCursor_ == 0;
  if (probeStartsRound_) roundAlike_ = true;
  const std::vector<std::uint8_t> addresses = control::NextCheck(written, perCheck, checkCursor_);
  probeEndsRound_ = all && checkCursor_ == 0;
  timer_->stop();  // its result arms the next
  probe_->start(QString::fromUtf8(settings_.DeviceName),
                QByteArray(reinterpret_cast<const char*>(addresses.data()),
                           static_cast<qsizetype>(addresses.size())),
                board_.beginIdleRead());
}

void LinkIndicator::arm() {
  if (!wanted()) {
    timer_->stop();
    return;
  }
  timer_->start(
      IdleCheckDelay(currentClock().now(), board_.lastAccess(), lastProbe_, kIdleCheckInterval));
}

void LinkIndicator::pause() { timer_->stop(); }

int LinkIndicator::dueInMs() const { return timer_->isActive() ? timer_->remainingTime() : -1; }

void LinkIndicator::probeFinished(const QString& deviceName, quint64 number, bool answered,
                                  const QByteArray& addresses, const QByteArray& values,
                                  const QString& reason) {
  if (deviceName.toStdString() != settings_.DeviceName) return;  // another board now
  const auto bytes = [](const QByteArray& a) {
    return std::span(reinterpret_cast<const std::uint8_t*>(a.constData()),
                     static_cast<std::size_t>(a.size()));
  };
  // A round's turns prove the board only if all of them read it over one link: one made
  // anew since the round began may reach a board restarted since its first turns.
  board_.checkRenewal();
  if (probeStartsRound_) roundLink_ = board_.linksRemadeSeen();
  const bool oneLink = roundLink_ == board_.linksRemadeSeen();
  const bool alike =
      board_.idleRead(number, answered, bytes(addresses), bytes(values), reason.toStdString(),
                      probeEndsRound_ && roundAlike_ && oneLink);
  roundAlike_ = roundAlike_ && alike;
  if (!oneLink) checkCursor_ = 0;  // the next turn begins a round on this link
  emit checked();
}

}  // namespace tarnwick::app

namespace {

// A shape of its own for each state, so that the mark reads without colour too. Drawn
// when the button paints, at the size it is drawn, not before the window is shown.
class LinkMarkEngine final : public QIconEngine {
 public:
  explicit LinkMarkEngine(tarnwick::device::LinkState state) : state_(state) {}
  QIconEngine* clone() const override { return new LinkMarkEngine(state_); }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    painter->save();
    // Laid out on a 10-unit square, the size the indicator shows it at.
    painter->translate(rect.topLeft());
    painter->scale(rect.width() / 10.0, rect.height() / 10.0);
    Draw(*painter);
    painter->restore();
  }

 private:
  void Draw(QPainter& painter) const {
    using tarnwick::device::MarkShape;
    const tarnwick::device::LinkStateRow& row = tarnwick::device::linkStateRow(state_);
    const QColor colour(QRgb(row.colour));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    QPainterPath path;
    switch (row.shape) {
      case MarkShape::Disc:
        path.addEllipse(QRectF(0.5, 0.5, 9, 9));
        break;
      case MarkShape::Square:
        path.addRect(QRectF(1, 1, 8, 8));
        break;
      case MarkShape::Triangle:
        path.moveTo(5, 0.5);
        path.lineTo(9.5, 9.5);
        path.lineTo(0.5, 9.5);
        path.closeSubpath();
        break;
      case MarkShape::Diamond:
        path.moveTo(5, 0.5);
        path.lineTo(9.5, 5);
        path.lineTo(5, 9.5);
        path.lineTo(0.5, 5);
        path.closeSubpath();
        break;
      case MarkShape::Ring:  // outlined: only the ring's line is drawn
        painter.setPen(QPen(colour, 1.5));
        painter.setBrush(Qt::NoBrush);
        path.addEllipse(QRectF(1.5, 1.5, 7, 7));
        break;
      case MarkShape::NoEntry:  // a disc crossed by a bar, as a no-entry sign
        path.addEllipse(QRectF(0.5, 0.5, 9, 9));
        path.addRect(QRectF(2, 4, 6, 2));
        path.setFillRule(Qt::OddEvenFill);
        break;
      case MarkShape::Cross:  // two strokes, nothing filled
        painter.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        path.moveTo(1.5, 1.5);
        path.lineTo(8.5, 8.5);
        path.moveTo(8.5, 1.5);
        path.lineTo(1.5, 8.5);
        break;
    }
    painter.drawPath(path);
  }

  tarnwick::device::LinkState state_;
};

}  // namespace

QIcon LinkMark(tarnwick::device::LinkState state) { return QIcon(new LinkMarkEngine(state)); }
