// Whether the board hears the panel, as the operator sees it: the indicator in the menu
// bar's corner, its menu, the idle check, and one line on standard error per change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "app/LinkProbe.h"
#include "app/panel.h"
#include "app/window_support.h"
#include "dpc/boardpeer.h"
#include "platform/dpc/library.h"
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
  QToolButton* Indicator() const { return form->Link->button(); }
  std::string Text() const { return Indicator()->text().toStdString(); }
  // What its tip tells beside its hint, with hints on or off.
  std::string Tip() const { return form->Board.tracker.view().tooltip; }
  LinkState State() const { return form->Board.tracker.state(); }
  // The mark the indicator shows, and the one of a state, as pictures.
  QImage Mark() const { return Indicator()->icon().pixmap(10, 10).toImage(); }
  static QImage MarkOf(LinkState state) { return LinkMark(state).pixmap(10, 10).toImage(); }
  // The passive note shown beside a control, when one shows.
  std::string Note() const {
    const auto* note = form->findChild<QLabel*>("noteLabel");
    return note && note->isVisible() ? note->text().toStdString() : std::string();
  }

  void StartOn(int port, const std::string& query = "") {
    StartOnUri("tcp://127.0.0.1:" + std::to_string(port) + query);
  }
  void StartOnUri(const std::string& uri) {
    sandbox.writeTable("default=Net\n\n[Net]\nuri=" + uri + "\n");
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
  // The text it was given before the window first showed has its room there.
  EXPECT_GE(Indicator()->width(), Indicator()->sizeHint().width()) << Text();
  EXPECT_LT(Indicator()->geometry().right(), bar->width()) << Text();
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
void PrintTo(const SimCase& c, std::ostream* os) { *os << c.name; }

const SimCase kSimCases[] = {
    {"Simulated", "default=Bench\n\n[Bench]\nuri=sim:\n", LinkState::Simulated, "Bench: simulated",
     "nothing reaches a laser"},
    {"NoTable", nullptr, LinkState::Simulated, "Simulator: no board configured", "No device table"},
    {"NoBoardAttached", "default=Bench\n\n[Bench]\nuri=sim:?fail=open\n", LinkState::NoAnswer,
     "Bench: no answer since ", "sim:?fail=open"},
    {"ControlRegisterDiffers", "default=Bench\n\n[Bench]\nuri=sim:\n", LinkState::NotInStep,
     "Bench: not in step", "Lock: the board has it on"},
    // A configuration error, not a silent board: the reason and the way out.
    {"UnknownScheme", "default=Bad\n\n[Bad]\nuri=foo://x\n", LinkState::NotUsable,
     "Bad: not usable",
     "The uri cannot be used: unknown scheme \"foo\". Nothing is sent to this board.\nChoose a "
     "board or correct its uri with Edit > Select Device..."},
    {"BadSyntax", "default=Syn\n\n[Syn]\nuri=tcp://\n", LinkState::NotUsable, "Syn: not usable",
     "The uri cannot be used: no host."},
    {"NoDefaultDevice", "[Bench]\nuri=sim:\n", LinkState::NotUsable, ": not usable",
     "the device table names no default device"},
};

class SimLinkTest : public LinkTest, public ::testing::WithParamInterface<SimCase> {};

TEST_P(SimLinkTest, ShowsTheStateWithItsReasonAndMark) {
  const SimCase& c = GetParam();
  if (c.table) sandbox.writeTable(c.table);
  form = std::make_unique<TForm3>();
  if (c.state == LinkState::NotInStep) {
    // Someone else set the lock bit; the next switch's read sees it.
    form->WriteRegister(29, 0x9B);
    ui().PIDPiezoEnableCheckBox->click();
  }
  EXPECT_EQ(State(), c.state);
  EXPECT_NE(Text().find(c.text), std::string::npos) << Text();
  EXPECT_NE(Tip().find(c.tip), std::string::npos) << Tip();
  EXPECT_EQ(Mark(), MarkOf(c.state));
  for (const device::LinkStateRow& other : device::kLinkStates)
    if (other.state != c.state) {
      EXPECT_NE(Mark(), MarkOf(other.state)) << other.wire;
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, SimLinkTest, ::testing::ValuesIn(kSimCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A serial path that is no character device: nothing reaches it, at start-up, by a
// commit or by an idle check, and the indicator says why.
TEST_F(LinkTest, ASerialPathThatIsNoLineIsNotUsableAndGetsNothing) {
  const std::string path = sandbox.work().toStdString() + "/not-a-line";
  { std::ofstream(path) << ""; }
  StartOnUri("serial:" + path);
  ShowActive();
  EXPECT_EQ(State(), LinkState::NotUsable) << Tip();
  EXPECT_EQ(Text(), "Net: not usable");
  EXPECT_NE(Tip().find(path + " is not a serial device (a regular file)"), std::string::npos)
      << Tip();
  ui().PIDPiezoPEdit->setFocus();
  ui().PIDPiezoPEdit->selectAll();
  QTest::keyClicks(ui().PIDPiezoPEdit, "12");
  QTest::keyClick(ui().PIDPiezoPEdit, Qt::Key_Tab);
  clock.advance(TForm3::kIdleCheckInterval);
  form->IdleCheckTick();
  EXPECT_FALSE(form->IdleProbeInFlight());
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_EQ(State(), LinkState::NotUsable);
  EXPECT_NE(Tip().find("1 change did not reach the board (PIDPiezoP)"), std::string::npos) << Tip();
}

// The tip names the device and its uri with hints off too, on a board that is well.
TEST_F(LinkTest, TheTipNamesTheDeviceAndUriWithHintsOff) {
  auto server = std::make_unique<BoardProcess>(sandbox.work().toStdString(),
                                               std::vector<std::string>{"--quiet"});
  const int port = server->port();
  ASSERT_GT(port, 0);
  StartOn(port);
  ShowActive();
  ASSERT_EQ(State(), LinkState::Connected) << Tip();
  ASSERT_FALSE(ui().EnableHints1->isChecked());
  QToolTip::hideText();
  ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), Indicator()->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(Indicator(), &help);
  ASSERT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text().toStdString(),
            "Board \"Net\": tcp://127.0.0.1:" + std::to_string(port) +
                "\nThe board answered the last read, and every setting reached it.");
}

// Changes that did not reach the board are named, five of them, then how many more.
TEST_F(LinkTest, ChangesThatDidNotReachTheBoardAreNamed) {
  Start("sim:?fail=putreg");
  ShowActive();
  Edit* const edits[] = {ui().PIDPiezoPEdit,   ui().PIDPiezoIEdit,   ui().PIDPiezoDEdit,
                         ui().PIDPiezoGEdit,   ui().PIDCurrentPEdit, ui().PIDCurrentIEdit,
                         ui().PIDCurrentDEdit, ui().PIDPiezoPEdit};
  for (Edit* edit : edits) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "7");
    QTest::keyClick(edit, Qt::Key_Tab);
  }
  ui().LockCheckBox->click();
  // Each edit left commits, those the Tab landed on too: each is named once, in order.
  const std::vector<std::string>& names = form->Board.tracker.lostChanges();
  ASSERT_GT(names.size(), 5u);
  for (const char* edited : {"PIDPiezoP", "PIDPiezoI", "PIDPiezoD", "PIDPiezoG", "PIDCurrentP",
                             "PIDCurrentI", "PIDCurrentD", "Lock"})
    EXPECT_EQ(std::count(names.begin(), names.end(), edited), 1) << edited;
  EXPECT_EQ(names.back(), "Lock");
  EXPECT_NE(Tip().find(std::to_string(form->Board.tracker.changesLost()) +
                       " changes did not reach the board (PIDPiezoP, PIDPiezoI, PIDPiezoD, "
                       "PIDPiezoG, PIDCurrentP and " +
                       std::to_string(names.size() - 5) + " more)."),
            std::string::npos)
      << Tip();
}

