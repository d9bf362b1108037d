// The edit on the offscreen platform: text and selection, what the focus coming back
// does to the selection, key-down, and the exit rules that need no real window system.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/core/exception.h"
#include "platform/vcl/edit.h"
#include "platform/vcl/form.h"
#include "support/dialogs.h"

namespace tarnwick {
namespace {

// A shown, active window: an edit between another edit and a button, in tab order.
class EditTest : public ::testing::Test {
 public:
  // The widgets are added in tab order, so Tab from before reaches edit. The window must be active
  // before a test starts, or hasFocus would stay false whatever the tests do.
  void SetUp() override {
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    before = new Edit;
    edit = new Edit;
    button = new QPushButton("+");
    layout->addWidget(before);
    layout->addWidget(edit);
    layout->addWidget(button);
    form.setCentralWidget(central);
    edit->SetText("12345");
    edit->OnExit = [this] { ++exits; };
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  }

  // The edit focused with "23" selected, as the operator would leave it.
  void FocusWithSelection() {
    // The order matters: with AutoSelect on, focus that arrives after the selection would replace
    // it with the whole text. The counter is cleared last, so tests count only the exits they
    // cause.
    edit->SetFocus();
    edit->SetSelStart(1);
    edit->SetSelLength(2);
    exits = 0;
  }

  Form form;
  Edit* before = nullptr;
  Edit* edit = nullptr;
  QPushButton* button = nullptr;
  int exits = 0;
};

// --- Selection bounds -----------------------------------------------------------------

struct BoundsCase {
  const char* name;
  // The values written, first start and then length, against the five characters of "12345". The
  // wanted pair is what must be read back.
  int start, length;
  int wantStart, wantLength;
};
void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class SelectionBoundsTest : public EditTest,
                            public ::testing::WithParamInterface<std::tuple<BoundsCase, bool>> {};

TEST_P(SelectionBoundsTest, WritesAreKeptWithinTheText) {
  // Each row runs twice, with and without the focus, because an unfocused edit keeps its selection
  // without showing it. Both states must apply the same bounds.
  const auto& [c, focused] = GetParam();
  if (focused)
    edit->SetFocus();
  else
    before->SetFocus();
  // The start is brought into 0 to 5 first, then the length is cut to what remains. Start 3 with
  // length 9 gives 3 and 2, as only "45" is left; start -4 becomes 0, and the length 2 is then
  // counted from there.
  edit->SetSelStart(c.start);
  EXPECT_EQ(edit->SelLength(), 0) << "writing SelStart leaves nothing selected";
  edit->SetSelLength(c.length);
  EXPECT_EQ(edit->SelStart(), c.wantStart);
  EXPECT_EQ(edit->SelLength(), c.wantLength);
  if (!focused) {
    EXPECT_FALSE(edit->hasSelectedText()) << "no highlight while unfocused";
    // With AutoSelect on, the focus would select all of "12345" and hide whether the kept
    // selection came back.
    edit->SetAutoSelect(false);
    edit->SetFocus();  // the kept selection comes back on screen
  }
  EXPECT_EQ(edit->selectedText(), edit->Text().mid(c.wantStart, c.wantLength));
  // With nothing selected, the check above compares two empty strings, so the caret's place is
  // checked on its own.
  if (c.wantLength == 0) {
    EXPECT_EQ(edit->cursorPosition(), c.wantStart);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionBoundsTest,
    ::testing::Combine(::testing::Values(BoundsCase{"caret_inside", 2, 0, 2, 0},
                                         BoundsCase{"selection_inside", 1, 2, 1, 2},
                                         BoundsCase{"whole_text", 0, 5, 0, 5},
                                         BoundsCase{"caret_at_end", 5, 0, 5, 0},
                                         BoundsCase{"start_past_end", 9, 0, 5, 0},
                                         BoundsCase{"length_past_end", 3, 9, 3, 2},
                                         BoundsCase{"length_at_end", 5, 1, 5, 0},
                                         BoundsCase{"negative_start", -4, 2, 0, 2},
                                         BoundsCase{"negative_length", 1, -3, 1, 0}),
                       ::testing::Bool()),
    [](const auto& param_info) {
      return std::string(std::get<0>(param_info.param).name) +
             (std::get<1>(param_info.param) ? "_focused" : "_unfocused");
    });

TEST_F(EditTest, SelStartIsTheLeftEndOfABackwardSelection) {
  edit->SetFocus();
  // The selection is anchored at 4 and the caret ends at 1. SelStart must give 1, the left end,
  // and not the anchor; the same values must hold once the focus has left.
  edit->setCursorPosition(4);
  edit->cursorBackward(true, 3);  // as Shift+Left three times
  EXPECT_EQ(edit->SelStart(), 1);
  EXPECT_EQ(edit->SelLength(), 3);
  before->SetFocus();
  EXPECT_EQ(edit->SelStart(), 1);
  EXPECT_EQ(edit->SelLength(), 3);
}

// --- Text -----------------------------------------------------------------------------

class TextWriteTest : public EditTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TextWriteTest, NewTextPutsTheCaretAtTheStartAndTheSameTextChangesNothing) {
  const bool focused = GetParam();
  FocusWithSelection();
  if (!focused) before->SetFocus();

