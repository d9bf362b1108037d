#pragma once
// Modal message boxes in tests: a box's exec() blocks the code under test, so a watcher
// armed beforehand notices the box from inside its own loop, records it and closes it.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::testing {

struct SeenMessageBox {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
  QWidget* parent = nullptr;  // for comparison only; may have gone since
  QString defaultButton;      // the text of the button Return presses ('&' left out)
};

// From construction on, every QMessageBox that shows is recorded and closed: with the
// button `answer` if the box has it, else with its escape button.
class MessageBoxWatcher {
 public:
  explicit MessageBoxWatcher(QMessageBox::StandardButton answer = QMessageBox::NoButton)
      : answer_(answer), timer_(std::make_unique<QTimer>()) {
    timer_->setInterval(5);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { poll(); });
    timer_->start();
  }
  MessageBoxWatcher(const MessageBoxWatcher&) = delete;
  MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

  const std::vector<SeenMessageBox>& seen() const { return seen_; }

  // The next box is answered by a mouse click on its button with this text ('&' left
  // out), as the operator answers it; one text for each box, in turn.
  void clickNext(const QString& buttonText) { clicks_.push_back(buttonText); }

  // Processes events until `count` boxes have been seen or timeoutMs has passed.
  bool waitFor(std::size_t count = 1, int timeoutMs = 5000) {
    return QTest::qWaitFor([&] { return seen_.size() >= count; }, timeoutMs);
  }

 private:
  void poll() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible() || handled(box)) continue;
      handled_.emplace_back(box);
      QPushButton* byDefault = box->defaultButton();
      seen_.push_back({box->icon(), box->windowTitle(), box->text(), box->parentWidget(),
                       byDefault ? QString(byDefault->text()).remove('&') : QString()});
      close(box);
    }
  }

  bool handled(QMessageBox* box) const {
    for (const QPointer<QMessageBox>& h : handled_)
      if (h == box) return true;
    return false;
  }

  void close(QMessageBox* box) {
    if (!clicks_.empty()) {
      const QString text = clicks_.front();
      clicks_.erase(clicks_.begin());
      for (QAbstractButton* b : box->buttons()) {
        if (QString(b->text()).remove('&') != text) continue;
        QTest::mouseClick(b, Qt::LeftButton);
        return;
      }
    }
    QAbstractButton* button = answer_ != QMessageBox::NoButton ? box->button(answer_) : nullptr;
    if (!button) button = box->escapeButton();
    if (button)
      button->click();
    else
      box->reject();
  }

  QMessageBox::StandardButton answer_;
  std::unique_ptr<QTimer> timer_;
  std::vector<SeenMessageBox> seen_;
  std::vector<QPointer<QMessageBox>> handled_;
  std::vector<QString> clicks_;
};

// Runs trigger with a watcher armed and returns the first box it made show, also one
// that shows within timeoutMs after trigger returned; nullopt if none did.
inline std::optional<SeenMessageBox> NextMessageBox(
    const std::function<void()>& trigger, int timeoutMs = 5000,
    QMessageBox::StandardButton answer = QMessageBox::NoButton) {
  MessageBoxWatcher watcher(answer);
  trigger();
  if (!watcher.waitFor(1, timeoutMs)) return std::nullopt;
  return watcher.seen().front();
}

// Waits for the next box to show, e.g. from an event already posted, and closes it.
inline std::optional<SeenMessageBox> WaitForMessageBox(
    int timeoutMs = 5000, QMessageBox::StandardButton answer = QMessageBox::NoButton) {
  return NextMessageBox([] {}, timeoutMs, answer);
}

// True if no box shows while trigger runs and for settleMs after (closing any that do).
inline bool NoMessageBox(const std::function<void()>& trigger, int settleMs = 50) {
  MessageBoxWatcher watcher;
  trigger();
  QTest::qWait(settleMs);
  return watcher.seen().empty();
}

}  // namespace tarnwick::testing
