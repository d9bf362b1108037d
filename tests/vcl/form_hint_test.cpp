// The window's hint switch: no tool tip of the window while off; while on, the
// control's hint (or its parent's) for the application's hint hide pause.
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include "platform/vcl/application.h"
#include "platform/vcl/form.h"

namespace tarnwick {
namespace {

// A window whose controls come, as from setupUi, in the derived constructor.
class HintedForm : public Form {
 public:
  HintedForm() {
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    button = new QPushButton("+");
    button->setToolTip("Increment selected digit");
    frame = new QWidget;
    frame->setToolTip("Scan settings");
    inner = new QLabel("Amplitude", frame);
    layout->addWidget(button);
    layout->addWidget(frame);
    setCentralWidget(central);
  }
  QPushButton* button;
  QWidget* frame;
  QLabel* inner;
};

class HintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = qobject_cast<Application*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    oldPause = app->HintHidePause();
    ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  void TearDown() override {
    app->SetHintHidePause(oldPause);
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
  }

  // What the window system sends when the mouse rests over w.
  static void Hover(QWidget* w) {
    const QPoint pos(2, 2);
    QHelpEvent event(QEvent::ToolTip, pos, w->mapToGlobal(pos));
    QApplication::sendEvent(w, &event);
  }

  Application* app = nullptr;
  int oldPause = 0;
  HintedForm form;
};

TEST_F(HintTest, OffByDefaultAndThenNoTipShows) {
  EXPECT_FALSE(form.ShowHint());
  Hover(form.button);
  Hover(form.inner);
  EXPECT_FALSE(QToolTip::isVisible());
}

TEST_F(HintTest, OnShowsTheHintOfTheControlOrItsParent) {
  form.SetShowHint(true);
  Hover(form.button);
  ASSERT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "Increment selected digit");
  Hover(form.inner);
  EXPECT_EQ(QToolTip::text(), "Scan settings");
}

TEST_F(HintTest, CoversControlsAddedLater) {
  form.SetShowHint(true);
  auto* late = new QPushButton("Reset", form.centralWidget());
  late->setToolTip("Reset FPGA");
  late->show();
  Hover(late);
  EXPECT_EQ(QToolTip::text(), "Reset FPGA");
  form.SetShowHint(false);
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
      << "switching off hides the tip";
  Hover(late);
  EXPECT_FALSE(QToolTip::isVisible());
}

TEST_F(HintTest, TipStaysForTheHintHidePause) {
  app->SetHintHidePause(150);  // Qt's own time for a short tip is 10 s
  form.SetShowHint(true);
  Hover(form.button);
  ASSERT_TRUE(QToolTip::isVisible());
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000));
}

// A note shows under the hint while hints are on, alone while they are off, and is
// taken anew each time; the control's own hint text is left as it is.
TEST_F(HintTest, ANoteShowsWithTheHintAndAloneWhileHintsAreOff) {
  int rate = 5;
  form.SetHintNote(form.button, [&rate] { return QStringLiteral("Scans at %1 Hz").arg(rate); });
  Hover(form.button);
  ASSERT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "Scans at 5 Hz");
  form.SetShowHint(true);
  rate = 7;
  Hover(form.button);
  EXPECT_EQ(QToolTip::text(), "Increment selected digit\nScans at 7 Hz");
  EXPECT_EQ(form.button->toolTip(), "Increment selected digit");
  Hover(form.inner);
  EXPECT_EQ(QToolTip::text(), "Scan settings") << "only its own control carries the note";
}

TEST_F(HintTest, OtherWindowsKeepTheirTips) {
  QPushButton other("other");
  other.setToolTip("not the window's");
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  Hover(&other);
  EXPECT_EQ(QToolTip::text(), "not the window's");
}

}  // namespace
}  // namespace tarnwick