  // Writing the text the edit already holds must leave the selection "23" alone, with or without
  // the focus.
  edit->SetText("12345");
  EXPECT_EQ(edit->SelStart(), 1);
  EXPECT_EQ(edit->SelLength(), 2);

  // A different text resets the selection to 0,0 even though 1,2 would still fit into its four
  // characters.
  edit->SetText("1335");
  EXPECT_EQ(edit->Text(), "1335");
  EXPECT_EQ(edit->SelStart(), 0);
  EXPECT_EQ(edit->SelLength(), 0);
  // Only a focused edit shows its selection, so the caret on screen is checked in that state
  // alone.
  if (focused) {
    EXPECT_EQ(edit->cursorPosition(), 0);
    EXPECT_FALSE(edit->hasSelectedText());
  }
}

INSTANTIATE_TEST_SUITE_P(States, TextWriteTest, ::testing::Bool(), [](const auto& param_info) {
  return std::string(param_info.param ? "focused" : "unfocused");
});

// --- The focus going and coming back --------------------------------------------------

struct ReturnCase {
  const char* name;
  bool autoSelect;
  // Takes the focus away from the edit and brings it back; the fields below are the exits counted
  // and the selection found afterwards.
  std::function<void(EditTest&)> awayAndBack;
  int wantExits;
  int wantStart, wantLength;
};

void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class FocusReturnTest : public EditTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(FocusReturnTest, SelectionAfterTheFocusCameBack) {
  const ReturnCase& c = GetParam();
  FocusWithSelection();
  // Set after the edit got its focus, so it acts only on the focus coming back.
  edit->SetAutoSelect(c.autoSelect);
  c.awayAndBack(*this);
  ASSERT_TRUE(edit->hasFocus());
  EXPECT_EQ(exits, c.wantExits);
  EXPECT_EQ(edit->SelStart(), c.wantStart);
  EXPECT_EQ(edit->SelLength(), c.wantLength);
  EXPECT_EQ(edit->selectedText(), edit->Text().mid(c.wantStart, c.wantLength));
}

// The key goes to before, which stands just ahead of the edit in the tab order.
void ByTab(EditTest& t) {
  t.before->SetFocus();
  QTest::keyClick(t.before, Qt::Key_Tab);
}
void ByProgram(EditTest& t) {
  t.before->SetFocus();
  t.edit->SetFocus();
}
void ByClickAtTheEnd(EditTest& t) {
  t.before->SetFocus();
  // Three pixels from the right edge lies beyond the short text, so the click puts the caret at 5.
  // The caret must stay there even with AutoSelect on, or a click could never place it.
  QTest::mouseClick(t.edit, Qt::LeftButton, {}, QPoint(t.edit->width() - 3, t.edit->height() / 2));
}
void ByReactivation(EditTest& t) {
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  // The highlight goes with the activation, but SelLength still gives 2: what the edit reports is
  // not tied to what it shows.
  EXPECT_FALSE(t.edit->hasSelectedText()) << "no highlight while the window is inactive";
  EXPECT_EQ(t.edit->SelLength(), 2);
  t.form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&t.form));
}
void ByPopupClosing(EditTest& t) {
  QMenu menu;
  menu.addAction("item");
  // popup returns at once, unlike exec, so the test can wait for the menu and close it itself.
  menu.popup(t.form.mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == &menu; }));
  menu.close();
  ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }));
}

