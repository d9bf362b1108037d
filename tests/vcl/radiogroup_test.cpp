// The radio group: item index with -1 for none, and clicks only from the operator.
#include <gtest/gtest.h>

#include <QRadioButton>
#include <QTest>

#include "platform/vcl/radiogroup.h"

namespace tarnwick {
namespace {

// Drives a two-item RadioGroup through program calls, simulated mouse and key input, and Qt
// properties, then checks the index, the checked buttons and the OnClick calls. The fixture shows
// the group in a window and appends ItemIndex() to clicks at each OnClick, so the vector tells an
// operator's change from a program's. The designer test builds its own group under a parent and
// sets it by property name.
class RadioGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    group.SetItems({"Square", "Triangle"});
    group.OnClick = [this] { clicks.push_back(group.ItemIndex()); };
    group.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&group));
  }

  // Asks the buttons themselves, so a group whose index and buttons disagree is caught. Gives -1
  // when none is checked and -2 when both are, which no test expects.
  int Checked() const {
    int checked = -1, count = 0;
    for (int i = 0; i < 2; ++i)
      if (group.Button(i)->isChecked()) checked = i, ++count;
    return count > 1 ? -2 : checked;
  }

  RadioGroup group;
  std::vector<int> clicks;
};

TEST_F(RadioGroupTest, ProgramSetsAnyIndexIncludingNoneWithoutAClick) {
  EXPECT_EQ(group.ItemIndex(), -1);
  EXPECT_EQ(group.Items(), (QStringList{"Square", "Triangle"}));
  EXPECT_EQ(group.Button(1)->text(), "Triangle");
  // index written, index read back, buttons checked
  const std::vector<std::pair<int, int>> cases = {{0, 0},  {1, 1}, {-1, -1}, {1, 1},
                                                  {2, -1}, {0, 0}, {-5, -1}};
  // The cases share one group, so each starts from the index the last one left: writing 2, one
  // past the last item, must clear the 1 set before it.
  for (const auto& [write, want] : cases) {
    group.SetItemIndex(write);
    EXPECT_EQ(group.ItemIndex(), want) << "after SetItemIndex(" << write << ")";
    EXPECT_EQ(Checked(), want) << "after SetItemIndex(" << write << ")";
  }
  EXPECT_TRUE(clicks.empty());
}

TEST_F(RadioGroupTest, OperatorClickThatChangesTheItemRaisesOnClick) {
  QTest::mouseClick(group.Button(1), Qt::LeftButton);
  EXPECT_EQ(clicks, std::vector<int>{1});
  QTest::mouseClick(group.Button(1), Qt::LeftButton);
  EXPECT_EQ(clicks, std::vector<int>{1}) << "a click on the selected item changes nothing";
  QTest::mouseClick(group.Button(0), Qt::LeftButton);
  EXPECT_EQ(clicks, (std::vector<int>{1, 0}));

  // Without this reset item 0 would still be selected, and the next click would add nothing.
  group.SetItemIndex(-1);
  QTest::mouseClick(group.Button(0), Qt::LeftButton);
  EXPECT_EQ(clicks, (std::vector<int>{1, 0, 0})) << "from none, the click selects again";
  EXPECT_EQ(Checked(), 0);
}

TEST_F(RadioGroupTest, ArrowKeyIsAnOperatorChange) {
  // Sets the starting item without a click, so the 1 expected in clicks can come from the key
  // alone.
  group.SetItemIndex(0);
  group.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&group));
  group.Button(0)->setFocus();
  QTest::keyClick(group.Button(0), Qt::Key_Down);
  EXPECT_EQ(group.ItemIndex(), 1);
  EXPECT_EQ(clicks, std::vector<int>{1});
}

TEST(RadioGroupDesignerTest, PropertiesAsUicSetsThemKeepTheIndexWhileItExists) {
  QWidget parent;
  auto* group = new RadioGroup(&parent);
  group->setProperty("items", QStringList{"Square", "Triangle"});
  group->setProperty("itemIndex", 1);
  EXPECT_EQ(group->ItemIndex(), 1);
  EXPECT_EQ(group->property("itemIndex").toInt(), 1);

  // The index is kept by position, not by text: 1 was Triangle and is now Square.
  group->SetItems({"Sine", "Square", "Triangle"});
  EXPECT_EQ(group->ItemIndex(), 1);
  EXPECT_EQ(group->Button(2)->text(), "Triangle");
  group->SetItems({"Sine"});
  EXPECT_EQ(group->ItemIndex(), -1);
  EXPECT_EQ(group->Button(1), nullptr);
}

}  // namespace
}  // namespace tarnwick
