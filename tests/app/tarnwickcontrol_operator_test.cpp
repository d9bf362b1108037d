// A script and the operator at the same window: typing that has not been left makes
// the panel busy for changes, and leaving the edit commits it for every watcher.
#include <QApplication>
#include <QTest>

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
  EXPECT_EQ(busy, R"({"ok":false,"error":"busy: the operator is typing in PIDPiezoP; try again once the edit is left","busy":true})");
  EXPECT_FALSE(ui().LockCheckBox->isChecked());
  // A question changes nothing and is answered: the panel holds what was last committed.
  EXPECT_EQ(Ask(R"({"op":"get","names":["PIDPiezoP"]})"), R"({"ok":true,"values":{"PIDPiezoP":1}})");
  EXPECT_EQ(edit->Text(), "42");

  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_FALSE(edit->hasFocus());
  EXPECT_EQ(
      Timeless(watcher.ReadLine()),
      R"({"event":"commit","time":"T","source":{"kind":"window"},"name":"PIDPiezoP","value":42})");
  // Left, the edit holds no typing any more, even once it has the focus again.
  QTest::mouseClick(edit, Qt::LeftButton);
  ASSERT_TRUE(edit->hasFocus());
  EXPECT_EQ(Ask(R"({"op":"switch","values":{"Lock":true}})").substr(0, 11), R"({"ok":true,)");
  EXPECT_EQ(Timeless(watcher.ReadLine()), R"({"event":"switch","time":"T",)" + ScriptSource() +
                                              R"(,"name":"Lock","value":true})");
  EXPECT_TRUE(NoMessageBoxShown());
}

}  // namespace
}  // namespace tarnwick::testing
