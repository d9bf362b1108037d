// Undo, redo and going back: each runs the operator's own commit or click for every
// setting it restores, so the board sees what the operator's own change would send;
// Ctrl+Z stays the edit's while it holds typed text; a script's or a file's change is
// confirmed first; History goes back by real clicks; the journal never stops a change.
#include <unistd.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "app/HistoryWindow.h"
#include "config/ConfigCodec.h"
#include "control_panel.h"
#include "platform/vcl/edit.h"
#include "remote/Names.h"
#include "window_support.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
namespace h = tarnwick::history;

class HistoryTest : public ControlTest {
 public:
  // The changes of the table below, as the operator or a script makes them.
  static void Commit(HistoryTest& t) { t.OperatorSets("PIDPiezoP", 27); }
  static void DigitStep(HistoryTest& t) {
    Edit* edit = t.EditNamed("PIDPiezoG");
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->setCursorPosition(1);
    QTest::keyClick(edit, Qt::Key_Up);
  }
  static void Switch(HistoryTest& t) { t.OperatorSets("Lock", 1); }
  static void Load(HistoryTest& t) {
    ControllerSettings s = Defaults();
    s.PIDPiezoP = 27;
    s.PIDPiezoG = 251;
    s.Locked = 1;
    const config::ConfigImage image = config::EncodeConfig(s);
    const fs::path file = fs::path(t.sandbox.work().toStdString()) / "laser1.cfg";
    WriteFile(file, Bytes(image.begin(), image.end()));
    t.form->LoadFromMenu(file.string());
  }
  static void ScriptSet(HistoryTest& t) {
    const std::string reply =
        t.Ask(R"({"op":"set","values":{"ScanOffset":7,"PIDCurrentP":5,"PIDPiezoI":300}})");
    ASSERT_NE(reply.find(R"("ok":true)"), std::string::npos) << reply;
  }
  static void GoBack(HistoryTest& t) {
    t.OperatorSets("PIDPiezoD", 9);
    t.OperatorSets("PIDCurrentEnable", 1);
    ASSERT_TRUE(t.form->HistoryEntries.front().entry.full);
    ASSERT_EQ(t.form->GoBackTo(0), "");
  }

 protected:
  void StartShown() {
    Start();
    ShowActive();
    // The focus in an edit with nothing typed, as after any commit.
    ui().PIDPiezoPEdit->setFocus();
    QApplication::processEvents();
    ForgetTraffic();
  }

  Edit* EditNamed(const std::string& name) const {
    return form->findChild<Edit*>(QString::fromStdString(name + "Edit"));
  }
  QCheckBox* BoxNamed(const std::string& name) const {
    return form->findChild<QCheckBox*>(QString::fromStdString(name + "CheckBox"));
  }
  void ShowPageOf(QWidget* w) {
    QTabWidget* pages = ui().PageControl1;
    for (int i = 0; i < pages->count(); ++i)
      if (pages->widget(i)->isAncestorOf(w)) pages->setCurrentIndex(i);
    QApplication::processEvents();
  }

  // What the operator does to give a setting this value: types it into the edit and
  // presses Return, or clicks the box. Returns what that sent, and only that: the focus
  // is moved there first, which commits the edit it leaves.
  std::string OperatorSets(const std::string& name, std::int64_t value) {
    QWidget* control = BoxNamed(name);
    if (!control) control = EditNamed(name);
    EXPECT_NE(control, nullptr) << name;
    if (!control) return {};
    ShowPageOf(control);
    control->setFocus();
    QApplication::processEvents();
    ForgetTraffic();
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
      if (box->isChecked() != (value != 0)) QTest::mouseClick(box, Qt::LeftButton);
    } else {
      static_cast<Edit*>(control)->selectAll();
      QTest::keyClicks(control, QString::number(value));
      QTest::keyClick(control, Qt::Key_Return);
    }
    return Traffic();
  }
  // Back to the edit the undo keys are pressed in, nothing typed.
  void FocusHome() {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ShowPageOf(ui().PIDPiezoPEdit);
    ui().PIDPiezoPEdit->setFocus();
    QApplication::processEvents();
    ForgetTraffic();
  }

  // Ctrl+Z and Ctrl+Shift+Z where the focus is, as the operator presses them.
  void PressUndo() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier); }
  void PressRedo() {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z,
                    Qt::ControlModifier | Qt::ShiftModifier);
  }

  std::int64_t Value(const std::string& name) const {
    const remote::NamedSetting* n = remote::FindSetting(name);
    return n->kind == remote::SettingKind::Switch ? remote::SwitchChecked(settings(), *n)
                                                  : remote::ParameterValue(settings(), *n);
  }
  std::vector<h::Change> LastChanges() const {
    return form->HistoryEntries.empty() ? std::vector<h::Change>{}
                                        : form->HistoryEntries.back().entry.changes;
  }
  fs::path JournalFile() const {
    fs::path dir = fs::path(sandbox.state().toStdString()) / "tarnwick";
    for (const auto& f : fs::directory_iterator(dir))
      if (f.path().filename().string().ends_with(".jsonl") &&
          f.path().filename().string().find(".old.") == std::string::npos)
        return f.path();
    return {};
  }
};

