/*
 * Runs a modal editor over an in-memory copy of the device table. The table's bytes are loaded
 * once; each edit passes through stage, which applies it to working_, records it in changes_ and
 * redraws the list. The list, the buttons and the lookups all read a fresh parse of working_,
 * while save hands the recorded changes to the table writer. The load status decides throughout
 * whether edits are allowed, and run turns the way the dialog ended into an outcome.
 */
#include "platform/dpc/window/selectionwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dpc/backend.h"
#include "platform/dpc/devicetable.h"
#include "platform/vcl/application.h"

namespace tarnwick::dpc {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
std::string ss(const QString& text) { return text.toStdString(); }

// Qt must never see an exception: what escapes a handler is shown in the standard box.
std::function<void()> guarded(std::function<void()> fn) {
  // The closure owns fn, because a connection outlives the call that made it.
  return [fn = std::move(fn)] { RunGuarded(fn); };
}

QString qsv(std::string_view text) {
  // The length is passed along since a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The registry's place of the uri's scheme, or -1.
int schemeIndexOf(const QString& uri) {
  // The subtraction holds only while schemeOf returns a pointer into the array behind schemes().
  // The combo box is filled in the same order, so the result is also its row.
  const Scheme* scheme = schemeOf(ss(uri));
  return scheme ? static_cast<int>(scheme - schemes().data()) : -1;
}

QString unknownSchemeHelp() {
  QStringList labels;
  for (const Scheme& scheme : schemes()) labels << qsv(scheme.label);
  return "Unknown scheme: a uri starts with " + labels.join(", ") + ".";
}

// The Add and Edit dialog. accept(device) returns why the entry is refused, or empty
// once it has taken it; the dialog stays open until then or Cancel.
bool runEditor(QWidget* parent, const QString& title, Device device,
               const std::function<std::string(const Device&)>& accept) {
  // The dialog lives on the stack and exec blocks until it closes, so handlers may refer to this
  // function's locals.
  QDialog editor(parent);
  editor.setObjectName("deviceEditor");
  editor.setWindowTitle(title);
  editor.setModal(true);
  auto* layout = new QVBoxLayout(&editor);
  auto* form = new QFormLayout;
  auto* name = new QLineEdit(qs(device.name), &editor);
  name->setObjectName("nameEdit");
  auto* scheme = new QComboBox(&editor);
  scheme->setObjectName("schemeCombo");
  for (const Scheme& known : schemes()) scheme->addItem(qsv(known.label));
  auto* uri = new QLineEdit(qs(device.uri), &editor);
  uri->setObjectName("uriEdit");
  auto* help = new QLabel(&editor);
  help->setObjectName("uriHelpLabel");
  help->setWordWrap(true);
  auto* problem = new QLabel(&editor);
  problem->setObjectName("problemLabel");
  problem->setWordWrap(true);
  problem->setStyleSheet("color: #b00000");
  form->addRow("Name:", name);
  form->addRow("Scheme:", scheme);
  form->addRow("Uri:", uri);
  layout->addLayout(form);
  layout->addWidget(help);
  layout->addWidget(problem);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &editor);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("editorOkButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("editorCancelButton");
  layout->addWidget(buttons);
  editor.setMinimumWidth(480);

  // Captures the widget pointers by value, as the copy kept by the connection is called after this
  // point. A uri with an unknown scheme leaves the combo on its last row and lists the known
  // schemes instead.
  auto showScheme = [=] {
    const int index = schemeIndexOf(uri->text());
    if (index >= 0) scheme->setCurrentIndex(index);
    help->setText(index >= 0 ? qsv(schemes()[static_cast<std::size_t>(index)].help)
                             : unknownSchemeHelp());
  };
  // The uri's text was set before the connection exists, so the first update has to be made by
  // hand.
  showScheme();
  QObject::connect(uri, &QLineEdit::textChanged, &editor, showScheme);
  // activated: only the operator's pick, not the combo following the text.
  QObject::connect(scheme, &QComboBox::activated, &editor, [=](int index) {
    const Scheme& picked = schemes()[static_cast<std::size_t>(index)];
    // Picking the scheme the uri already has keeps the typed address; only a change of scheme
    // replaces it with the example.
    if (schemeIndexOf(uri->text()) != index) uri->setText(qsv(picked.example));
    // Set here too, because textChanged does not fire when the text was kept.
    help->setText(qsv(picked.help));
    uri->setFocus();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &editor, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &editor, guarded([&] {
                     // Blanks around pasted text are cut before the entry is judged, so accept
                     // sees the values that would be stored.
                     const Device entry{ss(name->text().trimmed()), ss(uri->text().trimmed())};
                     const std::string why = accept(entry);
                     if (why.empty()) {
                       editor.accept();
                       return;
                     }
                     problem->setText(qs(why));
                   }));
  name->setFocus();
  return editor.exec() == QDialog::Accepted;
}

// One showing of the window. Construction loads the table and fills the widgets, run shows the
// dialog, and the object is then discarded, so nothing staged carries over to the next showing.
class DeviceWindow {
 public:
  // build comes first because refresh and showTableState write to the widgets it creates. The
  // empty name makes refresh select the default device.
  DeviceWindow() : path_(tablePath()), file_(loadTableBytes(path_)), working_(file_.bytes) {
    build();
    refresh({});
    showTableState();
  }

  SelectionOutcome run() {
    // The order matters: saveFailed_ is never cleared, so a save that fails and then succeeds on a
    // second OK must be recognised by Accepted first. Failing and then cancelling gives NotSaved,
    // not Cancelled.
    if (dialog_.exec() == QDialog::Accepted) return SelectionOutcome::Saved;
    if (saveFailed_) return SelectionOutcome::NotSaved;
    if (file_.status == LoadStatus::Unreadable) return SelectionOutcome::Unreadable;
    return SelectionOutcome::Cancelled;
  }

 private:
  QPushButton* button(const char* name, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // QDialog gives push buttons autoDefault, which makes Enter press the one with the focus; this
    // turns that off for the side buttons.
    b->setAutoDefault(false);
    return b;
  }

  void build() {
    dialog_.setObjectName("dpcommWindow");
    dialog_.setWindowTitle("DPComm");
    dialog_.setModal(true);
    dialog_.setMinimumWidth(560);
    auto* layout = new QVBoxLayout(&dialog_);
    status_ = new QLabel(&dialog_);
    status_->setObjectName("statusLabel");
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* middle = new QHBoxLayout;
    list_ = new QListWidget(&dialog_);
    list_->setObjectName("deviceList");
    middle->addWidget(list_, 1);
    auto* side = new QVBoxLayout;
    add_ = button("addButton", "Add...", &dialog_);
    edit_ = button("editButton", "Edit...", &dialog_);
    remove_ = button("removeButton", "Remove", &dialog_);
    setDefault_ = button("setDefaultButton", "Set as Default", &dialog_);
    test_ = button("testButton", "Test", &dialog_);
    for (QPushButton* b : {add_, edit_, remove_, setDefault_, test_}) side->addWidget(b);
    side->addStretch(1);
    middle->addLayout(side);
    layout->addLayout(middle, 1);

    testLabel_ = new QLabel(&dialog_);
    testLabel_->setObjectName("testLabel");
    testLabel_->setWordWrap(true);
    testLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(testLabel_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog_);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName("okButton");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
    layout->addWidget(buttons);

    // Wraps each click handler in guarded, so a new button connected through on gets the same
    // treatment.
    auto on = [this](QPushButton* b, std::function<void()> fn) {
      QObject::connect(b, &QPushButton::clicked, &dialog_, guarded(std::move(fn)));
    };
    on(add_, [this] { addDevice(); });
    on(edit_, [this] { editDevice(); });
    on(remove_, [this] { removeDevice(); });
    on(setDefault_, [this] { setDefault(); });
    on(test_, [this] { testDevice(); });
    // OK goes to save rather than straight to accept, so that a failed save can keep the dialog
    // open.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog_, guarded([this] { save(); }));
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog_, &QDialog::reject);
    // A double click (or Enter) on a row makes it the default.
    QObject::connect(list_, &QListWidget::itemActivated, &dialog_,
                     guarded([this] { setDefault(); }));
    QObject::connect(list_, &QListWidget::currentRowChanged, &dialog_, [this] { enableButtons(); });
  }

  // Parsed anew on each call, so no cached table can lag behind working_ after a change.
  Table table() const { return parseTable(working_); }

  // The device of the current row, or null.
  std::optional<Device> current() const {
    const QListWidgetItem* item = list_->currentItem();
    if (!item) return std::nullopt;
    const Table t = table();
    // The row is matched by the name in its UserRole data, as its text also carries the uri and
    // marks. working_ changes before the list is rebuilt, so a name may already be missing from
    // the table; that gives nullopt.
    const int index = t.indexOf(ss(item->data(Qt::UserRole).toString()));
    if (index < 0) return std::nullopt;
    return t.devices[static_cast<std::size_t>(index)];
  }

  // Rebuilds the list from working_ and selects the named device, or the default when select is
  // empty.
  void refresh(const std::string& select) {
    const Table t = table();
    list_->clear();
    for (std::size_t i = 0; i < t.devices.size(); ++i) {
      const Device& device = t.devices[i];
      // Compared as signed numbers, so a negative defaultIndex marks no row.
      const bool isDefault = static_cast<int>(i) == t.defaultIndex;
      QString text = qs(device.name) + "    " + qs(device.uri);
      if (isDefault) text += "    (default)";
      // A device with an unusable uri is still listed, so that it can be selected and then edited
      // or removed.
      if (const std::string why = uriProblem(device.uri); !why.empty())
        text += "    [unusable: " + qs(why) + "]";
      auto* item = new QListWidgetItem(text, list_);
      // current and its callers depend on this name, not on the displayed text.
      item->setData(Qt::UserRole, qs(device.name));
      if (isDefault) {
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
      }
    }
    const int row = select.empty() ? t.defaultIndex : t.indexOf(select);
    // When the wanted row is not found the first one is taken, and -1 only for an empty table. A
    // select that names no device therefore falls to row 0, not to the default.
    list_->setCurrentRow(row >= 0 ? row : (t.devices.empty() ? -1 : 0));
    // Called directly as well, because setting a row that is already current, such as -1 in an
    // empty list, emits no signal.
    enableButtons();
  }

  // Everything that would change the table needs a readable file; Test needs only a device. Set as
  // Default is also off for the device that already is the default.
  void enableButtons() {
    const bool readable = file_.status != LoadStatus::Unreadable;
    const auto device = current();
    add_->setEnabled(readable);
    edit_->setEnabled(readable && device.has_value());
    remove_->setEnabled(readable && device.has_value());
    setDefault_->setEnabled(readable && device && table().defaultName != device->name);
    test_->setEnabled(device.has_value());
    ok_->setEnabled(readable);
  }

  // The status comes from the load at opening, so a missing table is still reported as missing
  // after edits are staged. Calling this also replaces an earlier refusal or failed-save message.
  void showTableState() {
    // The path is in the locale's file name encoding, unlike the table's text, which qs reads as
    // UTF-8.
    const QString shownPath = QString::fromLocal8Bit(path_);
    switch (file_.status) {
      case LoadStatus::Unreadable:
        status_->setText("The device table " + shownPath + " cannot be read (" + qs(file_.problem) +
                         "). It is left as it is; mend it and open this window again.");
        list_->setEnabled(false);
        break;
      case LoadStatus::Missing:
        // An empty path means there is no place to save to, which needs a different message from a
        // file that is merely absent.
        status_->setText(path_.empty()
                             ? QString("There is no configuration directory; the table "
                                       "cannot be saved.")
                             : "There is no device table yet; OK saves one at " + shownPath + ".");
        break;
      case LoadStatus::Ok: {
        QString text = "Device table: " + shownPath;
        // Counted in working_, so the number follows the staged changes.
        const auto ignored = table().ignored.size();
        if (ignored > 0)
          text += QString(" (%1 ignored; tarnwick-devices lists them and why)").arg(ignored);
        status_->setText(text);
        break;
      }
    }
  }

  // Stages one change; the table's reason when it refuses it, else empty.
  std::string stage(const TableChange& change, const std::string& select) {
    ChangeResult result = applyChange(working_, change);
    // Leaving here keeps working_, changes_ and the list as they were, so the operator can correct
    // the entry and try again.
    if (!result.ok) return result.problem;
    working_ = std::move(result.bytes);
    // Must go together with the update of working_, or the window would show something other than
    // what is saved. Order counts too: after adding "A" and renaming it to "B", the second change
    // makes sense only after the first.
    changes_.push_back(change);
    refresh(select);
    showTableState();
    return {};
  }

  // Checks the name before the uri and reports only the first problem, as a full sentence for the
  // editor's label.
  static std::string entryProblem(const Device& entry) {
    if (const std::string why = nameProblem(entry.name); !why.empty())
      return "The name \"" + entry.name + "\" cannot be used: " + why + ".";
    if (const std::string why = uriProblem(entry.uri); !why.empty())
      return "The uri \"" + entry.uri + "\" cannot be used: " + why + ".";
    return {};
  }

  void addDevice() {
    // The editor opens with an empty name and the built-in uri. An empty string from stage closes
    // it, with the new device selected.
    runEditor(&dialog_, "Add Device", Device{"", std::string(builtInUri())},
              [this](const Device& entry) {
                if (std::string why = entryProblem(entry); !why.empty()) return why;
                return stage(AddDevice{entry.name, entry.uri}, entry.name);
              });
  }

  void editDevice() {
    const auto device = current();
    if (!device) return;
    // device is captured by value, so the old name stays at hand for EditDevice while the operator
    // types a new one, even over several refused attempts.
    runEditor(&dialog_, "Edit Device", *device, [this, device](const Device& entry) {
      if (std::string why = entryProblem(entry); !why.empty()) return why;
      return stage(EditDevice{device->name, entry.name, entry.uri}, entry.name);
    });
  }

  void removeDevice() {
    const auto device = current();
    if (!device) return;
    // Read before stage, whose refresh moves the selection to the default device.
    const int row = list_->currentRow();
    if (std::string why = stage(RemoveDevice{device->name}, {}); !why.empty()) {
      status_->setText(qs(why));
      return;
    }
    // Keeps the selection near the removed row: of three rows, removing row 2 leaves two, and
    // min(2, 1) selects row 1.
    if (list_->count() > 0) list_->setCurrentRow(std::min(row, list_->count() - 1));
  }

  void setDefault() {
    const auto device = current();
    // Activating a row gets here without passing the button, so the conditions that disable the
    // button are checked again.
    if (!device || file_.status == LoadStatus::Unreadable) return;
    // Making the default the default again would only add an empty change to the list.
    if (table().defaultName == device->name) return;
    if (std::string why = stage(SetDefault{device->name}, device->name); !why.empty())
      status_->setText(qs(why));
  }

  void testDevice() {
    // Takes the device from working_, so an entry can be tested before it is saved.
    const auto device = current();
    if (!device) return;
    testLabel_->setText("Testing " + qs(device->name) + "...");
    // The test runs on this thread and the event loop waits for it; without repaint the text would
    // not appear until the test was over.
    testLabel_->repaint();
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    QString said;
    // The callback holds said by reference, so it may be called only until testDeviceFully
    // returns. Each call adds a line and shows all lines so far.
    dpc::testDeviceFully(device->name, device->uri, [this, &said](const std::string& text) {
      said += (said.isEmpty() ? QString() : QStringLiteral("\n")) + qs(text);
      testLabel_->setText(said);
      testLabel_->repaint();
    });
    QApplication::restoreOverrideCursor();
  }

  void save() {
    if (file_.status == LoadStatus::Unreadable) return;
    // Passes the recorded changes, not working_. With nothing staged the list is empty and the
    // call is still made.
    const ChangeResult result = changeTableAll(path_, changes_);
    if (result.ok) {
      dialog_.accept();
      return;
    }
    // Remembered for run, in case the operator gives up. changes_ is left whole, so the next OK
    // sends the same edits again.
    saveFailed_ = true;
    status_->setText("Not saved: " + qs(result.problem) +
                     " Your edits are still here; OK tries again, Cancel drops them.");
  }

  // Members are initialised in this order, and the constructor needs it: file_ is loaded from
  // path_, and working_ starts as a copy of file_.bytes.
  std::string path_;
  // Never reloaded or changed after construction; its status governs editing for the window's
  // whole life.
  TableBytes file_;
  std::string working_;  // the file's bytes with the staged changes made
  std::vector<TableChange> changes_;
  bool saveFailed_ = false;

  // Owns the widgets below, which are plain pointers set in build. Declared after the data, it is
  // destroyed before them.
  QDialog dialog_;
  QLabel* status_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* testLabel_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* setDefault_ = nullptr;
  QPushButton* test_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace

SelectionOutcome runSelectionWindow() {
  // The cast gives null both without an application and with a QCoreApplication that has no
  // widgets. Qt widgets may be used only on the application's thread, hence the second test.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app || QThread::currentThread() != app->thread()) return SelectionOutcome::NoWindow;
  DeviceWindow window;
  return window.run();
}

// Only registers the function; the check for a usable application is made when the window is asked
// for.
void installSelectionWindow() { setSelectionWindowHook(&runSelectionWindow); }

}  // namespace tarnwick::dpc
