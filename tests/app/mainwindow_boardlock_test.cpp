// One panel per board for this user, and a board per directory: a panel whose tcp board
// another panel holds starts without a board and sends it nothing; Reset and the DPComm
// window never take a held board; the board chosen in a directory is used there at the
// next start.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "app/lock/BoardMemory.h"
#include "app/lock/PanelLock.h"
#include "control_client.h"
#include "dpc/boardpeer.h"
#include "panel.h"
#include "platform/dpc/devicetable.h"
#include "platform/dpc/library.h"
#include "platform/dpc/window/selectionwindow.h"
#include "platform/vcl/edit.h"
#include "window_support.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using device::LinkState;
using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The panel program in a directory of its own, as another operator started it.
class OtherPanel {
 public:
  explicit OtherPanel(const fs::path& dir) : dir_(dir) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string where = dir.string();
    const std::string err = (dir / "stderr.txt").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (::chdir(where.c_str()) != 0 || fd < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
      ::execl(TARNWICK_BINARY, TARNWICK_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~OtherPanel() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  OtherPanel(const OtherPanel&) = delete;
  OtherPanel& operator=(const OtherPanel&) = delete;

  pid_t pid() const { return pid_; }
  // Its control socket opens once its start-up push is done.
  bool started() const {
    const std::string socket = lock::panelFiles(dir_.string()).socket;
    return WaitFor([&] { return !socket.empty() && fs::exists(socket); });
  }
  std::string stderrText() const { return ReadText(dir_ / "stderr.txt"); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

class BoardLockTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    ASSERT_TRUE(scratch.isValid());
    journal = scratch.path().toStdString() + "/board.log";
    peer = std::make_unique<BoardProcess>(scratch.path().toStdString(),
                                          std::vector<std::string>{"--journal", journal});
    ASSERT_TRUE(peer->running());
    net = "tcp://127.0.0.1:" + std::to_string(peer->port());
  }
  void TearDown() override {
    PanelTest::TearDown();
    peer.reset();
  }

  // Bench (sim:) and Net (the board over TCP); def is the table's default.
  void WriteTable(const std::string& def, const std::string& extra = {}) {
    sandbox.writeTable("default=" + def + "\n\n[Bench]\nuri=sim:\n\n[Net]\nuri=" + net + "\n" +
                       extra);
  }
  // Another panel's hold on Net, taken here, as a panel started in lab would take it.
  lock::PanelLock::Result HoldNet(const std::string& lab) {
    const lock::Directory dir = lock::boardLockDirectory();
    EXPECT_FALSE(dir.path.empty()) << dir.problem;
    DpcErc erc = 0;
    EXPECT_TRUE(DpcInit(&erc));  // the key is of the table the library read last
    const std::string key = dpc::boardLockKey("Net");
    EXPECT_FALSE(key.empty());
    return lock::PanelLock::take(dir.path, lock::boardLockFileName(key), lab);
  }
  std::size_t JournalLines() const { return accesses(journal).size(); }
  void BuildIn(const fs::path& dir) {
    dpc::installSelectionWindow();  // as the program's entry does
    fs::create_directories(dir);
    fs::current_path(dir);
    form = std::make_unique<TForm3>();
  }
  std::string Tip() const { return form->Board.tracker.view().tooltip; }
  QString Note() const {
    auto* note = form->findChild<QLabel*>(QStringLiteral("noteLabel"));
    // Its words, whatever lines they were broken into.
    return note && note->isVisible() ? note->text().replace(QLatin1Char('\n'), QLatin1Char(' '))
                                     : QString();
  }

  QTemporaryDir scratch;
  std::string journal;
  std::string net;
  std::unique_ptr<BoardProcess> peer;  // Net, over TCP
};

TEST_F(BoardLockTest, ASecondPanelOnAHeldBoardStartsHeldAndSendsItNothing) {
  WriteTable("Net");
  const fs::path lab = sandbox.work().toStdString() + "/lab";
  const fs::path lab2 = sandbox.work().toStdString() + "/lab2";
  fs::create_directories(lab);
  OtherPanel first(lab);
  ASSERT_TRUE(first.started()) << first.stderrText();
  const std::size_t pushed = JournalLines();
  ASSERT_GT(pushed, 100u);  // the first panel's start-up push reached the board

  BuildIn(lab2);
  EXPECT_EQ(form->Board.tracker.state(), LinkState::Held);
  EXPECT_STREQ(settings().DeviceName, "");
  EXPECT_EQ(form->Board.tracker.view().text, "Net: held by another panel");
  const std::string tip = Tip();
  EXPECT_NE(tip.find(lock::canonicalDirectory(lab.string())), std::string::npos) << tip;
  EXPECT_NE(tip.find("process " + std::to_string(first.pid())), std::string::npos) << tip;
  EXPECT_NE(tip.find("Edit > Select Device..."), std::string::npos) << tip;

  // The operator's commit and a script's change reach no board, and say so.
  ShowActive();
  EXPECT_NE(Note().indexOf("\"Net\" is held by the panel in"), -1) << Note().toStdString();
  Edit* edit = ui().PIDPiezoPEdit;
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, "77");
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_EQ(settings().PIDPiezoP, 77);
  QTemporaryDir socketDir;
  const std::string socket = socketDir.path().toStdString() + "/panel.sock";
  ASSERT_EQ(form->OpenControlSocket(socket), "");
  ControlClient client(socket);
  const std::string set = client.Exchange(R"({"op":"set","values":{"PIDPiezoI":5}})");
  EXPECT_NE(set.find(R"("reached":false)"), std::string::npos) << set;
  EXPECT_NE(set.find(R"("state":"held")"), std::string::npos) << set;
  const std::string state = client.Exchange(R"({"op":"state"})");
  EXPECT_NE(state.find(R"("state":"held")"), std::string::npos) << state;
  const std::string reset = client.Exchange(R"({"op":"reset"})");
  EXPECT_NE(reset.find(R"("note":"\"Net\" is held by the panel in )"), std::string::npos) << reset;
  EXPECT_NE(reset.find(R"("reached":false)"), std::string::npos) << reset;
  // Test link and the idle check leave the board alone too.
  form->TestLinkClick(form.get());
  clock.advance(10s);
  form->IdleCheckTick();
  QTest::qWait(100);
  EXPECT_EQ(JournalLines(), pushed) << "the held panel reached the board";

  // The way out: a free board chosen in the DPComm window is the one in use from then on.
  const DeviceWindowChooser chooser(QStringLiteral("Bench"));
  TriggerFromMenu(form->menuBar(), ui().SelectDevice1);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return chooser.chosen() && !QApplication::activeModalWidget(); }));
  EXPECT_STREQ(settings().DeviceName, "Bench");
  EXPECT_EQ(form->Board.tracker.state(), LinkState::NotInStep) << Tip();
  QTest::mouseClick(ui().ResetButton, Qt::LeftButton);
  EXPECT_EQ(form->Board.tracker.state(), LinkState::Simulated) << Tip();
  ASSERT_NE(board(), nullptr) << "Reset sent the settings to the board now in use";
  EXPECT_EQ(settings().PIDPiezoP, 77);

  // Its close saves default.cfg as usual.
  form->close();
  EXPECT_EQ(ReadFile(lab2 / "default.cfg").size(), 107u);
  EXPECT_EQ(JournalLines(), pushed);
}

