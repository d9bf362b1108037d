#include "platform/vcl/edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QWindow>
#include <algorithm>

#include "platform/vcl/application.h"
#include "platform/vcl/form.h"

namespace tarnwick {

namespace {

// Reasons after which the edit gets the focus back as it was: nothing has moved
// within the window.
bool isTransient(Qt::FocusReason reason) {
  return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
         reason == Qt::MenuBarFocusReason;
}

// The Form an exit depends on. During ~QWidget the window no longer casts to Form,
// which is what keeps a dying window's edits quiet.
const Form* formOf(const QWidget* w) { return qobject_cast<const Form*>(w->window()); }

}  // namespace

std::uint16_t virtualKeyFor(int qtKey) {
  struct Code {
    int qt;
    std::uint16_t vk;
  };
  static constexpr Code kCodes[] = {
      {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},          {Qt::Key_Backtab, 9},
      {Qt::Key_Return, 13},   {Qt::Key_Enter, 13},       {Qt::Key_Shift, 16},
      {Qt::Key_Control, 17},  {Qt::Key_Alt, 18},         {Qt::Key_Escape, 27},
      {Qt::Key_Space, 32},    {Qt::Key_PageUp, 33},      {Qt::Key_PageDown, 34},
      {Qt::Key_End, 35},      {Qt::Key_Home, 36},        {Qt::Key_Left, kVkLeft},
      {Qt::Key_Up, kVkUp},    {Qt::Key_Right, kVkRight}, {Qt::Key_Down, kVkDown},
      {Qt::Key_Insert, 45},   {Qt::Key_Delete, 46}};
  // Letters and digits share their codes with Qt; F1 is 112.
  if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
    return static_cast<std::uint16_t>(qtKey);
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
    return static_cast<std::uint16_t>(112 + (qtKey - Qt::Key_F1));
  for (const Code& c : kCodes)
    if (c.qt == qtKey) return c.vk;
  return 0;
}

Edit::Edit(QWidget* parent) : QLineEdit(parent) {}

Edit::~Edit() { unwatchWindow(); }

bool Edit::live() const { return focus_ == Focus::Held; }

void Edit::SetText(const QString& text) {
  setModified(false);
  if (text == this->text()) return;
  setText(text);
  setCursorPosition(0);
  selStart_ = 0;
  selLength_ = 0;
}

int Edit::SelStart() const {
  if (live()) return hasSelectedText() ? selectionStart() : cursorPosition();
  return std::clamp(selStart_, 0, static_cast<int>(text().size()));
}

int Edit::SelLength() const {
  if (live()) return hasSelectedText() ? selectionEnd() - selectionStart() : 0;
  return std::clamp(selLength_, 0, static_cast<int>(text().size()) - SelStart());
}

void Edit::SetSelStart(int start) {
  start = std::clamp(start, 0, static_cast<int>(text().size()));
  selStart_ = start;
  selLength_ = 0;
  if (live()) setCursorPosition(start);
}

void Edit::SetSelLength(int length) {
  const int start = SelStart();
  length = std::clamp(length, 0, static_cast<int>(text().size()) - start);
  selStart_ = start;
  selLength_ = length;
  if (!live()) return;
  if (length > 0)
    setSelection(start, length);
  else
    setCursorPosition(start);
}

void Edit::keepSelection() {
  selStart_ = SelStart();
  selLength_ = SelLength();
}

void Edit::restoreSelection() {
  const int start = std::clamp(selStart_, 0, static_cast<int>(text().size()));
  const int length = std::clamp(selLength_, 0, static_cast<int>(text().size()) - start);
  if (length > 0)
    setSelection(start, length);
  else
    setCursorPosition(start);
}

void Edit::SetFocus() {
  // Qt reports focus moves in an inactive window only through its QWindow; make sure
  // there is one, so that a window not shown yet commits like a shown one.
  QWidget* win = window();
  if (formOf(this) && !win->windowHandle()) win->winId();
  setFocus(Qt::OtherFocusReason);  // does nothing for the focus widget it already is
  if (focus_ == Focus::None && win->focusWidget() == this && isVisibleTo(win)) {
    // The window is inactive: Qt only noted the edit as its focus child. Enter now as
    // the focus call would, and show it when the window comes back.
    if (autoSelect_) {
      selStart_ = 0;
      selLength_ = static_cast<int>(text().size());
    }
    goAway();
  }
}

void Edit::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  const bool returning = focus_ == Focus::Away && isTransient(reason);
  unwatchWindow();
  focus_ = Focus::Held;
  QLineEdit::focusInEvent(event);
  if (reason == Qt::MouseFocusReason) return;  // the click places the caret
  if (returning || !autoSelect_)
    restoreSelection();
  else
    selectAll();
}

void Edit::focusOutEvent(QFocusEvent* event) {
  if (focus_ == Focus::Held) keepSelection();  // before QLineEdit drops it
  QLineEdit::focusOutEvent(event);
  // A focus-out without a focus-in happens when a box opens inside a focus change.
  if (focus_ != Focus::Held) return;
  const Qt::FocusReason reason = event->reason();
  if (isTransient(reason)) {
    // A menu keeps the highlight, as the edit keeps the keyboard behind it.
    if (reason != Qt::PopupFocusReason) deselect();
    goAway();
    return;
  }
  leave();  // QLineEdit has already hidden the selection
}

void Edit::goAway() {
  focus_ = Focus::Away;
  unwatchWindow();
  if (QWindow* handle = window()->windowHandle())
    windowWatch_ = connect(handle, &QWindow::focusObjectChanged, this,
                           [this](QObject* now) { windowFocusMoved(now); });
}

void Edit::windowFocusMoved(QObject* now) {
  if (focus_ != Focus::Away || now == this || qobject_cast<QMenuBar*>(now)) return;
  // The focus moved on while the window was inactive or a menu was up.
  deselect();
  leave();
}

void Edit::leave() {
  focus_ = Focus::None;
  unwatchWindow();
  const Form* form = formOf(this);
  if (form && !form->TearingDown() && OnExit) RunGuarded([this] { Commit(); });
}

void Edit::Commit() {
  setModified(false);
  if (OnExit) OnExit();
}

// Return and Enter commit in place: the exit runs without the focus moving, and the
// text is selected for the next entry.
void Edit::commitOnEnter() {
  if (!isModified() || !OnExit) return;
  QPointer<Edit> self(this);
  RunGuarded([this] { Commit(); });
  if (self && hasFocus()) selectAll();
}

void Edit::unwatchWindow() {
  if (windowWatch_) disconnect(windowWatch_);
  windowWatch_ = {};
}

void Edit::keyPressEvent(QKeyEvent* event) {
  std::uint16_t key = virtualKeyFor(event->key());
  if (key != 0 && OnKeyDown) {
    QPointer<Edit> self(this);
    const auto modifiers = event->modifiers();
    keyRepeating_ = event->isAutoRepeat();
    RunGuarded([this, &key, modifiers] { OnKeyDown(key, modifiers); });
    if (!self) return;
    keyRepeating_ = false;
    if (key == 0) {
      event->accept();
      return;
    }
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    commitOnEnter();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace tarnwick