struct TestLinkCase {
  const char* name;
  const char* uri;     // of the device "Bench"
  const char* prefix;  // of the note
  LinkState state;     // before and after the test read
};

const TestLinkCase kTestLinkCases[] = {
    {"Answered", "sim:", "Bench answered: register 30 reads 0x", LinkState::Simulated},
    {"NotAnswered", "sim:?fail=getreg:30",
     "Bench did not answer: register 30: ", LinkState::NoAnswer},
    {"NotUsable", "foo://x", "Bench cannot be used: unknown scheme \"foo\"", LinkState::NotUsable},
};

void PrintTo(const TestLinkCase& c, std::ostream* os) { *os << c.name; }

class TestLinkTest : public LinkTest, public ::testing::WithParamInterface<TestLinkCase> {};

// Test link answers beside the indicator, though the state stays what it was.
TEST_P(TestLinkTest, AnswersWithANote) {
  const TestLinkCase& c = GetParam();
  Start(c.uri);
  ShowActive();
  ASSERT_EQ(State(), c.state) << Tip();
  EXPECT_EQ(Note(), "");
  Choose(form->Link->testLink());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Note().empty(); })) << "no note";
  EXPECT_EQ(Note().rfind(c.prefix, 0), 0u) << Note();
  if (c.state == LinkState::Simulated) {
    EXPECT_TRUE(Note().ends_with(" ms")) << Note();
  }
  EXPECT_EQ(State(), c.state);
}