TEST_F(BoardLockTest, ResetAndTheDeviceWindowKeepTheBoardInUseWhenTheyPickAHeldOne) {
  WriteTable("Bench");
  auto held = HoldNet("/somewhere/lab");
  ASSERT_EQ(held.outcome, lock::PanelLock::Outcome::Taken) << held.problem;
  BuildIn(sandbox.work().toStdString());
  ShowActive();
  ASSERT_STREQ(settings().DeviceName, "Bench");

  // Reset, after the table's default became the held board.
  WriteTable("Net");
  QTest::mouseClick(ui().ResetButton, Qt::LeftButton);
  EXPECT_STREQ(settings().DeviceName, "Bench");
  EXPECT_EQ(form->Board.tracker.state(), LinkState::Simulated);
  EXPECT_NE(Note().indexOf("\"Net\" is held by the panel in /somewhere/lab"), -1)
      << Note().toStdString();
  EXPECT_NE(Note().indexOf("keeps using \"Bench\""), -1) << Note().toStdString();

  // The DPComm window's choice: the table keeps the default the window set.
  WriteTable("Bench");
  const DeviceWindowChooser chooser(QStringLiteral("Net"));
  TriggerFromMenu(form->menuBar(), ui().SelectDevice1);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return chooser.chosen() && !QApplication::activeModalWidget(); }));
  EXPECT_STREQ(settings().DeviceName, "Bench");
  EXPECT_EQ(dpc::loadTable().table.defaultName, "Net");
  EXPECT_NE(Note().indexOf("is held by"), -1) << Note().toStdString();
  EXPECT_FALSE(fs::exists(lock::boardsFile().path)) << "a refused choice is not remembered";
  EXPECT_EQ(JournalLines(), 0u);

  // Once the other panel has gone, the same choice is taken, and locked for this one.
  { lock::PanelLock gone = std::move(held.lock); }
  const DeviceWindowChooser again(QStringLiteral("Net"));
  TriggerFromMenu(form->menuBar(), ui().SelectDevice1);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return again.chosen() && !QApplication::activeModalWidget(); }));
  EXPECT_STREQ(settings().DeviceName, "Net");
  EXPECT_TRUE(form->BoardLock.held());
  EXPECT_EQ(HoldNet("/elsewhere").outcome, lock::PanelLock::Outcome::Held);
}

