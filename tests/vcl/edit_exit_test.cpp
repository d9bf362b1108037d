// The edit's exit on a real window system: every focus move within the window commits
// before the call that made it returns; deactivation, menus, closing and destroying
// the window do not commit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/edit.h"
#include "platform/vcl/form.h"

namespace tarnwick {
namespace {

// A form like the panel's window; the form itself stops exits once a close is accepted.
class PanelLikeForm : public Form {
 public:
  // The widgets are created without a parent; the layouts, addTab and setCentralWidget hand them
  // to the form, which then deletes them. The order of creation is also the tab order: Tab from
  // edit reaches other, and Shift+Tab goes back to the tab bar. The second page holds only far, so
  // a switch to that page has one edit to give the focus to.
  PanelLikeForm() {
    pages = new QTabWidget;
    auto* lock = new QWidget;
    auto* layout = new QVBoxLayout(lock);
    edit = new Edit;
    other = new Edit;
    button = new QPushButton("+");
    layout->addWidget(edit);
    layout->addWidget(other);
    layout->addWidget(button);
    auto* scan = new QWidget;
    far = new Edit(scan);
    pages->addTab(lock, "Lock");
    pages->addTab(scan, "Scan");
    setCentralWidget(pages);
    help = menuBar()->addMenu("Help");
    help->addAction("Enable Hints");
  }
  ~PanelLikeForm() override {
    // The flag has to be set before the page is hidden, because hiding a focused edit makes Qt
    // pass the focus on, and that would run OnExit. This destructor body runs before Form's
    // destructor, so the pages still exist here.
    SetTearingDown(true);
    // Taking controls apart moves the focus within the window; no commit for that.
    pages->widget(0)->hide();
  }

  QTabWidget* pages;
  Edit* edit;
  Edit* other;
  Edit* far;
  QPushButton* button;
  QMenu* help;
};

// Gives false if the window isn't active within Qt's default waiting time. Callers wrap it in
// ASSERT_TRUE, since focus checks mean nothing in an inactive window.
bool ShowActive(QWidget& w) {
  w.show();
  w.activateWindow();
  return QTest::qWaitForWindowActive(&w);
}

// Starts each test with an active window whose edit has the focus, holds "1234" and has "23"
// selected. The handler writes the edit's state to the log at the moment of the exit, so tests can
// check both when the exit ran and what it saw.
class EditExitTest : public ::testing::Test {
 public:
  void SetUp() override {
    form = std::make_unique<PanelLikeForm>();
    edit = form->edit;
    edit->SetText("1234");
    // Leaving the edit as SetUp left it logs "exit 1234 1,2": the text, then the start and length
    // of the selection.
    edit->OnExit = [this] {
      log.push_back("exit " + edit->Text().toStdString() + " " + std::to_string(edit->SelStart()) +
                    "," + std::to_string(edit->SelLength()));
    };
    ASSERT_TRUE(ShowActive(*form));
    // The focus comes first and the selection second: with AutoSelect on, the arriving focus
    // selects the whole text and would overwrite a selection made earlier.
    edit->SetFocus();
    edit->SetSelStart(1);
    edit->SetSelLength(2);
    ASSERT_TRUE(edit->hasFocus());
    log.clear();
  }
  // Does nothing if the test has already destroyed the form.
  void TearDown() override { form.reset(); }