INSTANTIATE_TEST_SUITE_P(Boards, TestLinkTest, ::testing::ValuesIn(kTestLinkCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The idle check reads a board after 2 s without an access, not a tick sooner, and its
// interval is the one a link's back-off grows to.
TEST_F(LinkTest, TheIdleCheckReadsAfterTwoSecondsWithoutAnAccess) {
  static_assert(TForm3::kIdleCheckInterval == tarnwick::dpc::kIdleCheckInterval);
  BoardProcess server(sandbox.work().toStdString(), {"--quiet"});
  ASSERT_GT(server.port(), 0);
  StartOn(server.port());
  ShowActive();
  ASSERT_FALSE(form->IdleProbeInFlight());
  clock.advance(1999ms);
  form->IdleCheckTick();
  EXPECT_FALSE(form->IdleProbeInFlight()) << "read before 2 s";
  clock.advance(1ms);
  form->IdleCheckTick();
  EXPECT_TRUE(form->IdleProbeInFlight()) << "no read at 2 s";
  ASSERT_TRUE(QTest::qWaitFor([this] { return !form->IdleProbeInFlight(); }, 5000));
}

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
                   [&answers](const QString&, quint64, bool answered, const QByteArray&,
                              const QByteArray&, const QString&) { answers.push_back(answered); });
  const QByteArray controlRegisters("\x1d\x1e", 2);
  for (quint64 i = 0; i < 2; ++i) {
    probe.start(QString::fromUtf8(kDevice), controlRegisters, i);
    EXPECT_TRUE(probe.started());
    EXPECT_TRUE(probe.busy());
    probe.start(QString::fromUtf8(kDevice), controlRegisters, i);  // one in flight: no second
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
  EXPECT_NE(Tip().find("1 change did not reach the board (PIDPiezoD)"), std::string::npos) << Tip();

  Choose(form->Link->resetAndSendAll());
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
                  "answers again; 1 change did not reach it (PIDPiezoD): press Reset to send "
                  "all settings"),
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
  Choose(form->Link->testLink());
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
  Choose(form->Link->selectDevice());
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return chooser.chosen() && !QApplication::activeModalWidget(); }));
  ASSERT_STREQ(settings().DeviceName, "Other");
  EXPECT_EQ(State(), LinkState::NotInStep) << Tip();
  EXPECT_EQ(Text(), "Other: not in step");
  EXPECT_NE(Tip().find("another board was chosen"), std::string::npos) << Tip();
  Choose(form->Link->resetAndSendAll());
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

