// Whether the board hears the panel, as the operator sees it: the indicator in the menu
// bar's corner, its menu, the idle check, and one line on standard error per change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/LinkProbe.h"
#include "app/panel.h"
#include "app/window_support.h"
#include "dpc/boardpeer.h"
#include "platform/dpc/window/selectionwindow.h"
#include "platform/vcl/edit.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using device::LinkState;

// Standard error of the process, into a file, for the scope.
class StderrCapture {
 public:
  StderrCapture() : path_(QDir::tempPath().toStdString() + "/tarnwick-stderr-XXXXXX") {
    std::fflush(stderr);
    const int fd = ::mkstemp(path_.data());
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() {
    restore();
    ::unlink(path_.c_str());
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string text() {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LinkTest : public PanelTest {
 protected:
  QToolButton* Indicator() const { return form->LinkIndicator; }
  std::string Text() const { return Indicator()->text().toStdString(); }
  // What its tip tells beside its hint, with hints on or off.
  std::string Tip() const { return form->Board.tracker.view().tooltip; }
  LinkState State() const { return form->Board.tracker.state(); }

  void StartOn(int port) {
    sandbox.writeTable("default=Net\n\n[Net]\nuri=tcp://127.0.0.1:" + std::to_string(port) + "\n");
    form = std::make_unique<TForm3>();
  }
  // One idle interval passes without an access; the tick starts the probe, whose answer
  // the window takes from its queue.
  void IdleInterval() {
    clock.advance(TForm3::kIdleCheckInterval);
    form->IdleCheckTick();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !form->IdleProbeInFlight(); }, 5000));
    QCoreApplication::processEvents();
  }
  // The menu's item, chosen as an operator chooses it.
  void Choose(QAction* action) {
    QMenu* menu = Indicator()->menu();
    menu->popup(Indicator()->mapToGlobal(QPoint(0, Indicator()->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    menu->setActiveAction(action);
    QTest::keyClick(menu, Qt::Key_Return);
  }
};

TEST_F(LinkTest, SitsInTheMenuBarsCornerWithoutMovingTheWindowOrTakingTheFocus) {
  Start();
  ShowActive();
  QMenuBar* bar = form->menuBar();
  EXPECT_EQ(bar->cornerWidget(Qt::TopRightCorner), Indicator());
  EXPECT_EQ(Indicator()->focusPolicy(), Qt::NoFocus);
  const int height = bar->height();
  const QRect client = form->centralWidget()->geometry();
  bar->setCornerWidget(nullptr, Qt::TopRightCorner);
  Indicator()->hide();
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->sizeHint().height(), height) << "the menu bar alone is as high";
  bar->setCornerWidget(Indicator(), Qt::TopRightCorner);
  Indicator()->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->height(), height);
  EXPECT_EQ(form->centralWidget()->geometry(), client);

  // Tab never lands on it; a click on it leaves the focus in the edit being worked on.
  ui().PIDPiezoPEdit->setFocus();
  for (int i = 0; i < 60; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), Indicator());
  }
  ui().PIDPiezoPEdit->setFocus();
  // The click opens the menu in a loop of its own; Escape closes it from there.
  QMenu* menu = Indicator()->menu();
  bool shown = false;
  QTimer::singleShot(100, menu, [menu, &shown] {
    shown = menu->isVisible();
    QTest::keyClick(menu, Qt::Key_Escape);
  });
  QTest::mouseClick(Indicator(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown && !menu->isVisible(); }));
  EXPECT_EQ(QApplication::focusWidget(), ui().PIDPiezoPEdit);
}

struct SimCase {
  const char* name;
  const char* table;  // nullptr: no device table at all
  LinkState state;
  const char* text;
  const char* tip;
};

