#pragma once
// What the window tests share: the first run's file, and a menu item chosen as an
// operator chooses it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <optional>
#include <utility>

#include "support/support.h"

namespace tarnwick::testing {

// A first run's default.cfg, byte for byte.
inline const Bytes kDefaultBytes = {
    0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0xF4, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// A tip event, as the window system sends one when the mouse rests over a control.
inline std::optional<QString> TipOf(QWidget* w) {
  QToolTip::hideText();
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(w, &help);
  if (!QToolTip::isVisible()) return std::nullopt;
  return QToolTip::text();
}

// The action is triggered through its menu, as a click on it would.
inline void TriggerFromMenu(QMenuBar* bar, QAction* action) {
  for (QAction* menu : bar->actions())
    if (menu->menu() && menu->menu()->actions().contains(action)) {
      menu->menu()->popup(QPoint(0, 0));
      ASSERT_TRUE(QTest::qWaitForWindowExposed(menu->menu()));
      menu->menu()->setActiveAction(action);
      QTest::keyClick(menu->menu(), Qt::Key_Return);
      return;
    }
  FAIL() << "no menu holds " << action->text().toStdString();
}

// Answers the DPComm window from inside its own loop, as an operator would: clicks the
// device's row, "Set as Default" and OK. chosen() once that is done.
class DeviceWindowChooser {
 public:
  explicit DeviceWindowChooser(QString device) : device_(std::move(device)) {
    poll_.setInterval(20);
    QObject::connect(&poll_, &QTimer::timeout, [this] { answer(); });
    poll_.start();
  }
  bool chosen() const { return chosen_; }

 private:
  void answer() {
    QWidget* modal = QApplication::activeModalWidget();
    auto* list = modal ? modal->findChild<QListWidget*>("deviceList") : nullptr;
    auto* setDefault = modal ? modal->findChild<QPushButton*>("setDefaultButton") : nullptr;
    auto* ok = modal ? modal->findChild<QPushButton*>("okButton") : nullptr;
    if (!list || !setDefault || !ok || chosen_) return;
    chosen_ = true;
    for (int row = 0; row < list->count(); ++row)
      if (list->item(row)->data(Qt::UserRole).toString() == device_)
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    QTest::mouseClick(setDefault, Qt::LeftButton);
    QTest::mouseClick(ok, Qt::LeftButton);
  }

  QString device_;
  QTimer poll_;
  bool chosen_ = false;
};

}  // namespace tarnwick::testing
