#include "platform/vcl/form.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "platform/vcl/application.h"

namespace tarnwick {

// Watches the whole application, so that controls added after construction (setupUi in
// a derived constructor, pages added later) are covered too. A separate object keeps a
// derived window's own eventFilter from standing in the way.
class Form::HintFilter : public QObject {
 public:
  explicit HintFilter(Form* form) : QObject(form), form_(form) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
    return form_->hintEvent(static_cast<QWidget*>(watched), event);
  }

 private:
  Form* form_;
};

Form::Form(QWidget* parent) : QMainWindow(parent), hintFilter_(new HintFilter(this)) {
  qApp->installEventFilter(hintFilter_);
}

Form::~Form() {
  tearingDown_ = true;
  qApp->removeEventFilter(hintFilter_);
}

// A close that the window accepted goes ahead: from here on, hiding and destroying the
// window move the focus without committing anything.
bool Form::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  if (event->type() == QEvent::Close && event->isAccepted()) tearingDown_ = true;
  return handled;
}

void Form::SetShowHint(bool on) {
  showHint_ = on;
  if (!on) QToolTip::hideText();
}

void Form::SetHintNote(QWidget* control, std::function<QString()> note) {
  std::erase_if(hintNotes_,
                [control](const HintNote& n) { return !n.control || n.control == control; });
  if (note) hintNotes_.push_back({control, std::move(note)});
}

void Form::SetHintLine(QWidget* control, const QString& line) {
  std::erase_if(hintLines_,
                [control](const HintLine& l) { return !l.control || l.control == control; });
  if (!line.isEmpty()) hintLines_.push_back({control, line});
}

QString Form::hintNote(const QWidget* control) const {
  for (const HintNote& n : hintNotes_)
    if (n.control == control) return n.note();
  return {};
}

// To the right of the control, centred on it; below it where the window is too narrow.
// The label stays inside the window either way.
void Form::ShowNote(QWidget* beside, const QString& text, int durationMs) {
  if (!note_) {
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("noteLabel"));
    note_->setAutoFillBackground(true);
    note_->setBackgroundRole(QPalette::ToolTipBase);
    note_->setForegroundRole(QPalette::ToolTipText);
    note_->setMargin(2);
    note_->setFocusPolicy(Qt::NoFocus);
    note_->setAttribute(Qt::WA_TransparentForMouseEvents);
    noteTimer_ = new QTimer(this);
    noteTimer_->setSingleShot(true);
    connect(noteTimer_, &QTimer::timeout, note_, &QWidget::hide);
  }
  note_->setText(text);
  note_->adjustSize();
  const QRect control(beside->mapTo(this, QPoint(0, 0)), beside->size());
  QPoint at(control.right() + 4, control.center().y() - note_->height() / 2);
  if (at.x() + note_->width() > width()) at = QPoint(control.left(), control.bottom() + 2);
  at.setX(std::clamp(at.x(), 0, std::max(0, width() - note_->width())));
  at.setY(std::clamp(at.y(), 0, std::max(0, height() - note_->height())));
  note_->move(at);
  note_->raise();
  note_->show();
  noteTimer_->start(durationMs);
}

bool Form::hintEvent(QWidget* watched, QEvent* event) {
  if (watched->window() != this) return false;
  const QString note = hintNote(watched);
  if (!showHint_ && note.isEmpty()) return true;  // swallowed: no tip of this window shows
  QString hint;
  for (QWidget* w = watched; showHint_ && w && hint.isEmpty();
       w = w->isWindow() ? nullptr : w->parentWidget())
    hint = w->toolTip();
  if (showHint_ && !hint.isEmpty())
    for (const HintLine& l : hintLines_)
      if (l.control == watched) hint += QLatin1Char('\n') + l.line;
  if (!note.isEmpty()) hint = hint.isEmpty() ? note : hint + QLatin1Char('\n') + note;
  if (hint.isEmpty()) {
    QToolTip::hideText();
  } else {
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), hint, watched, QRect(), CurrentHintHidePause());
  }
  return true;
}

}  // namespace tarnwick