const SimCase kSimCases[] = {
    {"Simulated", "default=Bench\n\n[Bench]\nuri=sim:\n", LinkState::Simulated, "Bench: simulated",
     "nothing reaches a laser"},
    {"NoTable", nullptr, LinkState::Simulated, "Simulator: no board configured", "No device table"},
    {"NoBoardAttached", "default=Bench\n\n[Bench]\nuri=sim:?fail=open\n", LinkState::NoAnswer,
     "Bench: no answer since ", "sim:?fail=open"},
    {"ControlRegisterDiffers", "default=Bench\n\n[Bench]\nuri=sim:\n", LinkState::NotInStep,
     "Bench: not in step", "register 29 reads 0x9b where the switches imply 0x1b"},
};

class SimLinkTest : public LinkTest, public ::testing::WithParamInterface<SimCase> {};

TEST_P(SimLinkTest, ShowsTheStateWithItsReason) {
  const SimCase& c = GetParam();
  if (c.table) sandbox.writeTable(c.table);
  form = std::make_unique<TForm3>();
  if (c.state == LinkState::NotInStep) {
    // Someone else set the lock bit; the next switch's read sees it.
    form->WriteRegister(29, 0x9B);
    ui().PIDPiezoEnableCheckBox->click();
  }
  EXPECT_EQ(State(), c.state);
  EXPECT_EQ(Text().rfind(c.text, 0), 0u) << Text();
  EXPECT_NE(Tip().find(c.tip), std::string::npos) << Tip();
}