  std::vector<std::string> log;  // outlives the window, whose edit writes to it
  std::unique_ptr<PanelLikeForm> form;
  Edit* edit = nullptr;
};

// --- Moves within the window ----------------------------------------------------------

struct MoveCase {
  const char* name;
  // Both are functions of the fixture, not widgets, because the table is built before any form
  // exists.
  std::function<void(EditExitTest&)> move;
  std::function<QWidget*(EditExitTest&)> target;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class FocusMoveTest : public EditExitTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(FocusMoveTest, CommitsBeforeTheMoveReturns) {
  GetParam().move(*this);
  // This entry marks the moment the move came back. An exit that ran later, from the event loop,
  // would stand after it or be missing, and the comparison would fail.
  log.push_back("returned");
  EXPECT_EQ(log, (std::vector<std::string>{"exit 1234 1,2", "returned"}));
  EXPECT_EQ(QApplication::focusWidget(), GetParam().target(*this));
  // The selection can still be read after the focus has gone, although another widget is now
  // focused.
  EXPECT_EQ(edit->SelStart(), 1);
  EXPECT_EQ(edit->SelLength(), 2);
}

// The point is in the tab bar's coordinates, so a click at it must be sent to the tab bar and not
// to the tab widget.
QPoint TabCenter(QTabWidget* pages, int index) { return pages->tabBar()->tabRect(index).center(); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FocusMoveTest,
    ::testing::Values(
        MoveCase{"tab_key", [](auto& fx) { QTest::keyClick(fx.edit, Qt::Key_Tab); },
                 [](auto& fx) -> QWidget* { return fx.form->other; }},
        MoveCase{"backtab_key",
                 [](auto& fx) { QTest::keyClick(fx.edit, Qt::Key_Tab, Qt::ShiftModifier); },
                 [](auto& fx) -> QWidget* { return fx.form->pages->tabBar(); }},
        MoveCase{"click_on_button",
                 [](auto& fx) { QTest::mouseClick(fx.form->button, Qt::LeftButton); },
                 [](auto& fx) -> QWidget* { return fx.form->button; }},
        MoveCase{"click_on_edit",
                 [](auto& fx) { QTest::mouseClick(fx.form->other, Qt::LeftButton); },
                 [](auto& fx) -> QWidget* { return fx.form->other; }},
        MoveCase{"program_SetFocus", [](auto& fx) { fx.form->other->SetFocus(); },
                 [](auto& fx) -> QWidget* { return fx.form->other; }},
        // QTabWidget hands its focus on to its tab bar.
        MoveCase{"program_setFocus_page_control", [](auto& fx) { fx.form->pages->setFocus(); },
                 [](auto& fx) -> QWidget* { return fx.form->pages->tabBar(); }},
        MoveCase{"program_page_change", [](auto& fx) { fx.form->pages->setCurrentIndex(1); },
                 [](auto& fx) -> QWidget* { return fx.form->far; }},
        MoveCase{"click_on_tab",
                 [](auto& fx) {
                   QTest::mouseClick(fx.form->pages->tabBar(), Qt::LeftButton, {},
                                     TabCenter(fx.form->pages, 1));
                 },
                 [](auto& fx) -> QWidget* { return fx.form->far; }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(EditExitTest, AClickedButtonsHandlerFindsTheOperatorsSelectionKept) {
  // End puts the caret at 4, and two Shift+Left steps take it back to 2. That selects "34", which
  // reads as start 2, length 2.
  QTest::keyClick(edit, Qt::Key_End);
  QTest::keyClick(edit, Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(edit, Qt::Key_Left, Qt::ShiftModifier);
  QObject::connect(form->button, &QPushButton::clicked, [this] {
    log.push_back("clicked " + std::to_string(edit->SelStart()) + "," +
                  std::to_string(edit->SelLength()));
  });
  // The press moves the focus and so runs the exit; clicked is emitted only on the release. That
  // is why the exit comes first in the log.
  QTest::mouseClick(form->button, Qt::LeftButton);
  EXPECT_EQ(log, (std::vector<std::string>{"exit 1234 2,2", "clicked 2,2"}));
  EXPECT_FALSE(edit->hasSelectedText()) << "kept, not shown";
}

// --- No move within the window --------------------------------------------------------

struct StayCase {
  const char* name;
  std::function<void(EditExitTest&)> awayAndBack;
};

void PrintTo(const StayCase& c, std::ostream* os) { *os << c.name; }

class NoMoveTest : public EditExitTest, public ::testing::WithParamInterface<StayCase> {};

TEST_P(NoMoveTest, NoCommitAndTheSelectionComesBack) {
  // An ASSERT that fails inside the case's function leaves only that function, and the checks
  // below still run.
  GetParam().awayAndBack(*this);
  // The log is checked twice: here for an exit on the way out, and again after the wait for one
  // that came with the returning focus.
  EXPECT_TRUE(log.empty());
  // The focus may come back only when the loop has handled the activation or the closing of the
  // menu, hence the wait.
  ASSERT_TRUE(QTest::qWaitFor([this] { return edit->hasFocus(); }));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(edit->SelStart(), 1);
  EXPECT_EQ(edit->SelLength(), 2) << "no select-all though AutoSelect is on";
  EXPECT_EQ(edit->selectedText(), "23");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoMoveTest,
    ::testing::Values(StayCase{"another_window_activated",
                               [](auto& fx) {
                                 // A second top-level window, alive only within this function; the
                                 // form is activated again before it is destroyed.
                                 QWidget other;
                                 ASSERT_TRUE(ShowActive(other));
                                 EXPECT_TRUE(fx.log.empty());
                                 fx.form->activateWindow();
                                 ASSERT_TRUE(QTest::qWaitForWindowActive(fx.form.get()));
                               }},
                      StayCase{"menu_opened_by_click",
                               [](auto& fx) {
                                 QMenuBar* bar = fx.form->menuBar();
                                 QTest::mouseClick(
                                     bar, Qt::LeftButton, {},
                                     bar->actionGeometry(fx.form->help->menuAction()).center());
                                 // Makes sure the menu is really open, as otherwise the empty log
                                 // below would prove nothing.
                                 ASSERT_TRUE(QTest::qWaitFor([&] {
                                   return QApplication::activePopupWidget() == fx.form->help;
                                 }));
                                 EXPECT_TRUE(fx.log.empty());
                                 QTest::keyClick(fx.form->help, Qt::Key_Escape);
                                 ASSERT_TRUE(QTest::qWaitFor(
                                     [] { return !QApplication::activePopupWidget(); }));
                                 // Escape leaves the menu bar in keyboard mode; the next one leaves
                                 // it.
                                 if (QApplication::focusWidget() == bar)
                                   QTest::keyClick(bar, Qt::Key_Escape);
                               }},
                      StayCase{"menu_bar_by_alt",
                               [](auto& fx) {
                                 // Alt pressed and released on its own moves the focus to the menu
                                 // bar. That bar belongs to the same window, yet the edit must not
                                 // take this for an exit.
                                 QTest::keyClick(fx.edit, Qt::Key_Alt);
                                 ASSERT_TRUE(QTest::qWaitFor([&] {
                                   return QApplication::focusWidget() == fx.form->menuBar();
                                 }));
                                 EXPECT_TRUE(fx.log.empty());
                                 QTest::keyClick(fx.form->menuBar(), Qt::Key_Escape);
                               }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(EditExitTest, AProgramMoveWhileTheWindowIsInactiveCommitsAtOnce) {
  QWidget other;
  ASSERT_TRUE(ShowActive(other));
  // The form is inactive, so no widget of it has the application's focus; the move only changes
  // which one the form will focus later. The exit must run all the same, before the call returns.
  form->other->SetFocus();
  log.push_back("returned");
  // The edit was already left by the first move, so this second one adds no exit.
  form->pages->setFocus();
  log.push_back("returned");
  EXPECT_EQ(log, (std::vector<std::string>{"exit 1234 1,2", "returned", "returned"}));
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // Activation brings the focus to the widget chosen last, here the tab bar standing in for the
  // page control, and the log stays at three entries.
  EXPECT_EQ(QApplication::focusWidget(), form->pages->tabBar());
  EXPECT_EQ(log.size(), 3u);
}

// --- The window going away ------------------------------------------------------------

TEST_F(EditExitTest, ClosingTheWindowDoesNotCommit) {
  EXPECT_TRUE(form->close());
  // Accepting the close sets the flag, so neither hiding the window nor destroying it afterwards
  // can run the exit.
  EXPECT_TRUE(form->TearingDown());
  EXPECT_FALSE(form->isVisible());
  form.reset();
  EXPECT_TRUE(log.empty());
}

TEST_F(EditExitTest, DestroyingTheActiveWindowDoesNotCommit) {
  // The edit still has the focus here, so it loses it in the course of the destruction. The log is
  // a member of the fixture and can be read afterwards.
  form.reset();
  EXPECT_TRUE(log.empty());
}

TEST_F(EditExitTest, DestroyingTheWindowWhileInactiveDoesNotCommit) {
  QWidget other;
  ASSERT_TRUE(ShowActive(other));
  form.reset();
  EXPECT_TRUE(log.empty());
}

// --- A digit step's focus moves -------------------------------------------------------

// What a step does around its commit: write the text, focus the edit with AutoSelect
// off, focus the page control so that the edit commits, focus the edit again, select.
void StepLike(Edit* edit, QWidget* pageControl, const QString& text,
              std::vector<std::string>& log) {
  // A changed text puts the caret at the start with nothing selected, which is why the exit of
  // this step logs "0,0".
  edit->SetText(text);
  // AutoSelect stays off across both focus calls, so that neither selects the whole text; it goes
  // back on once the edit has the focus for good.
  edit->SetAutoSelect(false);
  edit->SetFocus();
  // The exit runs inside this call, so its entry stands before "back".
  pageControl->setFocus();
  log.push_back("back");
  edit->SetFocus();
  edit->SetAutoSelect(true);
  // In "1334", start 1 and length 1 select the first "3".
  edit->SetSelStart(1);
  edit->SetSelLength(1);
}

TEST_F(EditExitTest, AStepFromTheButtonCommitsTheOldTextOnPressAndTheNewOneInTheStep) {
  QObject::connect(form->button, &QPushButton::clicked,
                   [this] { StepLike(edit, form->pages, "1334", log); });
  // The press leaves the edit with the old text and logs "exit 1234 1,2". The release emits
  // clicked, and the step then focuses the edit and leaves it again, which logs "exit 1334 0,0".
  QTest::mouseClick(form->button, Qt::LeftButton);
  EXPECT_EQ(log, (std::vector<std::string>{"exit 1234 1,2", "exit 1334 0,0", "back"}));
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->selectedText(), "3");
}

TEST_F(EditExitTest, AStepFromTheArrowKeyCommitsOnce) {
  edit->OnKeyDown = [this](std::uint16_t& key, Qt::KeyboardModifiers) {
    if (key != kVkUp) return;
    // The edit already has the focus, so the step's first SetFocus changes nothing, and only the
    // move to the page control makes an exit.
    StepLike(edit, form->pages, "1334", log);
    // Zero marks the key as consumed, which keeps the edit from handling Up itself after the step
    // has set its selection.
    key = 0;
  };
  QTest::keyClick(edit, Qt::Key_Up);
  EXPECT_EQ(log, (std::vector<std::string>{"exit 1334 0,0", "back"}));
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->Text(), "1334");
  EXPECT_EQ(edit->selectedText(), "3");
}

}  // namespace
}  // namespace tarnwick
