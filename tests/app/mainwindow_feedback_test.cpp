// What the operator gets back from the window: Return and Enter commit in place, a
// refused entry says why beside its edit, the frequency's tip tells the rate the board
// really scans at, a file chosen from the menu is taken only when the panel could have
// written it, and the menu's shortcuts work from the keyboard. All through real key
// events, with the board's side read from the sim board's journal.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <filesystem>
#include <functional>
#include <map>

#include "app/panel.h"
#include "app/window_support.h"
#include "platform/dpc/window/selectionwindow.h"
#include "platform/vcl/edit.h"
#include "support/file_fields.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using U = Ui::Form3;

int Latches(const std::string& trace) {
  int n = 0;
  for (std::size_t at = 0; (at = trace.find(Latch(), at)) != std::string::npos; at += 1) ++n;
  return n;
}

void PutInt32(Bytes& b, std::size_t offset, std::int64_t v) {
  for (std::size_t i = 0; i < 4; ++i)
    b[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
}

// Answers each modal window that opens, from inside its own loop, with the next answer
// given; a window that opens with no answer pending is left to the test's timeout.
class ModalAnswers {
 public:
  using Answer = std::function<void(QWidget*)>;
  ModalAnswers() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
  }
  void next(Answer answer) { pending_ = std::move(answer); }
  // The modal windows answered so far, by class name.
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  void poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !pending_) return;
    seen_.push_back(modal->metaObject()->className());
    Answer answer = std::move(pending_);
    pending_ = nullptr;
    answer(modal);
  }

  QTimer timer_;
  Answer pending_;
  std::vector<std::string> seen_;
};

// A file dialog answered as an operator would: the name typed and Return, or Escape.
ModalAnswers::Answer ChooseFile(const QString& name) {
  return [name](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
    if (name.isEmpty()) {
      QTest::keyClick(dialog, Qt::Key_Escape);
      return;
    }
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(name);
    QTest::keyClick(edit, Qt::Key_Return);
  };
}

class FeedbackTest : public PanelTest {
 protected:
  void StartShown() {
    Start();
    ShowActive();
  }
  fs::path Work() const { return fs::path(sandbox.work().toStdString()); }
  void ShowPageOf(QWidget* w) {
    QTabWidget* pages = ui().PageControl1;
    for (int i = 0; i < pages->count(); ++i)
      if (pages->widget(i)->isAncestorOf(w)) pages->setCurrentIndex(i);
    ASSERT_TRUE(w->isVisible());
  }
  // Into the edit by a click, its text replaced by typing.
  void Type(Edit* edit, const QString& text) {
    ShowPageOf(edit);
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(6, edit->height() / 2));
    ASSERT_EQ(QApplication::focusWidget(), edit);
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  QLabel* Note() const { return form->findChild<QLabel*>("noteLabel"); }
  bool NoteShown() const { return Note() && Note()->isVisible(); }
  // The window as the operator sees it: every edit's text and every box's state.
  std::map<std::string, std::string> Shown() const {
    std::map<std::string, std::string> shown;
    for (const Edit* e : form->findChildren<Edit*>())
      shown[e->objectName().toStdString()] = e->text().toStdString();
    for (const QCheckBox* b : form->findChildren<QCheckBox*>())
      shown[b->objectName().toStdString()] = b->isChecked() ? "checked" : "clear";
    shown["TestWaveformRadioGroup"] = std::to_string(ui().TestWaveformRadioGroup->ItemIndex());
    return shown;
  }
};

// --- Return and Enter --------------------------------------------------------------

struct EnterCase {
  const char* name;
  Edit* U::*edit;
  const char* text;
  const char* writes;  // data registers, in the order the commit sends them
  int latches;
};

void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.name; }

class EnterTest : public FeedbackTest, public ::testing::WithParamInterface<EnterCase> {};