// The indicator's Reset runs through the same runner as the button: on a board whose
// every reply is 600 ms late it is cut off within the library's budget as the button is
// (it took 19 s without one), and says how far the push got.
TEST_F(LinkTest, ResetFromTheLinkMenuIsBoundedLikeTheButton) {
  using std::chrono::steady_clock;
  BoardProcess slow(sandbox.work().toStdString(), {"--quiet", "--delay", "600"});
  ASSERT_GT(slow.port(), 0);
  StartOn(slow.port());
  ShowActive();
  // Only the 350 ms by which each reply passes the allowance counts against the budget.
  const auto bound = dpc::kOperationBudget * 600 / (600 - dpc::kReplyAllowance.count()) + 1s + 1s;
  auto start = steady_clock::now();
  QTest::mouseClick(ui().ResetButton, Qt::LeftButton);
  const auto button = steady_clock::now() - start;
  EXPECT_LT(button, bound) << "the button";
  start = steady_clock::now();
  Choose(form->Link->resetAndSendAll());
  EXPECT_LT(steady_clock::now() - start, bound) << "the link menu";
  EXPECT_LT(steady_clock::now() - start, button + 1s) << "the link menu, against the button";
  // The next operation has its whole budget: the board answers, short of the settings.
  Choose(form->Link->testLink());
  EXPECT_EQ(State(), LinkState::NotInStep) << Tip();
  EXPECT_NE(Tip().find(" of 29 settings were sent"), std::string::npos) << Tip();
}

// A board restarted between two idle checks, with nothing changed in the panel, holds
// its own defaults: the next check names the switches that differ (it stayed connected
// for ever when only register 30 was read).
TEST_F(LinkTest, ABoardRestartedBetweenTwoChecksLeavesConnected) {
  StderrCapture err;
  auto server = std::make_unique<BoardProcess>(sandbox.work().toStdString(),
                                               std::vector<std::string>{"--quiet"});
  const int port = server->port();
  ASSERT_GT(port, 0);
  StartOn(port);
  ui().LockCheckBox->click();
  IdleInterval();
  ASSERT_EQ(State(), LinkState::Connected) << Tip();
  server.reset();
  server = std::make_unique<BoardProcess>(sandbox.work().toStdString(),
                                          std::vector<std::string>{"--quiet"}, port);
  ASSERT_EQ(server->port(), port);
  IdleInterval();
  IdleInterval();
  EXPECT_EQ(State(), LinkState::NotInStep) << Tip();
  EXPECT_NE(Tip().find("Lock: the board has it off"), std::string::npos) << Tip();
  EXPECT_NE(Tip().find("InputLowPassEnable: the board has it on"), std::string::npos) << Tip();
  // Without verify=all nothing but a full push can prove the settings there again.
  EXPECT_NE(Tip().find("and made again; the board may have restarted (its settings are not "
                       "read back, so only Reset and send all settings ends this)"),
            std::string::npos)
      << Tip();
  err.restore();
  EXPECT_EQ(Count(err.text(), "Lock: the board has it off"), 1) << err.text();
}