// Moves within the window count one exit, and AutoSelect decides between the whole text (0,5) and
// the kept "23" (1,2). A click gives 5,0 whatever AutoSelect says. Reactivation and a closing
// popup count no exit and keep 1,2 although AutoSelect is on.
INSTANTIATE_TEST_SUITE_P(
    Cases, FocusReturnTest,
    ::testing::Values(ReturnCase{"tab_autoselect", true, ByTab, 1, 0, 5},
                      ReturnCase{"tab_kept", false, ByTab, 1, 1, 2},
                      ReturnCase{"program_autoselect", true, ByProgram, 1, 0, 5},
                      ReturnCase{"program_kept", false, ByProgram, 1, 1, 2},
                      ReturnCase{"click_places_caret", true, ByClickAtTheEnd, 1, 5, 0},
                      ReturnCase{"click_places_caret_kept", false, ByClickAtTheEnd, 1, 5, 0},
                      ReturnCase{"reactivation", true, ByReactivation, 0, 1, 2},
                      ReturnCase{"popup_closing", true, ByPopupClosing, 0, 1, 2}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(EditTest, SelectionIsKeptButNotShownAfterTheFocusLeft) {
  FocusWithSelection();
  // The click focuses the button, so the edit is left by the mouse and not by a call of the
  // program.
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(button->hasFocus());
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(edit->hasSelectedText());
  EXPECT_EQ(edit->SelStart(), 1);
  EXPECT_EQ(edit->SelLength(), 2);
}

// --- Exit -----------------------------------------------------------------------------

TEST_F(EditTest, ExitHasRunWhenSetFocusReturnsAndSeesTheEditAsItWasLeft) {
  std::vector<std::string> log;
  FocusWithSelection();
  // Takes the place of the fixture's counting handler and records the state seen during the exit,
  // so an edit that dropped its selection before calling it would log other numbers.
  edit->OnExit = [&] {
    log.push_back("exit " + edit->Text().toStdString() + " " + std::to_string(edit->SelStart()) +
                  "," + std::to_string(edit->SelLength()));
  };
  before->SetFocus();
  log.push_back("returned");
  EXPECT_EQ(log, (std::vector<std::string>{"exit 12345 1,2", "returned"}));
}

TEST_F(EditTest, SetFocusOnTheFocusedEditDoesNothing) {
  FocusWithSelection();
  // A repeated call must count neither as leaving nor as entering, or AutoSelect would widen "23"
  // to the whole text.
  edit->SetFocus();
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(edit->SelStart(), 1);
  EXPECT_EQ(edit->SelLength(), 2) << "no select-all for a focus it already had";
}

TEST_F(EditTest, NoExitWhileTheFormIsTearingDown) {
  FocusWithSelection();
  form.SetTearingDown(true);
  before->SetFocus();
  EXPECT_EQ(exits, 0);
  // The exit held back by the flag is not made up for later: after the next full round the count
  // is 1, not 2.
  form.SetTearingDown(false);
  edit->SetFocus();
  before->SetFocus();
  EXPECT_EQ(exits, 1);
}

TEST_F(EditTest, WhatTheExitThrowsIsShownAndTheFocusMoveCompletes) {
  FocusWithSelection();
  // A text of its own lets the check below tell that before was entered and selected in full.
  before->SetText("99");
  int beforeExits = 0;
  // Counts exits of the target itself. It stays at zero, because losing a focus it never properly
  // had must not run its handler.
  before->OnExit = [&] { ++beforeExits; };
  edit->OnExit = [] { throw Exception("commit failed"); };
  // The box opens in the middle of Qt's focus change: the target loses a focus it was
  // never given before it gets it.
  const auto box = testing::NextMessageBox([&] { before->SetFocus(); });
  ASSERT_TRUE(box);
  EXPECT_EQ(box->icon, QMessageBox::Critical);
  EXPECT_EQ(box->text, "commit failed");
  // The form's own focusWidget is already before while the box has yet to give the activation
  // back; hasFocus is checked only after the form is active again.
  EXPECT_EQ(form.focusWidget(), before);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  ASSERT_TRUE(before->hasFocus());
  EXPECT_EQ(before->selectedText(), "99") << "entered as by the program: AutoSelect";
  EXPECT_EQ(beforeExits, 0);
}

TEST(EditExitOffscreenTest, NoExitOutsideAForm) {
  // A plain QWidget as the window, not a Form. The later check that other has the focus shows that
  // the move did take place, so the zero count isn't due to a move that failed.
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new Edit;
  auto* other = new Edit;
  layout->addWidget(edit);
  layout->addWidget(other);
  int exits = 0;
  edit->OnExit = [&] { ++exits; };
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  edit->SetFocus();
  other->SetFocus();
  ASSERT_TRUE(other->hasFocus());
  EXPECT_EQ(exits, 0);
}

// Handlers run on a window nobody has shown (as the window's own tests build it): the
// program's focus moves must commit there too.
TEST(EditExitOffscreenTest, ProgramFocusMovesCommitInAWindowNotShown) {
  Form form;
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  auto* edit = new Edit;
  auto* pages = new QWidget;
  // A bare QWidget doesn't accept focus by default; this policy makes it a proper target, as a
  // page control would be.
  pages->setFocusPolicy(Qt::StrongFocus);
  layout->addWidget(edit);
  layout->addWidget(pages);
  form.setCentralWidget(central);
  edit->SetText("1234");
  std::vector<std::string> log;
  edit->OnExit = [&] {
    log.push_back("exit " + std::to_string(edit->SelStart()) + "," +
                  std::to_string(edit->SelLength()));
  };

  // Off for the whole test, so the selection 2,1 survives each return of the focus.
  edit->SetAutoSelect(false);
  edit->SetFocus();
  edit->SetSelStart(2);
  edit->SetSelLength(1);
  // The edit is already the form's focus widget although the window is hidden, so this must not
  // make an exit.
  edit->SetFocus();
  EXPECT_TRUE(log.empty());
  pages->setFocus();
  log.push_back("returned");
  // Coming back adds nothing to the log; only the move to pages did, before "returned".
  edit->SetFocus();
  EXPECT_EQ(log, (std::vector<std::string>{"exit 2,1", "returned"}));
  EXPECT_EQ(edit->SelStart(), 2);
  EXPECT_EQ(edit->SelLength(), 1);
  EXPECT_FALSE(form.isVisible());

  // Showing the form gives the edit its real focus. The kept selection then appears on screen, the
  // "3" at index 2 of "1234", and no further exit is logged.
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->selectedText(), "3");
  EXPECT_EQ(log.size(), 2u);
}

// --- Key-down -------------------------------------------------------------------------

TEST(VirtualKeyTest, MapsTheCommonKeys) {
  // Return and Enter share one code. Keys without a code give 0, and for those OnKeyDown isn't
  // called at all.
  const std::vector<std::pair<int, int>> cases = {
      {Qt::Key_Left, 37},   {Qt::Key_Up, 38},       {Qt::Key_Right, 39}, {Qt::Key_Down, 40},
      {Qt::Key_A, 65},      {Qt::Key_Z, 90},        {Qt::Key_0, 48},     {Qt::Key_9, 57},
      {Qt::Key_Return, 13}, {Qt::Key_Enter, 13},    {Qt::Key_Tab, 9},    {Qt::Key_Escape, 27},
      {Qt::Key_Delete, 46}, {Qt::Key_Backspace, 8}, {Qt::Key_Home, 36},  {Qt::Key_End, 35},
      {Qt::Key_F1, 112},    {Qt::Key_Shift, 16},    {Qt::Key_Pause, 0},  {Qt::Key_Minus, 0},
      {Qt::Key_unknown, 0}};
  for (const auto& [qt, vk] : cases) EXPECT_EQ(virtualKeyFor(qt), vk) << "Qt key " << qt;
}

struct KeyCase {
  const char* name;
  Qt::Key key;
  bool consume;
  const char* wantText;
  int wantCaret;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyDownTest : public EditTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyDownTest, AZeroedKeyIsConsumedAnyOtherReachesTheEdit) {
  const KeyCase& c = GetParam();
  edit->SetFocus();
  // The caret is put at 3, between "3" and "4". A 7 that passes gives "123745" with the caret at
  // 4; a consumed key leaves both the text and the caret as they were.
  edit->SetSelStart(3);
  std::vector<int> seen;
  edit->OnKeyDown = [&](std::uint16_t& key, Qt::KeyboardModifiers) {
    seen.push_back(key);
    if (c.consume) key = 0;
  };
  QTest::keyClick(edit, c.key);
  // One entry for a whole click: the press calls the handler, the release does not.
  EXPECT_EQ(seen, std::vector<int>{virtualKeyFor(c.key)});
  EXPECT_EQ(edit->Text(), c.wantText);
  EXPECT_EQ(edit->SelStart(), c.wantCaret);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyDownTest,
    ::testing::Values(KeyCase{"home_passes", Qt::Key_Home, false, "12345", 0},
                      KeyCase{"home_consumed", Qt::Key_Home, true, "12345", 3},
                      KeyCase{"left_passes", Qt::Key_Left, false, "12345", 2},
                      KeyCase{"digit_passes", Qt::Key_7, false, "123745", 4},
                      KeyCase{"digit_consumed", Qt::Key_7, true, "12345", 3},
                      KeyCase{"backspace_passes", Qt::Key_Backspace, false, "1245", 2},
                      KeyCase{"delete_consumed", Qt::Key_Delete, true, "12345", 3}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(EditTest, KeyDownGetsTheModifiersAndModifierKeysButNothingForKeysWithoutACode) {
  edit->SetFocus();
  std::vector<std::pair<int, Qt::KeyboardModifiers>> seen;
  edit->OnKeyDown = [&](std::uint16_t& key, Qt::KeyboardModifiers modifiers) {
    seen.emplace_back(key, modifiers);
  };
  // keyClick with a modifier presses the modifier key first, so the two clicks give four calls:
  // Shift, Up, Ctrl, Down. The modifier's own press already carries its flag.
  QTest::keyClick(edit, Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(edit, Qt::Key_Down, Qt::ControlModifier);
  // Pause has no code, so it adds no entry to the list.
  QTest::keyClick(edit, Qt::Key_Pause);
  using Seen = std::pair<int, Qt::KeyboardModifiers>;
  EXPECT_EQ(seen, (std::vector<Seen>{{16, Qt::ShiftModifier},
                                     {kVkUp, Qt::ShiftModifier},
                                     {17, Qt::ControlModifier},
                                     {kVkDown, Qt::ControlModifier}}));
}

}  // namespace
}  // namespace tarnwick