INSTANTIATE_TEST_SUITE_P(Boards, SimLinkTest, ::testing::ValuesIn(kSimCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// No idle traffic reaches a simulated board.
TEST_F(LinkTest, ASimulatedBoardGetsNoIdleCheck) {
  Start();
  ForgetTraffic();
  for (int i = 0; i < 5; ++i) {
    clock.advance(TForm3::kIdleCheckInterval);
    form->IdleCheckTick();
  }
  EXPECT_FALSE(form->IdleProbeInFlight());
  EXPECT_EQ(Traffic(), "");
  EXPECT_EQ(form->IdleCheckDueInMs(), -1) << "no timer runs for a simulated board";
  ShowActive();
  QTest::keyClick(ui().PIDPiezoPEdit, Qt::Key_End);
  QTest::keyClick(ui().PIDPiezoPEdit, Qt::Key_7);
  QTest::keyClick(ui().PIDPiezoPEdit, Qt::Key_Return);
  EXPECT_EQ(form->IdleCheckDueInMs(), -1) << "nor after an access";
}

// The probe's thread is started by its first request, which a simulated board never
// makes; once started it answers each request once, and ends with the probe.
TEST_F(LinkTest, TheProbesThreadStartsWithItsFirstRequest) {
  Start();
  app::LinkProbe probe;
  EXPECT_FALSE(probe.started());
  std::vector<bool> answers;
  QObject::connect(&probe, &app::LinkProbe::finished,
                   [&answers](const QString&, bool answered, int, const QString&) {
                     answers.push_back(answered);
                   });
  for (int i = 0; i < 2; ++i) {
    probe.start(QString::fromUtf8(kDevice));
    EXPECT_TRUE(probe.started());
    EXPECT_TRUE(probe.busy());
    probe.start(QString::fromUtf8(kDevice));  // one in flight: no second
    ASSERT_TRUE(QTest::qWaitFor([&probe] { return !probe.busy(); }, 5000));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(answers, (std::vector<bool>{true, true}));
}

// The whole life of a link to tarnwick-board: it stops, comes back holding zeros, and a
// Reset from the indicator's menu puts every setting back.
TEST_F(LinkTest, ABoardThatStopsAndComesBackIsShownAndResetFromTheMenu) {
  StderrCapture err;
  auto server = std::make_unique<BoardProcess>(sandbox.work().toStdString(),
                                               std::vector<std::string>{"--quiet"});
  const int port = server->port();
  ASSERT_GT(port, 0);
  StartOn(port);
  ShowActive();
  EXPECT_EQ(State(), LinkState::Connected) << Tip();
  EXPECT_EQ(Text(), "Net: connected");

  // The idle check reads register 30 once an interval passes without an access.
  IdleInterval();
  EXPECT_EQ(State(), LinkState::Connected);

  server.reset();
  IdleInterval();
  EXPECT_EQ(State(), LinkState::NoAnswer);
  EXPECT_EQ(Text().rfind("Net: no answer since ", 0), 0u) << Text();
  EXPECT_GE(Indicator()->width(), Indicator()->sizeHint().width()) << "the text is not cut";
  EXPECT_NE(Tip().find("connection refused"), std::string::npos) << Tip();
  EXPECT_NE(Tip().find("tcp://127.0.0.1:" + std::to_string(port)), std::string::npos) << Tip();

  // An edit while the board is away does not reach it, and says so.
  ui().PIDPiezoDEdit->SetText("2");
  form->PIDPiezoDEditExit(form.get());
  for (int i = 0; i < 3; ++i) IdleInterval();  // a dead board floods nothing

  const std::string journal = sandbox.work().toStdString() + "/board.log";
  server = std::make_unique<BoardProcess>(sandbox.work().toStdString(),
                                          std::vector<std::string>{"--journal", journal}, port);
  ASSERT_EQ(server->port(), port);
  IdleInterval();
  EXPECT_EQ(State(), LinkState::NotInStep) << Tip();
  EXPECT_NE(Tip().find("1 change did not reach the board"), std::string::npos) << Tip();

  Choose(form->ResetAndSendAll);
  EXPECT_EQ(State(), LinkState::Connected) << Tip();
  // The board now holds every setting, the edit made while it was away included. A read
  // is answered only after every write before it was taken; the journal is whole once
  // the board has stopped.
  std::uint8_t b = 0;
  form->ReadRegister(29, b);
  EXPECT_EQ(b, 0x1B);
  server.reset();
  std::ifstream in(journal);
  std::stringstream lines;
  lines << in.rdbuf();
  EXPECT_NE(lines.str().find("put 8 0x02"), std::string::npos) << lines.str();   // D = 2
  EXPECT_NE(lines.str().find("put 29 0x3b"), std::string::npos) << lines.str();  // the reset

  err.restore();
  const std::string said = err.text();
  EXPECT_EQ(Count(said, "no answer since"), 1) << said;
  EXPECT_EQ(Count(said,
                  "answers again; 1 change did not reach it: press Reset to send all "
                  "settings"),
            1)
      << said;
  EXPECT_EQ(Count(said, "is connected and holds every setting sent"), 1) << said;
}

// The menu's Test link reads register 30 once, on the spot.
TEST_F(LinkTest, TestLinkReadsRegister30Once) {
  Start("sim:?fail=getreg:30");
  ShowActive();
  ForgetTraffic();
  EXPECT_EQ(State(), LinkState::NoAnswer);
  Choose(form->TestLink);
  EXPECT_EQ(Traffic(), "");  // the read failed and reached nothing
  EXPECT_EQ(form->Board.tracker.failedAccesses() > 0, true);
}

// Select Device... in the indicator's menu is the Edit menu's: another board chosen has
// not been sent the settings, until a Reset sends them.
TEST_F(LinkTest, AnotherBoardChosenIsNotInStepUntilAReset) {
  sandbox.writeTable("default=Bench\n\n[Bench]\nuri=sim:\n\n[Other]\nuri=sim:\n");
  dpc::installSelectionWindow();  // as the program's entry does
  form = std::make_unique<TForm3>();
  ShowActive();
  EXPECT_EQ(State(), LinkState::Simulated);
  const DeviceWindowChooser chooser(QStringLiteral("Other"));
  Choose(form->SelectDeviceFromLink);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return chooser.chosen() && !QApplication::activeModalWidget(); }));
  ASSERT_STREQ(settings().DeviceName, "Other");
  EXPECT_EQ(State(), LinkState::NotInStep) << Tip();
  EXPECT_EQ(Text(), "Other: not in step");
  EXPECT_NE(Tip().find("another board was chosen"), std::string::npos) << Tip();
  Choose(form->ResetAndSendAll);
  EXPECT_EQ(State(), LinkState::Simulated) << Tip();
  EXPECT_EQ(Text(), "Other: simulated");
}

