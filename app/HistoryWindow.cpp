/*
 * Shows the form's history with the last entry on top and lets the operator restore the settings
 * as they were after a chosen one. The window keeps no entries itself: each row carries only the
 * run and seq of its entry, and selectedIndex searches the form's list for that pair whenever an
 * index is needed. refresh rebuilds every row and must be called when the form's history changes,
 * as nothing here listens for that. Both refresh and a change of selection end in
 * selectionChanged, which decides whether going back is offered.
 */
#include "app/HistoryWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/TarnwickMain.h"
#include "platform/dpc/library.h"
#include "platform/vcl/application.h"

namespace h = tarnwick::history;

namespace tarnwick::app {
namespace {

// The row's entry: its run and place, which stay while older entries leave the list.
constexpr int kRunRole = Qt::UserRole;
constexpr int kSeqRole = Qt::UserRole + 1;

QString Changes(const h::Entry& e) { return QString::fromStdString(h::ChangesText(e)); }

}  // namespace

HistoryWindow::HistoryWindow(TForm3& form) : QWidget(&form, Qt::Window), form_(form) {
  setObjectName(QStringLiteral("HistoryWindow"));
  setWindowTitle(QStringLiteral("History"));
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("HistoryList"));
  list_->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Source"),
                          QStringLiteral("Action"), QStringLiteral("Board"),
                          QStringLiteral("Changes")});
  list_->setRootIsDecorated(false);
  // Lets the view measure one row and use its height for the rest, which keeps a long list quick.
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAllColumnsShowFocus(true);
  goBack_ = new QPushButton(QStringLiteral("&Go back to here"), this);
  goBack_->setObjectName(QStringLiteral("GoBackButton"));
  goBack_->setToolTip(QStringLiteral(
      "Restore every setting to its value just after the selected change, as one new change"));
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("HistoryProblem"));
  problem_->setWordWrap(true);
  problem_->hide();
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(goBack_);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(problem_);
  layout->addWidget(list_);
  layout->addLayout(buttons);
  resize(960, 360);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &HistoryWindow::selectionChanged);
  connect(goBack_, &QPushButton::clicked, this, &HistoryWindow::goBackClicked);
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  // A plain QWidget, unlike a QDialog, does not close on Escape by itself.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &QWidget::close);
  // Last, because it uses list_, goBack_ and problem_, which must all exist by then.
  refresh();
}

void HistoryWindow::refresh() {
  // Remembered before clear() deletes the items, so that the same entry can be made current again
  // in the rebuilt list.
  QString run;
  qlonglong seq = -1;
  if (const QTreeWidgetItem* item = list_->currentItem()) {
    run = item->data(0, kRunRole).toString();
    seq = item->data(0, kSeqRole).toLongLong();
  }
  list_->setUpdatesEnabled(false);
  // This can run selectionChanged at once; it finds nothing selected and disables the button until
  // the call at the end sets it properly.
  list_->clear();
  QTreeWidgetItem* keep = nullptr;
  const auto& entries = form_.ShownHistory();
  // Backwards, so a row number is not an index into the form's list: of three entries, index 2 is
  // row 0.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const h::Entry& e = it->entry;
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, QString::fromStdString(h::TimeText(e.unixSeconds, e.zoneSeconds))
                         .replace(QLatin1Char('T'), QLatin1Char(' ')));
    item->setText(1, QString::fromStdString(h::SourceText(e.source)));
    item->setText(2, QString::fromStdString(e.action));
    item->setText(3, e.reached ? QStringLiteral("reached") : QStringLiteral("did not reach"));
    item->setText(4, Changes(e));
    item->setToolTip(4, Changes(e));
    if (!e.reached) {
      // The bound is the number of header labels above; a new column must raise it, or its text
      // keeps the normal colour.
      for (int col = 0; col < 5; ++col) item->setForeground(col, QColor(0xb0, 0x10, 0x10));
      item->setToolTip(3, QStringLiteral("An access of this change failed: the board may not "
                                         "hold it. Reset sends every setting."));
    }
    item->setData(0, kRunRole, QString::fromStdString(e.run));
    item->setData(0, kSeqRole, static_cast<qlonglong>(e.seq));
    if (QString::fromStdString(e.run) == run && e.seq == seq) keep = item;
  }
  // The last column is left out: the header stretches it over the remaining width.
  for (int col = 0; col < 4; ++col) list_->resizeColumnToContents(col);
  // If the entry has left the history, no row is selected and the button ends up disabled.
  if (keep) list_->setCurrentItem(keep);
  list_->setUpdatesEnabled(true);
  if (form_.JournalProblem.empty()) {
    problem_->hide();
  } else {
    problem_->setText(QStringLiteral("The journal cannot be written, so these changes will not be "
                                     "listed after a restart: %1")
                          .arg(QString::fromStdString(form_.JournalProblem)));
    problem_->show();
  }
  // Called directly, since a rebuild that restores no selection need not send the signal.
  selectionChanged();
}

// An index into ShownHistory(), or -1 when nothing is selected or the entry is no longer there. It
// holds only until that list changes, so callers ask again each time instead of storing it.
long HistoryWindow::selectedIndex() const {
  const QTreeWidgetItem* item = list_->currentItem();
  // An item can stay current after it was deselected, so being current is not enough.
  if (!item || !item->isSelected()) return -1;
  const std::string run = item->data(0, kRunRole).toString().toStdString();
  const qlonglong seq = item->data(0, kSeqRole).toLongLong();
  const auto& entries = form_.ShownHistory();
  // Both parts are compared, so entries of different runs that share a seq are not confused.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].entry.run == run && entries[i].entry.seq == seq) return static_cast<long>(i);
  return -1;
}

void HistoryWindow::selectionChanged() {
  const long i = selectedIndex();
  // The test of i comes first: -1 cast to size_t would index far past the end.
  const bool known = i >= 0 && form_.ShownHistory()[static_cast<std::size_t>(i)].after.has_value();
  goBack_->setEnabled(known);
  goBack_->setToolTip(
      i >= 0 && !known
          ? QStringLiteral("The values after this change are not known: the journal lacks the "
                           "changes before it since a start-up")
          : QStringLiteral("Restore every setting to its value just after the selected change, "
                           "as one new change"));
}

void HistoryWindow::goBackClicked() {
  const long i = selectedIndex();
  if (i < 0) return;
  // An exception from GoBackTo is caught here and does not travel through Qt's signal delivery.
  tarnwick::RunGuarded([this, i] {
    // Named, so that it lives until GoBackTo has returned; an unnamed temporary would end on this
    // line.
    const tarnwick::dpc::OperationScope operation;
    form_.GoBackTo(static_cast<std::size_t>(i));
  });
}

}  // namespace tarnwick::app
