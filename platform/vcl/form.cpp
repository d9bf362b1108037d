#include "platform/vcl/form.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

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

bool Form::hintEvent(QWidget* watched, QEvent* event) {
  if (watched->window() != this) return false;
  if (!showHint_) return true;  // swallowed: nothing of this window shows a tip
  QString hint;
  for (QWidget* w = watched; w && hint.isEmpty(); w = w->isWindow() ? nullptr : w->parentWidget())
    hint = w->toolTip();
  if (hint.isEmpty()) {
    QToolTip::hideText();
  } else {
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), hint, watched, QRect(), CurrentHintHidePause());
  }
  return true;
}

}  // namespace tarnwick