// A switch that meets an idle read in flight waits for it, then goes out; the read's old
// byte of register 30 is dropped, not compared with the switch the panel now shows.
TEST_F(LinkTest, ASwitchMeetingAnIdleReadInFlightRaisesNoAlarm) {
  StderrCapture err;
  auto server = std::make_unique<BoardProcess>(sandbox.work().toStdString(),
                                               std::vector<std::string>{"--quiet"});
  const int port = server->port();
  StartOn(port);
  ShowActive();
  // The same board, now answering every read 300 ms late; it journals a read as it
  // takes it, before its reply leaves.
  server.reset();
  const std::string journal = sandbox.work().toStdString() + "/board.log";
  server = std::make_unique<BoardProcess>(
      sandbox.work().toStdString(),
      std::vector<std::string>{"--quiet", "--delay", "300", "--journal", journal}, port);
  ASSERT_EQ(server->port(), port);
  const auto reads = [&journal] {
    std::ifstream in(journal);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(" get ") != std::string::npos;
    return n;
  };
  IdleInterval();
  for (int i = 0; i < 3; ++i) {
    const int before = reads();
    clock.advance(TForm3::kIdleCheckInterval);
    form->IdleCheckTick();
    ASSERT_TRUE(form->IdleProbeInFlight());
    // The read is at the board, its reply held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads() > before; }, 5000));
    QTest::mouseClick(ui().BypassAllCheckBox, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !form->IdleProbeInFlight(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(Tip().find("BypassAll"), std::string::npos) << Tip();
  }
  err.restore();
  EXPECT_EQ(err.text().find("BypassAll"), std::string::npos) << err.text();
}

// --- verify=all: the data registers read back --------------------------------------

// A board that loses every second write record: the push's lost bytes show at the first
// check, each setting named, on the indicator and on standard error.
TEST_F(LinkTest, DroppedWritesShowNamingTheSetting) {
  StderrCapture err;
  BoardProcess lossy(sandbox.work().toStdString(), {"--quiet", "--drop-writes", "2"});
  ASSERT_GT(lossy.port(), 0);
  StartOn(lossy.port(), "?verify=all");
  IdleInterval();
  EXPECT_EQ(State(), LinkState::NotInStep) << Tip();
  EXPECT_NE(Tip().find(": the board holds "), std::string::npos) << Tip();
  EXPECT_NE(Tip().find("Reset and send all settings"), std::string::npos) << Tip();
  err.restore();
  EXPECT_NE(err.text().find("may not hold the panel's settings ("), std::string::npos)
      << err.text();
  EXPECT_NE(err.text().find(": the board holds "), std::string::npos) << err.text();
}

// Another program writes one register behind the panel's back: the next check names the
// setting and both values; a Reset puts it back.
TEST_F(LinkTest, ASecondProgramWritingOneRegisterShows) {
  BoardProcess server(sandbox.work().toStdString(), {"--quiet"});
  ASSERT_GT(server.port(), 0);
  StartOn(server.port(), "?verify=all");
  ShowActive();
  IdleInterval();
  ASSERT_EQ(State(), LinkState::Connected) << Tip();
  ASSERT_TRUE(writeVia("Net", 11, 0x55).ok);  // PIDPiezoG's low byte
  IdleInterval();
  EXPECT_EQ(State(), LinkState::NotInStep) << Tip();
  EXPECT_NE(Tip().find("PIDPiezoG: the board holds 85, the panel 100"), std::string::npos) << Tip();
  Choose(form->Link->resetAndSendAll());
  IdleInterval();
  EXPECT_EQ(State(), LinkState::Connected) << Tip();
}

// A board whose data registers read 0: verification says it is limited to the switches,
// and the board stays connected while nothing else is wrong; a switch still compares.
TEST_F(LinkTest, AWriteOnlyBoardIsComparedByItsSwitchesAlone) {
  BoardProcess server(sandbox.work().toStdString(), {"--quiet", "--write-only"});
  ASSERT_GT(server.port(), 0);
  StartOn(server.port(), "?verify=all");
  IdleInterval();
  EXPECT_EQ(State(), LinkState::Connected) << Tip();
  EXPECT_NE(Tip().find("This board's settings registers do not read back; only its switches "
                       "are compared."),
            std::string::npos)
      << Tip();
  ui().PIDPiezoPEdit->SetText("12");
  form->PIDPiezoPEditExit(form.get());
  IdleInterval();
  EXPECT_EQ(State(), LinkState::Connected) << Tip();
  ASSERT_TRUE(writeVia("Net", 29, 0x9B).ok);  // someone else locks
  IdleInterval();
  EXPECT_EQ(State(), LinkState::NotInStep) << Tip();
  EXPECT_NE(Tip().find("Lock: the board has it on"), std::string::npos) << Tip();
}

// A server restarted while the panel holds settings: the reconnect says the board may have
// restarted, and the board's own defaults are named; a Reset ends it.
TEST_F(LinkTest, AReconnectAfterAServerRestartIsNotInStep) {
  auto server = std::make_unique<BoardProcess>(sandbox.work().toStdString(),
                                               std::vector<std::string>{"--quiet"});
  const int port = server->port();
  ASSERT_GT(port, 0);
  StartOn(port, "?verify=all");
  ShowActive();
  ui().PIDPiezoPEdit->SetText("12");
  form->PIDPiezoPEditExit(form.get());
  IdleInterval();
  ASSERT_EQ(State(), LinkState::Connected) << Tip();
  server.reset();
  server = std::make_unique<BoardProcess>(sandbox.work().toStdString(),
                                          std::vector<std::string>{"--quiet"}, port);
  ASSERT_EQ(server->port(), port);
  IdleInterval();
  IdleInterval();
  EXPECT_EQ(State(), LinkState::NotInStep) << Tip();
  EXPECT_NE(Tip().find("and made again; the board may have restarted"), std::string::npos) << Tip();
  EXPECT_NE(Tip().find("PIDPiezoP: the board holds 0, the panel 12"), std::string::npos) << Tip();
  Choose(form->Link->resetAndSendAll());
  IdleInterval();
  EXPECT_EQ(State(), LinkState::Connected) << Tip();
}

// A board that closes idle connections: the link is made anew at the next check, and
// that check's whole image, read on the new link, proves the board in step.
TEST_F(LinkTest, ALinkMadeAnewIsProvenByTheWholeImage) {
  BoardProcess server(sandbox.work().toStdString(), {"--idle-seconds", "1"});
  ASSERT_GT(server.port(), 0);
  StartOn(server.port(), "?verify=all");
  IdleInterval();
  ASSERT_EQ(State(), LinkState::Connected) << Tip();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return server.output().find("idle for 1 s; closed") != std::string::npos; }, 5000))
      << server.output();
  IdleInterval();
  EXPECT_EQ(State(), LinkState::Connected) << Tip();
  ASSERT_TRUE(dpc::linkStatus("Net").has_value());
  EXPECT_GE(dpc::linkStatus("Net")->linksRemade, 1u);
}

