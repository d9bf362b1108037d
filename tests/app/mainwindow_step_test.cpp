// Digit steps on a shown, active panel, driven by clicks on "+"/"-" and by arrow keys in
// the edit: the text and selection the edit ends with, and what reached the board.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/panel.h"
#include "control/digit_step_examples.h"
#include "platform/vcl/edit.h"

namespace tarnwick::testing {
namespace {

using namespace steps;

using EditField = Edit* Ui::Form3::*;
using ButtonField = QPushButton* Ui::Form3::*;

struct Parameter {
  EditField edit;
  ButtonField increase;
  ButtonField decrease;
  std::int32_t ControllerSettings::*setting;
  std::vector<int> registers;  // most significant byte first
  std::int32_t min;
  std::int32_t max;
};

using U3 = Ui::Form3;
using S = ControllerSettings;
const Parameter kPiezoP{&U3::PIDPiezoPEdit,
                        &U3::PIDPiezoPIncreaseButton,
                        &U3::PIDPiezoPDecreaseButton,
                        &S::PIDPiezoP,
                        {0, 1, 2},
                        0,
                        16777215};
const Parameter kInputOffset{&U3::InputOffsetEdit,
                             &U3::InputOffsetIncreaseButtton,
                             &U3::InputOffsetDecreaseButtton,
                             &S::InputOffset,
                             {37, 38},
                             -32768,
                             32767};
const Parameter kScanOffset{&U3::ScanOffsetEdit,
                            &U3::ScanOffsetIncreaseButton,
                            &U3::ScanOffsetDecreaseButton,
                            &S::ScanOffset,
                            {45, 46},
                            -32768,
                            32767};
const Parameter kScanAmplitude{&U3::ScanAmplitudeEdit,
                               &U3::ScanAmplitudeIncreaseButton,
                               &U3::ScanAmplitudeDecreaseButton,
                               &S::ScanAmplitude,
                               {47, 48},
                               0,
                               65535};
const Parameter kScanFrequency{&U3::ScanFrequencyEdit,
                               &U3::ScanFrequencyIncreaseButton,
                               &U3::ScanFrequencyDecreaseButton,
                               &S::ScanFrequency,
                               {},
                               0,
                               16777215};

// The writes of a value to its registers, then the latch.
std::string Commit(const Parameter& p, std::int32_t value) {
  std::string out;
  const auto bits = static_cast<std::uint32_t>(value);
  const std::size_t n = p.registers.size();
  for (std::size_t i = 0; i < n; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "W%d=%02X ", p.registers[i],
                  static_cast<unsigned>((bits >> (8 * (n - 1 - i))) & 0xFF));
    out += buf;
  }
  return out + Latch();
}

// What the commit of a typed text sends: its value, or the stored one if it is refused.
std::int32_t CommittedValue(const Parameter& p, const std::string& text, std::int32_t stored) {
  std::int32_t v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end || v < p.min || v > p.max) return stored;
  return v;
}

enum class Via { Button, Key };
void PrintTo(Via v, std::ostream* os) { *os << (v == Via::Button ? "Button" : "Key"); }

class StepWindowTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    Start();
    ShowActive();
  }

  Edit* EditOf(const Parameter& p) const { return ui().*p.edit; }

  // Shows the edit's page, gives the edit the focus with the text and selection the
  // operator left, and the stored value; forgets the traffic that took.
  void Prepare(const Parameter& p, const QString& text, int selStart, int selLength,
               std::int32_t stored) {
    Edit* edit = EditOf(p);
    QTabWidget* pages = ui().PageControl1;
    for (int i = 0; i < pages->count(); ++i)
      if (pages->widget(i)->isAncestorOf(edit)) pages->setCurrentIndex(i);
    edit->SetText(text);
    edit->SetFocus();
    edit->SetSelStart(selStart);
    edit->SetSelLength(selLength);
    settings().*p.setting = stored;
    ASSERT_TRUE(edit->hasFocus());
    ASSERT_EQ(edit->Text(), text);
    ASSERT_EQ(edit->SelStart(), selStart);
    ASSERT_EQ(edit->SelLength(), selLength);
    ForgetTraffic();
  }

  void Step(const Parameter& p, Via how, Dir dir) {
    if (how == Via::Button)
      QTest::mouseClick(ui().*(dir == Dir::Up ? p.increase : p.decrease), Qt::LeftButton);
    else
      QTest::keyClick(EditOf(p), dir == Dir::Up ? Qt::Key_Up : Qt::Key_Down);
  }

  // The text, the selection as shown, and the focus after a step.
  void ExpectEdit(const Parameter& p, const QString& text, int selStart, int selLength) {
    Edit* edit = EditOf(p);
    EXPECT_EQ(edit->Text(), text);
    EXPECT_EQ(edit->SelStart(), selStart);
    EXPECT_EQ(edit->SelLength(), selLength);
    EXPECT_EQ(edit->selectedText(), text.mid(selStart, selLength)) << "not the whole text";
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_TRUE(edit->hasFocus());
  }
};

// --- The worked examples, by button and by key ----------------------------------------

struct WindowCase {
  Row row;
  std::size_t index;
  Via how;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
  PrintTo(c.row, os);
  *os << (c.how == Via::Button ? " button" : " key");
}

std::vector<WindowCase> AllForms() {
  std::vector<WindowCase> out;
  for (std::size_t i = 0; i < std::size(kWorkedExamples); ++i)
    for (Via how : {Via::Button, Via::Key}) out.push_back({kWorkedExamples[i], i, how});
  return out;
}

class WorkedExampleWindowTest : public StepWindowTest,
                                public ::testing::WithParamInterface<WindowCase> {};

// A click takes the focus from the edit first, which commits the text as it stood; the
// step then commits its own value once. The arrow key commits once.
TEST_P(WorkedExampleWindowTest, ShowsTheStepAndCommitsIt) {
  const Row& r = GetParam().row;
  const Via how = GetParam().how;
  const Parameter& p = r.bounds == Bounds::Gain ? kPiezoP : kInputOffset;
  ASSERT_NO_FATAL_FAILURE(Prepare(p, r.text, r.selStart, r.selLength, r.stored));

  Step(p, how, r.dir);

  ExpectEdit(p, r.newText, r.newSelStart, r.newSelLength);
  const std::int32_t stepped = std::stoi(r.newText);
  std::string expected = Commit(p, stepped);
  if (how == Via::Button)
    expected = Commit(p, CommittedValue(p, r.text, r.stored)) + " " + expected;
  EXPECT_EQ(Traffic(), expected);
  EXPECT_EQ(settings().*p.setting, stepped);
  EXPECT_TRUE(NoMessageBoxShown());
}

INSTANTIATE_TEST_SUITE_P(Table, WorkedExampleWindowTest, ::testing::ValuesIn(AllForms()),
                         [](const auto& param_info) {
                           const WindowCase& c = param_info.param;
                           return RowName(c.row, c.index) +
                                  (c.how == Via::Button ? "_button" : "_key");
                         });

// --- Scan timing follows a step -------------------------------------------------------