struct ChangeCase {
  const char* label;
  // Makes the change; the changes it should record, in the full push's order.
  void (*make)(HistoryTest& t);
  std::vector<std::string> names;
  bool confirmed;  // a script's or a file's change asks before its undo
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }

class UndoTableTest : public HistoryTest, public ::testing::WithParamInterface<ChangeCase> {};

// Each change undone and redone: the board gets what the operator's own commits and
// clicks of the same values send, from the same state.
TEST_P(UndoTableTest, UndoAndRedoSendWhatTheOperatorsOwnChangeSends) {
  const ChangeCase& c = GetParam();
  StartShown();
  c.make(*this);
  const std::vector<h::Change> changes = LastChanges();
  std::vector<std::string> names;
  for (const h::Change& ch : changes) names.push_back(ch.name);
  ASSERT_EQ(names, c.names);
  for (const h::Change& ch : changes) ASSERT_EQ(Value(ch.name), ch.after) << ch.name;
  ASSERT_TRUE(form->UndoEntries.canUndo());
  // The menu item names what it undoes.
  EXPECT_EQ(form->Undo1->text().remove('&').toStdString(),
            "Undo " + h::Summary(form->HistoryEntries.back().entry));
  FocusHome();

  const std::size_t boxesBefore = boxes.seen().size();
  if (c.confirmed) boxes.clickNext("Yes");
  PressUndo();
  if (c.confirmed) {
    ASSERT_TRUE(boxes.waitFor(boxesBefore + 1));
    const QString text = boxes.seen().back().text;
    EXPECT_TRUE(text.startsWith("Undo the change ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QString::fromStdString(
        " made: " +
        h::Summary(form->UndoEntries.nextRedo() ? *form->UndoEntries.nextRedo() : h::Entry{}) +
        "?")))
        << text.toStdString();
  } else {
    EXPECT_EQ(boxes.seen().size(), boxesBefore) << "the operator's own change is undone at once";
  }
  const std::string undo = Traffic();
  for (const h::Change& ch : changes) EXPECT_EQ(Value(ch.name), ch.before) << ch.name;
  EXPECT_EQ(form->HistoryEntries.back().entry.action, "undo");
  PressRedo();
  const std::string redo = Traffic();
  for (const h::Change& ch : changes) EXPECT_EQ(Value(ch.name), ch.after) << ch.name;
  EXPECT_EQ(form->HistoryEntries.back().entry.action, "redo");

  // The same values by the operator's own hand, in the full push's order.
  const auto byHand = [&](bool after) {
    std::string sent;
    for (const h::Change& ch : changes) {
      if (!sent.empty()) sent += ' ';
      sent += OperatorSets(ch.name, after ? ch.after : ch.before);
    }
    return sent;
  };
  EXPECT_EQ(undo, byHand(false));
  EXPECT_EQ(redo, byHand(true));
  EXPECT_NE(undo, "");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UndoTableTest,
    ::testing::Values(
        ChangeCase{"commit", &HistoryTest::Commit, {"PIDPiezoP"}, false},
        ChangeCase{"digit_step", &HistoryTest::DigitStep, {"PIDPiezoG"}, false},
        ChangeCase{"switch", &HistoryTest::Switch, {"Lock"}, false},
        ChangeCase{"load", &HistoryTest::Load, {"PIDPiezoP", "PIDPiezoG", "Lock"}, true},
        ChangeCase{"script_set",
                   &HistoryTest::ScriptSet,
                   {"PIDPiezoI", "PIDCurrentP", "ScanOffset"},
                   true},
        ChangeCase{"go_back", &HistoryTest::GoBack, {"PIDPiezoD", "PIDCurrentEnable"}, false}),
    [](const ::testing::TestParamInfo<ChangeCase>& p) { return std::string(p.param.label); });

