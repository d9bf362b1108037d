// Undo, redo and going back: each runs the operator's own commit or click for every
// setting it restores, so the board sees what the operator's own change would send;
// Ctrl+Z stays the edit's while it holds typed text; a script's or a file's change is
// confirmed first; History goes back by real clicks; the journal never stops a change.
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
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
        " made: " + h::Summary(form->UndoEntries.nextRedo() ? *form->UndoEntries.nextRedo()
                                                            : h::Entry{}) + "?")))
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
  std::string byHand;
  for (const h::Change& ch : changes)
    byHand += (byHand.empty() ? "" : " ") + OperatorSets(ch.name, ch.before);
  EXPECT_EQ(undo, byHand);
  byHand.clear();
  for (const h::Change& ch : changes)
    byHand += (byHand.empty() ? "" : " ") + OperatorSets(ch.name, ch.after);
  EXPECT_EQ(redo, byHand);
  EXPECT_NE(undo, "");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UndoTableTest,
    ::testing::Values(
        ChangeCase{"commit", &HistoryTest::Commit, {"PIDPiezoP"}, false},
        ChangeCase{"digit_step", &HistoryTest::DigitStep, {"PIDPiezoG"}, false},
        ChangeCase{"switch", &HistoryTest::Switch, {"Lock"}, false},
        ChangeCase{"load", &HistoryTest::Load, {"PIDPiezoP", "PIDPiezoG", "Lock"}, true},
        ChangeCase{"script_set", &HistoryTest::ScriptSet, {"PIDPiezoI", "PIDCurrentP", "ScanOffset"}, true},
        ChangeCase{"go_back", &HistoryTest::GoBack, {"PIDPiezoD", "PIDCurrentEnable"}, false}),
    [](const ::testing::TestParamInfo<ChangeCase>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace tarnwick::testing