// --- Full pushes on boards that answer within the allowance ---------------------------

struct WorkingBoardCase {
  const char* name;
  std::vector<std::string> args;
  bool serial;
};
void PrintTo(const WorkingBoardCase& c, std::ostream* os) { *os << c.name; }

class WorkingBoardPushTest : public LinkTest,
                             public ::testing::WithParamInterface<WorkingBoardCase> {};

// Every reply in time, however long the push: the start-up push and a Reset send all
// 132 accesses (the board's journal), and the board is connected.
TEST_P(WorkingBoardPushTest, SendsEveryAccess) {
  const std::string journal = sandbox.work().toStdString() + "/board.log";
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"--quiet", "--journal", journal});
  auto server = std::make_unique<BoardProcess>(sandbox.work().toStdString(), args);
  ASSERT_TRUE(server->running()) << server->output();
  StartOnUri(GetParam().serial ? "serial:" + server->where() + "?baud=2400"
                               : "tcp://127.0.0.1:" + std::to_string(server->port()));
  ShowActive();
  QTest::mouseClick(ui().ResetButton, Qt::LeftButton);
  EXPECT_EQ(State(), LinkState::Connected) << Tip();
  // A read is answered only after every write before it was taken.
  std::uint8_t b = 0;
  form->ReadRegister(29, b);
  server.reset();
  const std::vector<std::string> all = accesses(journal);
  ASSERT_EQ(all.size(), 132u + 132u + 3u + 1u);  // two pushes, the Reset's pulse, the read
  // Both pushes ended with the scan setpoint's step; the reset pulse came last.
  EXPECT_EQ(all[131].rfind("put 30 ", 0), 0u) << all[131];
  EXPECT_EQ(all[263].rfind("put 30 ", 0), 0u) << all[263];
  EXPECT_EQ(all[264], "get 29 0x1b");
  EXPECT_EQ(all[265], "put 29 0x3b");
  EXPECT_EQ(all[266], "put 29 0x1b");
}

INSTANTIATE_TEST_SUITE_P(Links, WorkingBoardPushTest,
                         ::testing::Values(WorkingBoardCase{"Delay100", {"--delay", "100"}, false},
                                           WorkingBoardCase{
                                               "Serial2400", {"--serial", "--baud", "2400"}, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tarnwick::testing