// Typed text not yet committed is the edit's own: Ctrl+Z takes the typing back, and
// nothing reaches the board or the record; once committed, Ctrl+Z is the panel's.
TEST_F(HistoryTest, CtrlZInAnEditWithTypedTextIsTheEditsOwn) {
  StartShown();
  OperatorSets("PIDPiezoI", 300);
  const std::size_t entries = form->HistoryEntries.size();
  Edit* edit = ui().PIDPiezoPEdit;
  FocusHome();
  edit->selectAll();
  QTest::keyClicks(edit, "42");
  ASSERT_TRUE(edit->isModified());
  PressUndo();
  EXPECT_EQ(edit->text(), "1") << "the edit's own undo took the typing back";
  EXPECT_EQ(Traffic(), "");
  EXPECT_EQ(settings().PIDPiezoI, 300) << "the panel's undo did not run";
  EXPECT_EQ(form->HistoryEntries.size(), entries);
  EXPECT_TRUE(form->UndoEntries.canUndo());
  // Committed, nothing typed: the same keys undo the last entry.
  QTest::keyClick(edit, Qt::Key_Return);
  ForgetTraffic();
  PressUndo();
  EXPECT_EQ(settings().PIDPiezoI, 1);
  EXPECT_NE(Traffic(), "");
  // Ctrl+Y redoes as Ctrl+Shift+Z does.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(settings().PIDPiezoI, 300);
  EXPECT_TRUE(NoMessageBoxShown());
}

