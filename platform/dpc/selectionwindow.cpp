/*
 * Shows a modal dialog listing the devices of the table and saves the chosen one as the default.
 * The table is loaded once, before the dialog is built, and a save goes through changeTable with
 * the device's name. The outcome returned combines how the dialog closed, whether a save failed
 * and whether the table could be read.
 */
#include "platform/dpc/selectionwindow.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "platform/dpc/backend.h"
#include "platform/dpc/devicetable.h"

namespace tarnwick::dpc {
namespace {

// Makes a backend only to learn whether the uri is usable, and drops it unopened. A row marked
// unusable can still be chosen.
QString rowText(const Device& device, bool isDefault) {
  QString text = QString::fromStdString(device.name) + "    " + QString::fromStdString(device.uri);
  if (isDefault) text += "    (default)";
  const BackendResult backend = makeBackend(device.name, device.uri);
  if (!backend.backend) text += "    [unusable: " + QString::fromStdString(backend.problem) + "]";
  return text;
}

}  // namespace

// Builds widgets, so it needs a QApplication and must run on that application's thread. It returns
// only when the dialog has closed.
SelectionOutcome runSelectionWindow() {
  const std::string path = tablePath();
  const QString shownPath = QString::fromLocal8Bit(path);
  const LoadResult load = loadTable(path);

  QDialog dialog;
  dialog.setWindowTitle("DPComm");
  dialog.setModal(true);
  auto* layout = new QVBoxLayout(&dialog);
  auto* status = new QLabel(&dialog);
  status->setObjectName("statusLabel");
  status->setWordWrap(true);
  auto* list = new QListWidget(&dialog);
  list->setObjectName("deviceList");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName("okButton");
  ok->setText("Make default");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
  layout->addWidget(status);
  layout->addWidget(list);
  layout->addWidget(buttons);

  switch (load.status) {
    case LoadStatus::Unreadable:
      status->setText("The device table " + shownPath + " cannot be read (" +
                      QString::fromStdString(load.problem) +
                      "). It is left as it is; mend it and open this window again.");
      list->setEnabled(false);
      break;
    case LoadStatus::Missing:
      status->setText("There is no device table yet; choosing saves one at " + shownPath + ".");
      break;
    case LoadStatus::Ok:
      status->setText("Device table: " + shownPath);
      break;
  }
  const auto& table = load.table;
  for (std::size_t i = 0; i < table.devices.size(); ++i) {
    const bool isDefault = static_cast<int>(i) == table.defaultIndex;
    auto* item = new QListWidgetItem(rowText(table.devices[i], isDefault), list);
    // The bare name travels with the row, because the visible text also holds the uri and the
    // marks.
    item->setData(Qt::UserRole, QString::fromStdString(table.devices[i].name));
  }
  if (table.defaultIndex >= 0) list->setCurrentRow(table.defaultIndex);
  // The selection above was made before the signal is connected, so the button's first state is
  // set by hand.
  ok->setEnabled(list->currentItem() != nullptr);
  QObject::connect(list, &QListWidget::currentItemChanged, ok,
                   [ok](QListWidgetItem* current) { ok->setEnabled(current != nullptr); });

  bool saveFailed = false;
  // Captures locals by reference, which holds because exec() below runs within this function. A
  // failed save leaves the dialog open with the reason shown, so the operator can try again or
  // cancel.
  auto save = [&] {
    QListWidgetItem* item = list->currentItem();
    if (!item || load.status == LoadStatus::Unreadable) return;
    const ChangeResult saved =
        changeTable(path, SetDefault{item->data(Qt::UserRole).toString().toStdString()});
    if (saved.ok) {
      dialog.accept();
      return;
    }
    saveFailed = true;
    status->setText(QString::fromStdString(saved.problem));
  };
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, save);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // Activating a row saves at once, by the same path as the button.
  QObject::connect(list, &QListWidget::itemActivated, &dialog, save);

  // Tested before saveFailed, which stays set after a failure: a failed save followed by a good
  // one is Saved, and one followed by Cancel is NotSaved.
  if (dialog.exec() == QDialog::Accepted) return SelectionOutcome::Saved;
  if (saveFailed) return SelectionOutcome::NotSaved;
  if (load.status == LoadStatus::Unreadable) return SelectionOutcome::Unreadable;
  return SelectionOutcome::Cancelled;
}

}  // namespace tarnwick::dpc