// The table now sends the name in use to a board another panel holds: keeping the name
// would drive that board, so the panel has no board in use instead.
TEST_F(BoardLockTest, ANameInUseThatNowLeadsToAHeldBoardLeavesNoBoardInUse) {
  WriteTable("Net");
  BuildIn(sandbox.work().toStdString());
  ASSERT_STREQ(settings().DeviceName, "Net");
  ASSERT_TRUE(form->BoardLock.held());
  const std::string firstLock = form->BoardLock.path();

  const std::string journal2 = scratch.path().toStdString() + "/board2.log";
  BoardProcess second(scratch.path().toStdString(), {"--journal", journal2});
  ASSERT_TRUE(second.running());
  net = "tcp://127.0.0.1:" + std::to_string(second.port());
  WriteTable("Net");
  auto held = HoldNet("/somewhere/lab");
  ASSERT_EQ(held.outcome, lock::PanelLock::Outcome::Taken) << held.problem;
  ShowActive();
  QTest::mouseClick(ui().ResetButton, Qt::LeftButton);
  EXPECT_EQ(form->Board.tracker.state(), LinkState::Held) << Tip();
  EXPECT_FALSE(form->Board.inUse());
  EXPECT_FALSE(fs::exists(firstLock)) << "the board given up is no longer locked";
  EXPECT_TRUE(accesses(journal2).empty()) << "the held board was reached";
}

TEST_F(BoardLockTest, TheBoardChosenInADirectoryIsUsedThereAtTheNextStart) {
  WriteTable("Bench", "\n[Other]\nuri=sim:\n");
  const fs::path lab = sandbox.work().toStdString() + "/lab";
  const fs::path lab2 = sandbox.work().toStdString() + "/lab2";
  BuildIn(lab);
  ShowActive();
  const DeviceWindowChooser chooser(QStringLiteral("Other"));
  TriggerFromMenu(form->menuBar(), ui().SelectDevice1);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return chooser.chosen() && !QApplication::activeModalWidget(); }));
  ASSERT_STREQ(settings().DeviceName, "Other");
  form.reset();
  EXPECT_EQ(lock::boardFor(ReadText(lock::boardsFile().path), lock::canonicalDirectory(lab)),
            "Other");

  // The table's default is Bench again, as another directory's panel may have left it.
  WriteTable("Bench", "\n[Other]\nuri=sim:\n");
  struct Start {
    const char* what;
    fs::path dir;
    std::string extra;  // the table beyond Bench and Net
    const char* device;
  };
  const Start starts[] = {
      {"the directory where Other was chosen", lab, "\n[Other]\nuri=sim:\n", "Other"},
      {"another directory", lab2, "\n[Other]\nuri=sim:\n", "Bench"},
      {"Other no longer in the table", lab, "", "Bench"},
  };
  for (const Start& s : starts) {
    WriteTable("Bench", s.extra);
    BuildIn(s.dir);
    EXPECT_STREQ(settings().DeviceName, s.device) << s.what;
    form.reset();
  }
}

TEST_F(BoardLockTest, ABoardThatCannotBeRememberedIsStillUsedAndTheFailureSaid) {
  WriteTable("Bench", "\n[Other]\nuri=sim:\n");
  // A directory where boards.ini should be: it can be neither read nor replaced.
  const fs::path blocked = sandbox.state().toStdString() + "/tarnwick/boards.ini";
  fs::create_directories(blocked);
  fs::permissions(blocked.parent_path().parent_path(), fs::perms::owner_all);
  fs::permissions(blocked.parent_path(), fs::perms::owner_all);
  BuildIn(sandbox.work().toStdString());
  ShowActive();
  const DeviceWindowChooser chooser(QStringLiteral("Other"));
  TriggerFromMenu(form->menuBar(), ui().SelectDevice1);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return chooser.chosen() && !QApplication::activeModalWidget(); }));
  EXPECT_STREQ(settings().DeviceName, "Other");
  EXPECT_NE(Note().indexOf("not remembered for this directory"), -1) << Note().toStdString();
  EXPECT_NE(Note().indexOf(QString::fromStdString(blocked.string())), -1) << Note().toStdString();
}

}  // namespace
}  // namespace tarnwick::testing