// Through the socket undo and redo are changes like any other: refused as busy while
// the operator has a window open, and run without a box.
TEST_F(HistoryTest, SocketUndoIsRefusedAsBusyDuringAModalWindowAndAsksNothing) {
  StartShown();
  EXPECT_EQ(Ask(R"({"op":"undo"})"), R"({"ok":false,"error":"nothing to undo"})");
  Ask(R"({"op":"switch","values":{"Lock":true}})");
  ASSERT_TRUE(ui().LockCheckBox->isChecked());
  std::string busy;
  QDialog modal(form.get());
  modal.setWindowTitle("Over the panel");
  QTimer::singleShot(50, &modal, [&] {
    busy = Ask(R"({"op":"undo"})");
    modal.reject();
  });
  modal.exec();
  EXPECT_TRUE(Has(busy, R"({"ok":false,"error":"busy: a window is open)")) << busy;
  EXPECT_TRUE(ui().LockCheckBox->isChecked());
  const std::size_t boxesBefore = boxes.seen().size();
  ForgetTraffic();
  EXPECT_TRUE(Has(Ask(R"({"op":"undo","from":"cleanup"})"), R"("ok":true)"));
  EXPECT_FALSE(ui().LockCheckBox->isChecked());
  EXPECT_EQ(boxes.seen().size(), boxesBefore) << "a script is asked nothing";
  EXPECT_EQ(form->HistoryEntries.back().entry.action, "undo");
  EXPECT_EQ(form->HistoryEntries.back().entry.source.from, "cleanup");
  EXPECT_NE(Traffic(), "");
  EXPECT_TRUE(Has(Ask(R"({"op":"redo"})"), R"("ok":true)"));
  EXPECT_TRUE(ui().LockCheckBox->isChecked());
  EXPECT_EQ(Ask(R"({"op":"redo"})"), R"({"ok":false,"error":"nothing to redo"})");
}

// A script's change is undone from the window only once the operator confirmed it in
// a box that names the script and the change; No leaves everything as it is.
TEST_F(HistoryTest, UndoingAScriptsChangeAsksFirstNamingIt) {
  StartShown();
  Ask(R"({"op":"switch","values":{"Lock":true}})");
  FocusHome();
  boxes.clickNext("No");
  PressUndo();
  ASSERT_TRUE(boxes.waitFor(1));
  EXPECT_EQ(boxes.seen().back().text.toStdString(), "Undo the change app_tests (pid " +
                                                        std::to_string(::getpid()) +
                                                        ") made: Lock off \u2192 on?");
  EXPECT_TRUE(ui().LockCheckBox->isChecked());
  EXPECT_EQ(Traffic(), "");
  EXPECT_TRUE(form->UndoEntries.canUndo());
}

// A journal that cannot be written stops no change: it is said once on standard error
// and in the History window.
TEST_F(HistoryTest, AStateDirectoryThatCannotBeWrittenLeavesCommitsWorking) {
  // A file where the state directory should be: no user, root neither, can write there.
  std::ofstream(sandbox.state().toStdString()) << "not a directory";
  ::testing::internal::CaptureStderr();
  StartShown();
  OperatorSets("PIDPiezoP", 27);
  OperatorSets("PIDPiezoI", 28);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(settings().PIDPiezoP, 27);
  EXPECT_EQ(settings().PIDPiezoI, 28);
  const std::string said = "Tarnwick: the history journal cannot be written: ";
  ASSERT_NE(err.find(said), std::string::npos) << err;
  EXPECT_EQ(err.find(said, err.find(said) + 1), std::string::npos) << "said once: " << err;
  FocusHome();
  PressUndo();
  EXPECT_EQ(settings().PIDPiezoI, 1) << "undo works without the journal";
  TriggerFromMenu(form->menuBar(), form->History1);
  ASSERT_NE(form->HistoryView, nullptr);
  QLabel* problem = form->HistoryView->problemLabel();
  EXPECT_TRUE(problem->isVisible());
  EXPECT_TRUE(problem->text().contains("Not a directory")) << problem->text().toStdString();
}

// History lists the entries newest first; a selection changes nothing; "Go back to
// here", clicked, restores every setting to its value after the chosen entry as one
// new entry, which undo takes back.
TEST_F(HistoryTest, GoBackToHereByRealClicks) {
  StartShown();
  OperatorSets("PIDPiezoP", 27);
  OperatorSets("Lock", 1);
  OperatorSets("PIDPiezoP", 12);
  FocusHome();
  TriggerFromMenu(form->menuBar(), form->History1);
  tarnwick::app::HistoryWindow* view = form->HistoryView;
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowActive(view));
  EXPECT_FALSE(view->isModal());
  QTreeWidget* list = view->list();
  ASSERT_EQ(list->topLevelItemCount(), 4);
  EXPECT_EQ(list->topLevelItem(0)->text(4).toStdString(), "PIDPiezoP 27 \u2192 12");
  EXPECT_EQ(list->topLevelItem(3)->text(2), "start-up");
  // The entry after which P was 27 and Lock on: the second from the top.
  QTreeWidgetItem* row = list->topLevelItem(1);
  EXPECT_EQ(row->text(4).toStdString(), "Lock off \u2192 on");
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    QPoint(10, list->visualItemRect(row).center().y()));
  EXPECT_TRUE(row->isSelected());
  EXPECT_EQ(Traffic(), "") << "a selection changes nothing";
  ASSERT_TRUE(view->goBackButton()->isEnabled());
  QTest::mouseClick(view->goBackButton(), Qt::LeftButton);
  EXPECT_EQ(settings().PIDPiezoP, 27);
  EXPECT_TRUE(ui().LockCheckBox->isChecked());
  EXPECT_EQ(Traffic(), "W0=00 W1=00 W2=1B " + Latch());
  // It follows new entries live: the go-back is the newest now.
  ASSERT_EQ(list->topLevelItemCount(), 5);
  EXPECT_EQ(list->topLevelItem(0)->text(2), "go back");
  // By keyboard: the start-up entry, then the button's mnemonic.
  view->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view));
  list->setFocus();
  QTest::keyClick(list, Qt::Key_End);
  ASSERT_TRUE(list->topLevelItem(list->topLevelItemCount() - 1)->isSelected());
  EXPECT_EQ(Traffic(), "");
  QTest::keyClick(list, Qt::Key_G, Qt::AltModifier);
  // A mnemonic presses the button and lets it go a moment later, as a click does.
  EXPECT_TRUE(QTest::qWaitFor([this] { return settings().PIDPiezoP == 1; }, 5000));
  EXPECT_FALSE(ui().LockCheckBox->isChecked());
  // Escape closes it; undo takes the go-back back as a whole.
  QTest::keyClick(list, Qt::Key_Escape);
  EXPECT_FALSE(view->isVisible());
  FocusHome();
  PressUndo();
  EXPECT_EQ(settings().PIDPiezoP, 27);
  EXPECT_TRUE(ui().LockCheckBox->isChecked());
  EXPECT_TRUE(NoMessageBoxShown());
}

