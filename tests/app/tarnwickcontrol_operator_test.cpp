// A script and the operator at the same window: typing that has not been left makes
// the panel busy for changes, and leaving the edit commits it for every watcher; no
// request moves the operator's focus, caret or selection.
#include <QApplication>
#include <QTest>
#include <fstream>

#include "config/ConfigCodec.h"
#include "control_panel.h"
#include "platform/vcl/edit.h"

namespace tarnwick::testing {
namespace {

class OperatorAndScriptTest : public ControlTest {};

TEST_F(OperatorAndScriptTest, TypingNotYetLeftIsBusyAndItsCommitReachesTheWatcher) {
  Start();
  ShowActive();
  ControlClient watcher(path);
  ASSERT_EQ(watcher.Exchange(R"({"op":"watch"})"), R"({"ok":true,"watching":true})");
  Edit* edit = ui().PIDPiezoPEdit;
  QTest::mouseClick(edit, Qt::LeftButton);
  ASSERT_TRUE(edit->hasFocus());
  edit->selectAll();
  QTest::keyClicks(edit, "42");
  const std::string busy = Ask(R"({"op":"switch","values":{"Lock":true}})");
  EXPECT_EQ(
      busy,
      R"({"ok":false,"error":"busy: the operator is typing in PIDPiezoP; try again once the edit is left","busy":true})");
  EXPECT_FALSE(ui().LockCheckBox->isChecked());
  // A question changes nothing and is answered: the panel holds what was last committed.
  EXPECT_EQ(Ask(R"({"op":"get","names":["PIDPiezoP"]})"),
            R"({"ok":true,"values":{"PIDPiezoP":1}})");
  EXPECT_EQ(edit->Text(), "42");

  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_FALSE(edit->hasFocus());
  EXPECT_EQ(watcher.ReadLine(), R"({"event":"commit","name":"PIDPiezoP","value":42})");
  // Left, the edit holds no typing any more, even once it has the focus again.
  QTest::mouseClick(edit, Qt::LeftButton);
  ASSERT_TRUE(edit->hasFocus());
  EXPECT_EQ(Ask(R"({"op":"switch","values":{"Lock":true}})").substr(0, 11), R"({"ok":true,)");
  EXPECT_EQ(watcher.ReadLine(), R"({"event":"switch","name":"Lock","value":true})");
  EXPECT_TRUE(NoMessageBoxShown());
}

// Each request a script may make while the operator sits in Current P with the caret
// after its "1": the focus and caret stay, and the "7" typed next makes it 17 on the
// board, whatever the request did to Piezo P.
struct RequestCase {
  const char* name;
  const char* request;         // "FILE" stands for a stored file whose PIDPiezoP is 5
  std::int32_t piezoP;         // after the request
  std::int32_t currentP = 17;  // once "7" is typed after the caret and the edit left
  const char* currentWrites = "W14=00 W15=00 W16=11";
};

class OperatorPlaceTest : public OperatorAndScriptTest,
                          public ::testing::WithParamInterface<RequestCase> {};

TEST_P(OperatorPlaceTest, ARequestLeavesTheOperatorsFocusAndCaret) {
  Start();
  ShowActive();
  const std::string file = socketDir.path().toStdString() + "/five.cfg";
  ControllerSettings stored = settings();
  stored.PIDPiezoP = 5;
  const config::ConfigImage image = config::EncodeConfig(stored);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  Edit* current = ui().PIDCurrentPEdit;
  QTest::mouseClick(current, Qt::LeftButton);
  QTest::keyClick(current, Qt::Key_End);
  ASSERT_TRUE(current->hasFocus());
  ASSERT_EQ(current->Text(), "1");

  std::string request = GetParam().request;
  if (const auto at = request.find("FILE"); at != std::string::npos) request.replace(at, 4, file);
  const std::string reply = Ask(request);
  EXPECT_TRUE(Has(reply, R"("ok":true)")) << reply;
  EXPECT_EQ(settings().PIDPiezoP, GetParam().piezoP);
  EXPECT_EQ(QApplication::focusWidget(), current);
  EXPECT_EQ(current->cursorPosition(), 1);
  EXPECT_FALSE(current->hasSelectedText());

  ForgetTraffic();
  QTest::keyClick(current, Qt::Key_7);
  QTest::keyClick(current, Qt::Key_Tab);
  EXPECT_EQ(settings().PIDCurrentP, GetParam().currentP);
  EXPECT_EQ(settings().PIDPiezoP, GetParam().piezoP);
  EXPECT_EQ(DataWrites(Traffic()), GetParam().currentWrites);
  EXPECT_TRUE(NoMessageBoxShown());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, OperatorPlaceTest,
    ::testing::Values(
        RequestCase{"step", R"({"op":"step","name":"PIDPiezoP","direction":"up","place":0})", 2},
        RequestCase{"set", R"({"op":"set","values":{"PIDPiezoP":5}})", 5},
        RequestCase{"switch", R"({"op":"switch","values":{"Lock":true}})", 1},
        RequestCase{"load", R"({"op":"load","path":"FILE"})", 5},
        RequestCase{"reset", R"({"op":"reset"})", 1},
        // The focused edit's own text changes under the caret, which stays where it was.
        RequestCase{"set_here", R"({"op":"set","values":{"PIDCurrentP":4,"PIDPiezoP":3}})", 3, 47,
                    "W14=00 W15=00 W16=2F"}),
    [](const ::testing::TestParamInfo<RequestCase>& row) { return std::string(row.param.name); });

// A step on the edit the operator is in moves its selection as the step does, and the
// focus stays; one on another edit keeps that edit's caret where the operator left it,
// which the next "+" click steps at.
TEST_F(OperatorAndScriptTest, AStepMovesOnlyTheSteppedEditsOwnSelection) {
  Start();
  ShowActive();
  Edit* piezo = ui().PIDPiezoPEdit;
  QTest::mouseClick(piezo, Qt::LeftButton);
  piezo->selectAll();
  QTest::keyClicks(piezo, "100");
  QTest::keyClick(piezo, Qt::Key_Return);
  ASSERT_EQ(settings().PIDPiezoP, 100);
  QTest::keyClick(piezo, Qt::Key_Home);  // the caret before the hundreds
  EXPECT_TRUE(
      Has(Ask(R"({"op":"step","name":"PIDPiezoP","direction":"up","place":1})"), R"("value":110)"));
  EXPECT_EQ(QApplication::focusWidget(), piezo);
  EXPECT_EQ(piezo->selectedText(), "1");  // the tens, stepped
  EXPECT_EQ(piezo->selectionStart(), 1);

  // Elsewhere now, the caret back before the digits.
  QTest::keyClick(piezo, Qt::Key_Home);
  Edit* current = ui().PIDCurrentPEdit;
  QTest::mouseClick(current, Qt::LeftButton);
  ASSERT_EQ(settings().PIDPiezoP, 110);
  EXPECT_TRUE(
      Has(Ask(R"({"op":"step","name":"PIDPiezoP","direction":"up","place":0})"), R"("value":111)"));
  EXPECT_EQ(QApplication::focusWidget(), current);
  QTest::mouseClick(ui().PIDPiezoPIncreaseButton, Qt::LeftButton);
  // At the operator's place, the caret before every digit: a thousand more. At the
  // script's place it would have been one.
  EXPECT_EQ(settings().PIDPiezoP, 1111);
  EXPECT_TRUE(NoMessageBoxShown());
}

}  // namespace
}  // namespace tarnwick::testing