struct ScanCase {
  const char* name;
  const Parameter* parameter;
  Dir dir;
  const char* text;
  int selStart;
  int selLength;
  const char* newText;
  int newSelStart;     // one digit selected
  std::string before;  // the commit a click makes before the step
  std::string after;   // the step's commit
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanStepTest : public StepWindowTest,
                     public ::testing::WithParamInterface<std::tuple<ScanCase, Via>> {};

TEST_P(ScanStepTest, SendsTheNewStepAndDivider) {
  const auto& [c, how] = GetParam();
  ASSERT_EQ(settings().ScanAmplitude, 32767);
  ASSERT_EQ(settings().ScanFrequency, 50);
  const Parameter& p = *c.parameter;
  ASSERT_NO_FATAL_FAILURE(Prepare(p, c.text, c.selStart, c.selLength, settings().*p.setting));

  Step(p, how, c.dir);

  ExpectEdit(p, c.newText, c.newSelStart, 1);
  EXPECT_EQ(Traffic(), how == Via::Button ? c.before + " " + c.after : c.after);
  EXPECT_EQ(settings().*p.setting, std::stoi(c.newText));
}

// Amplitude 32767 and 50 mHz give step 1 and divider 152; 51 mHz gives 149 and
// amplitude 22767 gives 219.
const std::string kStepOne = "W41=00 W42=01 " + Latch();
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanStepTest,
    ::testing::Combine(
        ::testing::Values(
            ScanCase{"frequency_up", &kScanFrequency, Dir::Up, "50", 2, 0, "51", 1,
                     kStepOne + " W43=00 W44=98 " + Latch(),
                     kStepOne + " W43=00 W44=95 " + Latch()},
            ScanCase{"amplitude_down", &kScanAmplitude, Dir::Down, "32767", 0, 1, "22767", 0,
                     "W47=7F W48=FF " + Latch() + " " + kStepOne + " W43=00 W44=98 " + Latch(),
                     "W47=58 W48=EF " + Latch() + " " + kStepOne + " W43=00 W44=DB " + Latch()}),
        ::testing::Values(Via::Button, Via::Key)),
    [](const auto& param_info) {
      return std::string(std::get<0>(param_info.param).name) +
             (std::get<1>(param_info.param) == Via::Button ? "_button" : "_key");
    });

// --- Bounds ---------------------------------------------------------------------------

// The scan offset steps to its limits and stays there, and every press still commits.
TEST_F(StepWindowTest, ScanOffsetReachesItsLimitsAndNoFurther) {
  struct Run {
    Dir dir;
    const char* text;
    std::vector<std::int32_t> values;  // after each press
  } const runs[] = {{Dir::Up, "32765", {32766, 32767, 32767, 32767}},
                    {Dir::Down, "-32766", {-32767, -32768, -32768, -32768}}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.text);
    const int end = static_cast<int>(std::string(run.text).size());
    ASSERT_NO_FATAL_FAILURE(Prepare(kScanOffset, run.text, end, 0, std::stoi(run.text)));
    for (std::int32_t v : run.values) {
      Step(kScanOffset, Via::Key, run.dir);
      const QString text = QString::number(v);
      ExpectEdit(kScanOffset, text, static_cast<int>(text.size()) - 1, 1);
      EXPECT_EQ(Traffic(), Commit(kScanOffset, v));
      EXPECT_EQ(settings().ScanOffset, v);
    }
  }
  // A click at the limit: the commit of the click and the step's, both of the limit.
  ASSERT_NO_FATAL_FAILURE(Prepare(kScanOffset, "-32768", 6, 0, -32768));
  Step(kScanOffset, Via::Button, Dir::Down);
  ExpectEdit(kScanOffset, "-32768", 5, 1);
  EXPECT_EQ(Traffic(), Commit(kScanOffset, -32768) + " " + Commit(kScanOffset, -32768));
}

// --- Held keys and other keys ---------------------------------------------------------

// Records the edit's text each time it paints.
class PaintLog : public QObject {
 public:
  explicit PaintLog(QWidget* watched) : watched_(watched) { watched->installEventFilter(this); }
  ~PaintLog() override { watched_->removeEventFilter(this); }
  PaintLog(const PaintLog&) = delete;
  PaintLog& operator=(const PaintLog&) = delete;

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      texts.push_back(static_cast<QLineEdit*>(object)->text().toStdString());
    return false;
  }
  std::vector<std::string> texts;

 private:
  QWidget* watched_;
};