// The next run lists this run's entries from the journal, and offers going back to
// them, since the journal holds every entry since their start-up.
TEST_F(HistoryTest, TheNextRunShowsTheJournalsEntriesAndGoesBackToThem) {
  StartShown();
  OperatorSets("PIDPiezoP", 27);
  Ask(R"({"op":"set","values":{"PIDPiezoI":5},"from":"scan"})");
  const fs::path journal = JournalFile();
  ASSERT_FALSE(journal.empty());
  // Whole lines, each with the directory it belongs to.
  std::ifstream in(journal);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Has(lines[0], R"("action":"start-up")")) << lines[0];
  EXPECT_TRUE(Has(
      lines[2],
      R"("from":"scan"},"changes":[{"name":"PIDPiezoI","before":1,"after":5}],"reached":true,"directory":")"))
      << lines[2];
  form.reset();
  client.reset();
  form = std::make_unique<TForm3>();
  EXPECT_EQ(form->HistoryEntries.size(), 1u) << "earlier runs are read when History is used";
  // The last run's three, then this one's start-up, read from the journal only once.
  ASSERT_EQ(form->ShownHistory().size(), 4u);
  EXPECT_FALSE(form->HistoryEntries[0].thisRun);
  EXPECT_FALSE(form->HistoryEntries[2].thisRun);
  EXPECT_TRUE(form->HistoryEntries[3].thisRun);
  EXPECT_EQ(form->ShownHistory().size(), 4u);
  EXPECT_FALSE(form->UndoEntries.canUndo()) << "undo covers this run only";
  ForgetTraffic();
  ASSERT_EQ(form->GoBackTo(1), "");
  EXPECT_EQ(settings().PIDPiezoP, 27);
  EXPECT_EQ(settings().PIDPiezoI, 1);
  EXPECT_EQ(DataWrites(Traffic()), "W0=00 W1=00 W2=1B");

  // A line lost from the first run (its start-up): its later entries cannot be restored,
  // and History does not offer them.
  form.reset();
  {
    std::ofstream out(journal, std::ios::trunc);
    for (std::size_t i = 1; i < lines.size(); ++i) out << lines[i] << "\n";
  }
  form = std::make_unique<TForm3>();
  ASSERT_EQ(form->ShownHistory().size(), 3u);
  EXPECT_FALSE(form->HistoryEntries[0].after);
  EXPECT_NE(form->GoBackTo(0), "");
  EXPECT_TRUE(form->HistoryEntries[2].after) << "this run's own start-up is whole";
  ShowActive();
  TriggerFromMenu(form->menuBar(), form->History1);
  QTreeWidget* list = form->HistoryView->list();
  list->setCurrentItem(list->topLevelItem(2));  // the oldest: the first run's commit
  EXPECT_FALSE(form->HistoryView->goBackButton()->isEnabled());
  list->setCurrentItem(list->topLevelItem(0));
  EXPECT_TRUE(form->HistoryView->goBackButton()->isEnabled());
}

