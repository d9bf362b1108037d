// The application object: what escapes a handler is shown in the standard error box,
// and the loop goes on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <functional>
#include <stdexcept>

#include "platform/vcl/application.h"
#include "platform/vcl/form.h"
#include "support/dialogs.h"

namespace tarnwick {
namespace {

// Puts one table of throwing functions through two routes: a direct RunGuarded call, and Qt's own
// dispatch of a posted event and a timer slot. On both, each row must produce a critical message
// box with its wanted text, after which control has to come back: to the caller in one case, to a
// loop that still fires timers in the other. The remaining tests cover a guarded call that throws
// nothing, the window the box belongs to, and the hint pause held by the application object.
struct ThrowCase {
  const char* name;
  std::function<void()> thrower;
  const char* wantText;
};

void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

// The int row matters because a handler that caught only std::exception would let it through.
const ThrowCase kThrowCases[] = {
    {"exception", [] { throw Exception("The device failed"); }, "The device failed"},
    {"convert_error", [] { throw ConvertError("\"x\" is not a valid integer value"); },
     "\"x\" is not a valid integer value"},
    {"file_create_error", [] { throw FileCreateError("Cannot create file default.cfg"); },
     "Cannot create file default.cfg"},
    {"std_exception", [] { throw std::runtime_error("not shown"); }, ""},
    {"int", [] { throw 42; }, ""},
};

class GuardTest : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(GuardTest, RunGuardedShowsTheMessageAndReturns) {
  bool returned = false;
  const auto box = testing::NextMessageBox([&] {
    RunGuarded(GetParam().thrower);
    returned = true;
  });
  ASSERT_TRUE(box);
  EXPECT_TRUE(returned);
  EXPECT_EQ(box->icon, QMessageBox::Critical);
  EXPECT_EQ(box->text, GetParam().wantText);
}

// An object whose event handler throws, as a handler connected straight to Qt would.
class Thrower : public QObject {
 public:
  explicit Thrower(std::function<void()> fn) : fn_(std::move(fn)) {}
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) fn_();
    return QObject::event(e);
  }

 private:
  std::function<void()> fn_;
};

TEST_P(GuardTest, NotifyShowsWhatEscapesAnEventAndTheLoopGoesOn) {
  Thrower thrower(GetParam().thrower);
  testing::MessageBoxWatcher watcher;
  // postEvent takes ownership of the event and only queues it, so the throw happens later, once
  // the loop delivers it.
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  QTimer::singleShot(0, GetParam().thrower);  // a throwing slot
  // Two boxes are due, one from the event and one from the timer. Their order doesn't matter, as
  // both come from the same thrower.
  ASSERT_TRUE(watcher.waitFor(2));
  for (const testing::SeenMessageBox& box : watcher.seen()) {
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.text, GetParam().wantText);
  }
  // A fresh timer shows that the loop still dispatches after both throws; the count below shows
  // that no further box came meanwhile.
  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }));
  EXPECT_EQ(watcher.seen().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, GuardTest, ::testing::ValuesIn(kThrowCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(RunGuardedTest, RunGuardedWithoutAThrowShowsNothing) {
  bool ran = false;
  EXPECT_TRUE(testing::NoMessageBox([&] { RunGuarded([&] { ran = true; }); }));
  EXPECT_TRUE(ran);
}

TEST(RunGuardedTest, TheBoxStandsOverTheActiveWindow) {
  Form form;
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  const auto box = testing::NextMessageBox([] { RunGuarded([] { throw Exception("x"); }); });
  ASSERT_TRUE(box);
  EXPECT_EQ(box->parent, &form);
}

TEST(HintHidePauseTest, TheApplicationHoldsIt) {
  auto* app = qobject_cast<Application*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  // The application object is shared by the whole test program, so the old pause is put back at
  // the end.
  const int old = app->HintHidePause();
  app->SetHintHidePause(10000);
  EXPECT_EQ(CurrentHintHidePause(), 10000);
  app->SetHintHidePause(old);
}

}  // namespace
}  // namespace tarnwick