// While the probe waits on a board that never answers, the window goes on: a key is
// handled at once.
TEST_F(LinkTest, TheWindowAnswersWhileAProbeWaitsOnASilentBoard) {
  auto server = std::make_unique<BoardProcess>(sandbox.work().toStdString(),
                                               std::vector<std::string>{"--quiet"});
  const int port = server->port();
  StartOn(port);
  server.reset();
  BoardProcess silent(sandbox.work().toStdString(), {"--stall"}, port);
  ASSERT_EQ(silent.port(), port);
  ShowActive();
  ui().PIDPiezoPEdit->setFocus();
  clock.advance(TForm3::kIdleCheckInterval);
  form->IdleCheckTick();
  ASSERT_TRUE(form->IdleProbeInFlight());
  const auto start = std::chrono::steady_clock::now();
  QTest::keyClick(ui().PIDPiezoPEdit, Qt::Key_End);
  QTest::keyClick(ui().PIDPiezoPEdit, Qt::Key_9);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ui().PIDPiezoPEdit->Text(), "19");
  EXPECT_TRUE(form->IdleProbeInFlight()) << "the probe is still waiting";
  EXPECT_LT(took, 500ms);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !form->IdleProbeInFlight(); }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(State(), LinkState::NoAnswer);
  EXPECT_NE(Tip().find("no answer"), std::string::npos) << Tip();
}

// No probe while a modal window is open: the operator is busy, the board sees nothing.
TEST_F(LinkTest, NoIdleCheckWhileAModalWindowIsOpen) {
  auto server = std::make_unique<BoardProcess>(sandbox.work().toStdString(),
                                               std::vector<std::string>{"--quiet"});
  StartOn(server->port());
  ShowActive();
  bool probed = true;
  int dueWhileOpen = 0;
  QTimer::singleShot(0, [&] {
    dueWhileOpen = form->IdleCheckDueInMs();
    clock.advance(TForm3::kIdleCheckInterval);
    form->IdleCheckTick();
    probed = form->IdleProbeInFlight();
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  QMessageBox box(form.get());
  box.setText("modal");
  box.exec();
  EXPECT_FALSE(probed);
  EXPECT_EQ(dueWhileOpen, -1) << "no timer runs while a modal window is open";
  // The check that fell due meanwhile runs by its timer once the window has closed.
  EXPECT_TRUE(QTest::qWaitFor([this] { return form->IdleProbeInFlight(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([this] { return !form->IdleProbeInFlight(); }, 5000));
}

// One single-shot timer, armed for the moment the check falls due by the clock in force:
// each access moves it a whole interval on, and none runs while a check is in flight.
TEST_F(LinkTest, OneTimerIsArmedForWhenTheNextIdleCheckIsDue) {
  BoardProcess server(sandbox.work().toStdString(), {"--quiet"});
  StartOn(server.port());
  ShowActive();
  const auto due = [this] { return form->IdleCheckDueInMs(); };
  EXPECT_GT(due(), 1000) << "an interval after the start-up push";
  clock.advance(1500ms);
  form->IdleCheckTick();
  EXPECT_FALSE(form->IdleProbeInFlight()) << "not due yet";
  EXPECT_GE(due(), 0);
  EXPECT_LE(due(), 500) << "the rest of the interval";
  QTest::keyClick(ui().PIDPiezoPEdit, Qt::Key_End);
  QTest::keyClick(ui().PIDPiezoPEdit, Qt::Key_7);
  QTest::keyClick(ui().PIDPiezoPEdit, Qt::Key_Return);
  EXPECT_GT(due(), 1000) << "the commit moved it a whole interval on";
  clock.advance(TForm3::kIdleCheckInterval);
  form->IdleCheckTick();
  ASSERT_TRUE(form->IdleProbeInFlight());
  EXPECT_EQ(due(), -1) << "its result arms the next";
  ASSERT_TRUE(QTest::qWaitFor([this] { return !form->IdleProbeInFlight(); }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(State(), LinkState::Connected);
  EXPECT_GT(due(), 1000);
}

}  // namespace
}  // namespace tarnwick::testing