// An entry says whether every access it made reached the board; History marks the
// ones that did not, and the journal keeps it.
TEST_F(HistoryTest, AChangeWhoseAccessFailedIsMarkedAsNotReached) {
  PanelTest::Start("sim:?fail=putreg:2");  // PIDPiezoP's lowest byte
  ShowActive();
  ::testing::internal::CaptureStderr();
  OperatorSets("PIDPiezoP", 27);
  OperatorSets("PIDPiezoI", 28);
  ::testing::internal::GetCapturedStderr();
  const auto& entries = form->HistoryEntries;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[0].entry.reached) << "the start-up push wrote register 2 too";
  EXPECT_FALSE(entries[1].entry.reached);
  EXPECT_TRUE(entries[2].entry.reached);
  TriggerFromMenu(form->menuBar(), form->History1);
  QTreeWidget* list = form->HistoryView->list();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(3), "reached");
  EXPECT_EQ(list->topLevelItem(1)->text(3), "did not reach");
  EXPECT_NE(list->topLevelItem(1)->foreground(4).color(),
            list->topLevelItem(0)->foreground(4).color());
  std::ifstream in(JournalFile());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Has(lines[1], R"("reached":false)")) << lines[1];
  EXPECT_TRUE(Has(lines[2], R"("reached":true)")) << lines[2];
}

// File > Recent lists the last eight files loaded or saved, newest first, each with its
// full path in the tip, kept under the state directory for the next run; choosing one
// loads it as Load Config... does, and the note says what it changed.
TEST_F(HistoryTest, RecentListsTheLastEightFilesAndLoadsOne) {
  StartShown();
  const fs::path work(sandbox.work().toStdString());
  for (int i = 1; i <= 9; ++i) {
    const std::string reply =
        Ask(R"({"op":"save","path":")" + (work / ("laser" + std::to_string(i) + ".cfg")).string() +
            R"("})");
    ASSERT_TRUE(Has(reply, R"("ok":true)")) << reply;
  }
  ControllerSettings s = Defaults();
  s.PIDPiezoP = 27;
  s.PIDPiezoG = 251;
  s.Locked = 1;
  const config::ConfigImage image = config::EncodeConfig(s);
  // Saved again, laser3.cfg goes to the top.
  Ask(R"({"op":"save","path":")" + (work / "laser3.cfg").string() + R"("})");
  form.reset();
  client.reset();
  form = std::make_unique<TForm3>();
  ShowActive();
  QMenu* recent = form->Recent1;
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(recent->menuAction()->text().remove('&'), "Recent");
  // Opened as the operator opens it: the File menu, then its Recent item.
  QMenu* file = form->ui->File1;
  file->popup(QPoint(0, 0));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
  file->setActiveAction(recent->menuAction());
  QTest::keyClick(file, Qt::Key_Right);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(recent));
  QStringList names, tips;
  for (QAction* a : recent->actions()) {
    names << a->text().remove('&');
    tips << a->toolTip();
  }
  EXPECT_EQ(names, QStringList({"1 laser3.cfg", "2 laser9.cfg", "3 laser8.cfg", "4 laser7.cfg",
                                "5 laser6.cfg", "6 laser5.cfg", "7 laser4.cfg", "8 laser2.cfg"}));
  EXPECT_EQ(tips.front().toStdString(), (work / "laser3.cfg").string());
  // laser1.cfg, the oldest, fell off. laser3.cfg now holds three other values.
  WriteFile(work / "laser3.cfg", Bytes(image.begin(), image.end()));
  ForgetTraffic();
  recent->setActiveAction(recent->actions().front());
  QTest::keyClick(recent, Qt::Key_Return);
  EXPECT_EQ(settings().PIDPiezoP, 27);
  EXPECT_EQ(settings().PIDPiezoG, 251);
  EXPECT_NE(Traffic(), "") << "the full push";
  QLabel* note = form->findChild<QLabel*>("noteLabel");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(), "Loaded laser3.cfg: 3 settings changed. Ctrl+Z goes back.");
  EXPECT_EQ(form->HistoryEntries.back().entry.source.kind, h::SourceKind::File);
  EXPECT_EQ(form->HistoryEntries.back().entry.source.path, (work / "laser3.cfg").string());
}

}  // namespace
}  // namespace tarnwick::testing