// Return commits once and keeps the edit, its text selected for the next entry; Return
// or the keypad's Enter again, with nothing typed, sends nothing; typing again and the
// keypad's Enter commits again.
TEST_P(EnterTest, ReturnCommitsOnceInPlaceAndNotAgainUntilTyped) {
  const EnterCase& c = GetParam();
  StartShown();
  Edit* edit = ui().*c.edit;
  Type(edit, c.text);
  ForgetTraffic();
  QTest::keyClick(edit, Qt::Key_Return);
  std::string trace = Traffic();
  EXPECT_EQ(DataWrites(trace), c.writes);
  EXPECT_EQ(Latches(trace), c.latches) << trace;
  EXPECT_EQ(QApplication::focusWidget(), edit);
  EXPECT_EQ(edit->selectedText(), edit->text());
  EXPECT_EQ(edit->text(), c.text);

  QTest::keyClick(edit, Qt::Key_Return);
  QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(Traffic(), "") << "nothing typed since the commit";

  // Typed over the selection: the keypad's Enter commits it like Return.
  QTest::keyClicks(edit, c.text);
  QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
  trace = Traffic();
  EXPECT_EQ(DataWrites(trace), c.writes);
  EXPECT_EQ(Latches(trace), c.latches);
  EXPECT_EQ(QApplication::focusWidget(), edit);

  // Leaving still commits as ever, typed or not.
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_EQ(DataWrites(Traffic()), c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EnterTest,
    ::testing::Values(
        EnterCase{"PIDPiezoP", &U::PIDPiezoPEdit, "1193046", "W0=12 W1=34 W2=56", 1},
        EnterCase{"PIDPiezoI", &U::PIDPiezoIEdit, "1193047", "W3=12 W4=34 W5=57", 1},
        EnterCase{"PIDPiezoD", &U::PIDPiezoDEdit, "1193048", "W6=12 W7=34 W8=58", 1},
        EnterCase{"PIDPiezoG", &U::PIDPiezoGEdit, "1193049", "W9=12 W10=34 W11=59", 1},
        EnterCase{"PIDPiezoSetPoint", &U::PIDPiezoSetPointEdit, "-1000", "W12=FC W13=18", 1},
        EnterCase{"PIDCurrentP", &U::PIDCurrentPEdit, "1193050", "W14=12 W15=34 W16=5A", 1},
        EnterCase{"PIDCurrentI", &U::PIDCurrentIEdit, "1193051", "W17=12 W18=34 W19=5B", 1},
        EnterCase{"PIDCurrentD", &U::PIDCurrentDEdit, "1193052", "W20=12 W21=34 W22=5C", 1},
        EnterCase{"PIDCurrentG", &U::PIDCurrentGEdit, "1193053", "W23=12 W24=34 W25=5D", 1},
        EnterCase{"PIDCurrentICutOffFrequency", &U::PIDCurrentICutOffFrequencyEdit, "4660",
                  "W26=12 W27=34", 1},
        EnterCase{"InputLowPassCutOffFreq", &U::InputLowPassCutOffFreqEdit, "1193054",
                  "W31=12 W32=34 W33=5E", 1},
        EnterCase{"InputHighPassCutOffFreq", &U::InputHighPassCutOffFreqEdit, "1193055",
                  "W34=12 W35=34 W36=5F", 1},
        EnterCase{"InputOffset", &U::InputOffsetEdit, "-2", "W37=FF W38=FE", 1},
        EnterCase{"InputGain", &U::InputGainEdit, "4661", "W39=12 W40=35", 1},
        EnterCase{"ScanOffset", &U::ScanOffsetEdit, "-3", "W45=FF W46=FD", 1},
        // The amplitude, then step and divider from it and the stored 50 mHz.
        EnterCase{"ScanAmplitude", &U::ScanAmplitudeEdit, "1000",
                  "W47=03 W48=E8 W41=00 W42=01 W43=13 W44=88", 3},
        EnterCase{"ScanFrequency", &U::ScanFrequencyEdit, "1000", "W41=00 W42=01 W43=00 W44=07",
                  2}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Into an edit and out of it by Return, nothing typed: nothing is sent.
TEST_F(FeedbackTest, ReturnWithoutTypingSendsNothing) {
  StartShown();
  Edit* edit = ui().PIDPiezoGEdit;
  ShowPageOf(edit);
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(6, edit->height() / 2));
  ASSERT_EQ(QApplication::focusWidget(), edit);
  ForgetTraffic();
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(Traffic(), "");
  // A digit step commits by itself: Return after it has nothing new to send.
  QTest::keyClick(edit, Qt::Key_Up);
  EXPECT_FALSE(DataWrites(Traffic()).empty());
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(Traffic(), "");
}

// --- The note on a refused entry ---------------------------------------------------

// Refused on Return: the stored value is back and sent again once, the note says why,
// the focus stays.
TEST_F(FeedbackTest, ARefusedReturnSaysWhyBesideTheEdit) {
  StartShown();
  Edit* edit = ui().PIDPiezoPEdit;
  Type(edit, "12.5");
  ForgetTraffic();
  QTest::keyClick(edit, Qt::Key_Return);
  const std::string trace = Traffic();
  EXPECT_EQ(DataWrites(trace), "W0=00 W1=00 W2=01");
  EXPECT_EQ(Latches(trace), 1);
  EXPECT_EQ(edit->text(), "1");
  EXPECT_EQ(QApplication::focusWidget(), edit);
  ASSERT_TRUE(NoteShown());
  EXPECT_EQ(Note()->text(), "12.5 is not a whole number; kept 1");
  EXPECT_TRUE(NoMessageBoxShown());
}

// Refused on Tab: the note survives the focus change that made the commit and any after
// it, sits to the right of its edit inside the window, takes no focus, and goes by itself.
TEST_F(FeedbackTest, ARefusedTabShowsANoteThatOutlivesFocusChanges) {
  StartShown();
  Edit* edit = ui().PIDPiezoPEdit;
  Type(edit, "20000000");
  QTest::keyClick(edit, Qt::Key_Tab);
  ASSERT_NE(QApplication::focusWidget(), edit);
  ASSERT_TRUE(QTest::qWaitFor([this] { return NoteShown(); }, 5000));
  QCoreApplication::processEvents();  // the focus change's own events
  ASSERT_TRUE(NoteShown());
  EXPECT_EQ(Note()->text(), "20000000 is above 16777215; kept 1");
  const QRect note = Note()->geometry();
  const QRect at(edit->mapTo(form.get(), QPoint(0, 0)), edit->size());
  EXPECT_GE(note.left(), at.right()) << "beside the edit";
  EXPECT_TRUE(note.top() < at.bottom() && at.top() < note.bottom());
  EXPECT_TRUE(form->rect().contains(note));

  Type(ui().PIDPiezoIEdit, "5");
  EXPECT_TRUE(NoteShown()) << "a click elsewhere leaves it";
  EXPECT_TRUE(QTest::qWaitFor([this] { return !NoteShown(); }, 15000)) << "it goes by itself";
  EXPECT_EQ(QApplication::focusWidget(), ui().PIDPiezoIEdit) << "its going moves no focus";
}

// A digit step on refused text steps from the stored value; its focus round trip does
// not take the note away.
TEST_F(FeedbackTest, ARefusalInsideADigitStepKeepsItsNote) {
  StartShown();
  Edit* edit = ui().ScanOffsetEdit;
  Type(edit, "abc");
  ForgetTraffic();
  QTest::keyClick(edit, Qt::Key_Up);
  EXPECT_NE(settings().ScanOffset, 0) << "stepped from the stored 0";
  EXPECT_EQ(edit->text(), QString::number(settings().ScanOffset));
  EXPECT_NE(DataWrites(Traffic()), "");
  ASSERT_TRUE(QTest::qWaitFor([this] { return NoteShown(); }, 5000));
  QCoreApplication::processEvents();  // the step's focus round trip
  ASSERT_TRUE(NoteShown());
  EXPECT_EQ(Note()->text(), "abc is not a whole number; kept 0");
  EXPECT_EQ(QApplication::focusWidget(), edit);
}

// The push shows a stored value the bounds refuse (from default.cfg) as it is: no note,
// and leaving the edit untouched adds none either.
TEST_F(FeedbackTest, AStoredValueOutOfBoundsBringsNoNote) {
  Bytes file = kDefaultBytes;
  PutInt32(file, 0, 20000000);
  WriteFile(Work() / "default.cfg", file);
  StartShown();
  EXPECT_EQ(ui().PIDPiezoPEdit->text(), "20000000");
  Edit* edit = ui().PIDPiezoPEdit;
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(6, edit->height() / 2));
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_FALSE(NoteShown());
}

// --- The rate the board scans at ---------------------------------------------------

// Amplitude 50 at 50 mHz asks for a divider of 100000: 65535 is sent, and the tip says
// what the board runs; alone while hints are off, under the hint while they are on.
TEST_F(FeedbackTest, TheFrequencyTipTellsTheRateTheBoardRuns) {
  StartShown();
  const QString hint =
      "Scan frequency in mHz. Cursor up/down to increment/decrement digit, cursor left/right "
      "to select digit, or enter number manually.";
  Edit* frequency = ui().ScanFrequencyEdit;
  ShowPageOf(frequency);
  EXPECT_EQ(TipOf(frequency), "The board scans at 0.0502 Hz");

  Type(ui().ScanAmplitudeEdit, "50");
  ForgetTraffic();
  QTest::keyClick(ui().ScanAmplitudeEdit, Qt::Key_Tab);
  EXPECT_EQ(DataWrites(Traffic()), "W47=00 W48=32 W41=00 W42=01 W43=FF W44=FF");
  const QString rate = "The board scans at 0.0763 Hz, the slowest it can at amplitude 50";
  EXPECT_EQ(TipOf(frequency), rate);
  EXPECT_EQ(TipOf(ui().ScanOffsetEdit), std::nullopt) << "other controls follow the switch";

  TriggerFromMenu(form->menuBar(), ui().EnableHints1);
  EXPECT_EQ(TipOf(frequency), hint + "\n0 to 16777215 mHz\n" + rate);
  EXPECT_EQ(frequency->toolTip(), hint) << "the hint itself is unchanged";
}

// Each edit's hint says in a second line what its commit takes, and in what unit where
// it has one; only while hints are on, and the control's hint stays as designed.
TEST_F(FeedbackTest, EachEditsHintGivesItsRangeAndUnitInASecondLine) {
  StartShown();
  struct Case {
    Edit* Ui::Form3::*edit;
    const char* line;
  };
  const Case cases[] = {
      {&U::PIDCurrentICutOffFrequencyEdit, "0 to 65535 Hz"},
      {&U::InputLowPassCutOffFreqEdit, "0 to 16777215 Hz"},
      {&U::InputHighPassCutOffFreqEdit, "0 to 16777215 Hz"},
      {&U::PIDPiezoGEdit, "0 to 16777215"},
      {&U::PIDPiezoSetPointEdit, "-32768 to 32767"},
      {&U::InputGainEdit, "0 to 65535"},
      {&U::ScanAmplitudeEdit, "0 to 65535"},
  };
  for (const Case& c : cases) {
    Edit* edit = ui().*c.edit;
    SCOPED_TRACE(edit->objectName().toStdString());
    ShowPageOf(edit);
    EXPECT_EQ(TipOf(edit), std::nullopt) << "hints off: no tip";
  }
  TriggerFromMenu(form->menuBar(), ui().EnableHints1);
  for (const Case& c : cases) {
    Edit* edit = ui().*c.edit;
    SCOPED_TRACE(edit->objectName().toStdString());
    ShowPageOf(edit);
    const QString hint = edit->toolTip();
    EXPECT_FALSE(hint.contains(QLatin1Char('\n'))) << "toolTip() is the hint alone";
    EXPECT_EQ(TipOf(edit), hint + "\n" + c.line);
  }
  EXPECT_EQ(TipOf(ui().PIDPiezoGIncreaseButton), ui().PIDPiezoGIncreaseButton->toolTip())
      << "the buttons' hints are as designed";
}

// --- File > Load, strictly ---------------------------------------------------------

using Field = FileField;
constexpr const auto& kFields = kFileFields;

void Put(Bytes& b, const Field& f, std::int64_t v) {
  if (f.flag)
    b[f.offset] = static_cast<std::uint8_t>(v);
  else
    PutInt32(b, f.offset, v);
}

// One file per value one past a bound (flags 2 and 255, the waveform 2 and -1), each
// loaded from the menu into the same window: each is refused with its reason, and the
// settings, the window and the board stay as they were.
TEST_F(FeedbackTest, LoadRefusesEveryValueOutsideItsRange) {
  StartShown();
  ModalAnswers answers;
  const ControllerSettings before = settings();
  const auto shown = Shown();
  const fs::path file = Work() / "bad.cfg";
  std::size_t boxesSeen = 0;
  for (const Field& f : kFields) {
    std::vector<std::pair<std::int64_t, std::string>> refused;
    if (f.min == 0 && f.max == 1) {
      for (const std::int64_t v : {2, 255}) refused.push_back({v, ", not 0 or 1."});
      if (!f.flag) refused.push_back({-1, ", not 0 or 1."});
    } else {
      refused.push_back({f.max + 1, ", above its largest value " + std::to_string(f.max) + "."});
      refused.push_back({f.min - 1, ", below its smallest value " + std::to_string(f.min) + "."});
    }
    for (const auto& [value, why] : refused) {
      SCOPED_TRACE(std::string(f.name) + " = " + std::to_string(value));
      Bytes b = kDefaultBytes;
      Put(b, f, value);
      WriteFile(file, b);
      ForgetTraffic();
      answers.next(ChooseFile(QString::fromStdString(file.string())));
      ui().LoadSettings1->trigger();
      ASSERT_EQ(boxes.seen().size(), ++boxesSeen);
      EXPECT_EQ(
          boxes.seen().back().text.toStdString(),
          std::string(f.name) + " is " + std::to_string(value) + why + " Nothing was loaded.");
      EXPECT_EQ(Traffic(), "");
      EXPECT_TRUE(settings() == before);
      EXPECT_EQ(Shown(), shown);
    }
  }
}

// A text file of 107 bytes is refused at its first field.
TEST_F(FeedbackTest, LoadRefusesATextFileByItsFirstValue) {
  StartShown();
  ModalAnswers answers;
  std::string text(107, ' ');
  const std::string line = "# Tarnwick settings for the 780 nm laser, written by hand";
  text.replace(0, line.size(), line);
  const fs::path file = Work() / "notes.txt";
  WriteFile(file, Bytes(text.begin(), text.end()));
  answers.next(ChooseFile(QString::fromStdString(file.string())));
  ForgetTraffic();
  TriggerFromMenu(form->menuBar(), ui().LoadSettings1);
  ASSERT_EQ(boxes.seen().size(), 1u);
  EXPECT_EQ(boxes.seen().front().text,
            "PIDPiezoP is 1632903203, above its largest value 16777215. Nothing was loaded.");
  EXPECT_EQ(Traffic(), "");
  EXPECT_EQ(settings().PIDPiezoP, 1);
}

// Every field at its largest, then at its smallest: both files load and reach the board.
TEST_F(FeedbackTest, LoadTakesEveryValueAtBothBounds) {
  StartShown();
  ModalAnswers answers;
  const fs::path file = Work() / "edge.cfg";
  for (const bool largest : {true, false}) {
    Bytes b = kDefaultBytes;
    for (const Field& f : kFields) Put(b, f, largest ? f.max : f.min);
    WriteFile(file, b);
    ForgetTraffic();
    answers.next(ChooseFile(QString::fromStdString(file.string())));
    ui().LoadSettings1->trigger();
    EXPECT_TRUE(NoMessageBoxShown()) << boxes.seen().front().text.toStdString();
    EXPECT_EQ(settings().PIDPiezoP, largest ? 16777215 : 0);
    EXPECT_EQ(settings().PIDPiezoSetPoint, largest ? 32767 : -32768);
    EXPECT_EQ(settings().ScanSetPoint, largest ? 1 : 0);
    EXPECT_EQ(settings().TestWaveformIndex, largest ? 1 : 0);
    EXPECT_EQ(ui().PIDPiezoSetPointEdit->text(), largest ? "32767" : "-32768");
    EXPECT_NE(Traffic(), "") << "the full push";
    EXPECT_EQ(board()->active(0), largest ? 0xFF : 0x00);
  }
  // No refusal: the note says what the last load changed.
  ASSERT_TRUE(NoteShown());
  EXPECT_TRUE(Note()->text().startsWith("Loaded edge.cfg: ")) << Note()->text().toStdString();
}

// --- Shortcuts ---------------------------------------------------------------------

TEST_F(FeedbackTest, TheMenuShowsItsShortcuts) {
  StartShown();
  const std::pair<QAction*, const char*> expected[] = {{ui().LoadSettings1, "Ctrl+O"},
                                                       {ui().SaveConfig1, "Ctrl+S"},
                                                       {ui().SaveConfigas1, "Ctrl+Shift+S"},
                                                       {ui().Exit1, "Ctrl+Q"},
                                                       {ui().SelectDevice1, "Ctrl+D"}};
  for (const auto& [action, keys] : expected)
    EXPECT_EQ(action->shortcut().toString().toStdString(), keys) << action->text().toStdString();
  EXPECT_TRUE(ui().EnableHints1->shortcut().isEmpty());
}

// Typed from inside an edit, as the operator works: each shortcut runs its item.
TEST_F(FeedbackTest, ShortcutsRunTheirItemsFromTheKeyboard) {
  dpc::installSelectionWindow();  // as the program's entry does
  StartShown();
  ModalAnswers answers;
  Edit* edit = ui().PIDPiezoPEdit;
  Type(edit, "77");
  QTest::keyClick(edit, Qt::Key_Return);

  ASSERT_FALSE(fs::exists(Work() / "default.cfg"));
  QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
  Bytes saved = kDefaultBytes;
  PutInt32(saved, 0, 77);
  EXPECT_EQ(ReadFile(Work() / "default.cfg"), saved) << "Ctrl+S saves default.cfg";

  answers.next(ChooseFile({}));
  QTest::keyClick(edit, Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(answers.seen().size(), 1u) << "Ctrl+O";
  answers.next([](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  ShowActive();  // a window manager gives the window back after a dialog; Xvfb has none
  QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(answers.seen().size(), 2u) << "Ctrl+Shift+S";
  ShowActive();
  answers.next([](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), "DPComm");
    QTest::keyClick(w, Qt::Key_Escape);
  });
  QTest::keyClick(edit, Qt::Key_D, Qt::ControlModifier);
  ASSERT_EQ(answers.seen().size(), 3u) << "Ctrl+D";
  ShowActive();
  EXPECT_EQ(answers.seen()[0], "QFileDialog");
  EXPECT_EQ(answers.seen()[1], "QFileDialog");
  EXPECT_EQ(ReadFile(Work() / "default.cfg"), saved) << "none of them saved";

  fs::remove(Work() / "default.cfg");
  QTest::keyClick(edit, Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }));
  EXPECT_EQ(ReadFile(Work() / "default.cfg"), saved) << "Ctrl+Q exits and saves";
  EXPECT_TRUE(NoMessageBoxShown());
}

}  // namespace
}  // namespace tarnwick::testing