// Auto-repeat queues key presses faster than a step is done: each press steps once,
// and each stepped value is painted before the next press is handled.
TEST_F(StepWindowTest, AHeldKeyStepsOncePerPressAndPaintsEachValue) {
  ASSERT_NO_FATAL_FAILURE(Prepare(kPiezoP, "1234", 4, 0, 1234));
  Edit* edit = EditOf(kPiezoP);
  PaintLog paints(edit);
  for (int i = 0; i < 5; ++i) {
    // Units selected after each step: the held key keeps stepping them.
    QCoreApplication::postEvent(
        edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true));
  }
  // All five are queued before the first is handled.
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->Text() == "1239"; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(edit->Text(), "1239") << "one step per press";
  ExpectEdit(kPiezoP, "1239", 3, 1);
  std::string expected;
  for (std::int32_t v : {1235, 1236, 1237, 1238, 1239}) {
    if (!expected.empty()) expected += ' ';
    expected += Commit(kPiezoP, v);
  }
  EXPECT_EQ(Traffic(), expected);
  // Each value was on screen before the next step began.
  std::vector<std::string> seen;
  for (const std::string& t : paints.texts)
    if (seen.empty() || seen.back() != t) seen.push_back(t);
  const std::vector<std::string> steps{"1235", "1236", "1237", "1238", "1239"};
  std::size_t next = 0;
  for (const std::string& t : seen)
    if (next < steps.size() && t == steps[next]) ++next;
  EXPECT_EQ(next, steps.size()) << "painted: " << ::testing::PrintToString(paints.texts);
}

struct KeyCase {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* text;  // from "1234" with the caret at 2
  int selStart;
  int selLength;
  bool steps;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyTest : public StepWindowTest, public ::testing::WithParamInterface<KeyCase> {};

// Up and Down step whatever modifiers are held; any other key is the edit's own, and
// nothing is committed for it.
TEST_P(KeyTest, StepsOnlyOnUpAndDown) {
  const KeyCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Prepare(kPiezoP, "1234", 2, 0, 1234));
  QTest::keyClick(EditOf(kPiezoP), c.key, c.modifiers);
  ExpectEdit(kPiezoP, c.text, c.selStart, c.selLength);
  EXPECT_EQ(Traffic(), c.steps ? Commit(kPiezoP, std::stoi(c.text)) : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTest,
    ::testing::Values(KeyCase{"up", Qt::Key_Up, Qt::NoModifier, "1334", 1, 1, true},
                      KeyCase{"shift_up", Qt::Key_Up, Qt::ShiftModifier, "1334", 1, 1, true},
                      KeyCase{"ctrl_up", Qt::Key_Up, Qt::ControlModifier, "1334", 1, 1, true},
                      KeyCase{"shift_down", Qt::Key_Down, Qt::ShiftModifier, "1134", 1, 1, true},
                      KeyCase{"ctrl_shift_down", Qt::Key_Down,
                              Qt::ControlModifier | Qt::ShiftModifier, "1134", 1, 1, true},
                      KeyCase{"left", Qt::Key_Left, Qt::NoModifier, "1234", 1, 0, false},
                      KeyCase{"right", Qt::Key_Right, Qt::NoModifier, "1234", 3, 0, false},
                      KeyCase{"shift_left", Qt::Key_Left, Qt::ShiftModifier, "1234", 1, 1, false},
                      KeyCase{"home", Qt::Key_Home, Qt::NoModifier, "1234", 0, 0, false},
                      KeyCase{"digit", Qt::Key_5, Qt::NoModifier, "12534", 3, 0, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// With another window active, Qt sends the panel no focus events; the click still
// commits the text as it stood, the step commits once, and the edit is the window's
// focus for when it comes back.
TEST_F(StepWindowTest, AStepInAnInactiveWindowStillCommitsOnce) {
  ASSERT_NO_FATAL_FAILURE(Prepare(kPiezoP, "1234", 4, 0, 1234));
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  ASSERT_FALSE(form->isActiveWindow());
  ForgetTraffic();
  QTest::mouseClick(ui().PIDPiezoPIncreaseButton, Qt::LeftButton);
  EXPECT_EQ(EditOf(kPiezoP)->Text(), "1235");
  EXPECT_EQ(Traffic(), Commit(kPiezoP, 1234) + " " + Commit(kPiezoP, 1235));
  EXPECT_EQ(settings().PIDPiezoP, 1235);
  EXPECT_EQ(form->focusWidget(), EditOf(kPiezoP));
}

}  // namespace
}  // namespace tarnwick::testing
