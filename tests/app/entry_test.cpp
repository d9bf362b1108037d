// The panel at its edges, run through the program's entry: odd start-up directories, a
// second panel in the same directory, and signals that close the window.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/Entry.h"
#include "app/StartDirectory.h"
#include "config/ConfigCodec.h"
#include "panel.h"
#include "platform/vcl/application.h"
#include "platform/vcl/edit.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

Bytes ImageOf(const ControllerSettings& s) {
  const config::ConfigImage image = config::EncodeConfig(s);
  return Bytes(image.begin(), image.end());
}

// A stored file whose PIDPiezoP (registers 0 to 2) is 123456: pushed as 01 E2 40.
ControllerSettings Stored() {
  ControllerSettings s = Defaults();
  s.PIDPiezoP = 123456;
  s.InputOffset = -300;
  return s;
}
constexpr const char* kStoredPush = "W0=01 W1=E2 W2=40";
constexpr const char* kDefaultPush = "W0=00 W1=00 W2=01";

// A private runtime directory, as the session manager makes it.
class RuntimeDir {
 public:
  RuntimeDir() : env_("XDG_RUNTIME_DIR", path().c_str()) { ::chmod(path().c_str(), 0700); }
  std::string path() const { return dir_.path().toStdString(); }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path())) names.push_back(e.path().filename());
    return names;
  }

 private:
  QTemporaryDir dir_;
  ScopedEnv env_;
};

class EdgeTest : public PanelTest {
 protected:
  fs::path work() const { return fs::path(sandbox.work().toStdString()); }
  // The lock's directory, as the sandbox's XDG_STATE_HOME makes it.
  fs::path stateDir() const { return fs::path(sandbox.state().toStdString()) / "tarnwick"; }
  // The lock files there; the change journal lives beside them.
  std::vector<std::string> stateFiles() const {
    std::vector<std::string> names;
    if (fs::exists(stateDir()))
      for (const auto& e : fs::directory_iterator(stateDir()))
        if (e.path().extension() == ".lock") names.push_back(e.path().filename());
    return names;
  }

  // The program's entry on the test's application object. whileRunning runs once the
  // window is up, in the loop; the entry then goes on until its loop ends.
  int RunEntry(const std::function<void()>& whileRunning) {
    sandbox.useSim(kDevice);
    QTimer::singleShot(0, [&] {
      if (!Form3) return;
      // A window that failed to close must not hold the test: the loop ends with 99.
      QTimer::singleShot(10000, Form3, [] { QCoreApplication::exit(99); });
      whileRunning();
    });
    return RunMainWindow();
  }

  std::string Journal() { return board() ? Traffic() : std::string(); }
};

// --- The start-up directory --------------------------------------------------------

enum class Kind { Plain, NotUtf8, BeyondPathMax, Deleted };

struct DirCase {
  const char* name;
  Kind kind;
};
void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }

constexpr int kDeepLevels = 24;  // of 200 bytes each: far past PATH_MAX
const std::string kDeepName(200, 'd');

class StartUpDirectoryTest : public EdgeTest, public ::testing::WithParamInterface<DirCase> {
 protected:
  // Enters the row's directory, with the stored file in it; returns its path as bytes.
  std::string Enter(Kind kind) {
    std::string path = work().string();
    if (kind == Kind::Plain || kind == Kind::NotUtf8 || kind == Kind::Deleted) {
      path += kind == Kind::NotUtf8 ? "/\xff\xfe" : "/dir";
      fs::create_directory(path);
      fs::current_path(path);
    } else {
      for (int i = 0; i < kDeepLevels; ++i) {
        EXPECT_EQ(::mkdir(kDeepName.c_str(), 0755), 0);
        EXPECT_EQ(::chdir(kDeepName.c_str()), 0);
        path += "/" + kDeepName;
      }
    }
    WriteFile("default.cfg", ImageOf(Stored()));
    if (kind == Kind::Deleted) {
      fs::remove("default.cfg");
      fs::remove(path);
    }
    return path;
  }

  void TearDown() override {
    if (GetParam().kind == Kind::BeyondPathMax) {
      // Relative steps: the whole path is too long for any call.
      ::unlink("default.cfg");
      for (int i = 0; i < kDeepLevels; ++i) {
        if (::chdir("..") == 0) ::rmdir(kDeepName.c_str());
      }
    }
    fs::current_path(work());
    EdgeTest::TearDown();
    fs::remove_all(work() / "\xff\xfe");
  }
};

// Each row: what the board got, what the close saved, and what the operator was told.
TEST_P(StartUpDirectoryTest, LoadsAndSavesTheStoredFileOrRefusesToStart) {
  const Kind kind = GetParam().kind;
  const std::string path = Enter(kind);
  const bool rootHadAFile = fs::exists("/default.cfg");
  std::string workingDirectory;
  std::string defaultConfigPath;

  const int status = RunEntry([&] {
    workingDirectory = Form3->ControllerSettings.WorkingDirectory;
    defaultConfigPath = Form3->ControllerSettings.DefaultConfigPath;
    Form3->ControllerSettings.InputGain = 77;  // something new for the close to save
    Form3->close();
  });
  EXPECT_EQ(status, kind == Kind::Deleted ? 1 : 0) << "a start refused is no success";

  const std::string journal = Journal();
  if (kind == Kind::Deleted) {
    EXPECT_EQ(journal, "") << "nothing may reach the board";
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen().front().icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes.seen().front().text.contains("cannot find the directory it was started in"))
        << boxes.seen().front().text.toStdString();
    EXPECT_EQ(fs::exists("/default.cfg"), rootHadAFile) << "no save to the root directory";
    EXPECT_FALSE(fs::exists(work() / "default.cfg"));
    return;
  }
  EXPECT_EQ(workingDirectory, path);
  EXPECT_EQ(defaultConfigPath, path + "/default.cfg");
  EXPECT_NE(journal.find(kStoredPush), std::string::npos) << journal;
  EXPECT_EQ(journal.find(kDefaultPush), std::string::npos) << journal;
  EXPECT_TRUE(NoMessageBoxShown()) << boxes.seen().front().text.toStdString();
  ControllerSettings expected = Stored();
  expected.InputGain = 77;
  EXPECT_EQ(ReadFile("default.cfg"), ImageOf(expected));  // relative: the cwd is the row's
}

INSTANTIATE_TEST_SUITE_P(Rows, StartUpDirectoryTest,
                         ::testing::Values(DirCase{"plain", Kind::Plain},
                                           DirCase{"not_utf8", Kind::NotUtf8},
                                           DirCase{"beyond_path_max", Kind::BeyondPathMax},
                                           DirCase{"deleted", Kind::Deleted}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- A second panel in the same directory ------------------------------------------

struct SecondCase {
  const char* name;
  const char* dir;  // under the sandbox's working directory
  bool viaSymlink;  // the second panel enters by another path
};
void PrintTo(const SecondCase& c, std::ostream* os) { *os << c.name; }

class SecondPanelTest : public EdgeTest, public ::testing::WithParamInterface<SecondCase> {
 protected:
  void TearDown() override {
    fs::current_path(work());
    EdgeTest::TearDown();
    fs::remove_all(work() / GetParam().dir);
  }
  RuntimeDir runtime;
};

TEST_P(SecondPanelTest, IsRefusedBeforeItTouchesTheBoardOrTheFile) {
  const SecondCase& c = GetParam();
  const fs::path dir = work() / c.dir;
  fs::create_directory(dir);
  fs::current_path(dir);
  const Bytes stored = ImageOf(Stored());
  WriteFile(dir / "default.cfg", stored);
  Start();
  ASSERT_TRUE(form->StartDir.locked());
  ForgetTraffic();
  struct stat before {};
  ASSERT_EQ(::stat("default.cfg", &before), 0);

  if (c.viaSymlink) {
    fs::create_directory_symlink(dir, work() / "link");
    fs::current_path(work() / "link");
  }
  int status = -1;
  const std::string err = StandardErrorOf([&] { status = RunEntry([] { Form3->close(); }); });
  EXPECT_EQ(status, 1) << "a refused start is no success";
  // Its first line; the toolkit may add its own below.
  EXPECT_EQ(err.substr(0, err.find('\n') + 1),
            QString("tarnwick: Tarnwick is already running in %1, process %2\n")
                .arg(app::displayText(dir.string()))
                .arg(::getpid())
                .toStdString());
  EXPECT_EQ(Journal(), "") << "nothing may reach the board";
  ASSERT_EQ(boxes.seen().size(), 1u);
  // The directory as the system reports it: another path to it shows the same name.
  EXPECT_EQ(boxes.seen().front().text.toStdString(),
            QString("Tarnwick is already running in %1, process %2")
                .arg(app::displayText(dir.string()))
                .arg(::getpid())
                .toStdString());
  struct stat after {};
  ASSERT_EQ(::stat((dir / "default.cfg").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadFile(dir / "default.cfg"), stored);

  // Once the first has closed, a panel starts there again, and no lock file stays. The
  // lock is the state directory's; the runtime one holds only sockets.
  fs::current_path(dir);
  EXPECT_TRUE(form->close());
  form.reset();
  EXPECT_TRUE(stateFiles().empty());
  Start();
  EXPECT_TRUE(form->StartDir.locked());
  EXPECT_EQ(stateFiles().size(), 1u);
  EXPECT_TRUE(runtime.files().empty());
  fs::remove(work() / "link");
}

INSTANTIATE_TEST_SUITE_P(Rows, SecondPanelTest,
                         ::testing::Values(SecondCase{"same_path", "dir", false},
                                           SecondCase{"other_path", "dir", true},
                                           SecondCase{"not_utf8_name", "\xff\xfe", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The message names the directory as text: bytes that are not UTF-8 show as U+FFFD.
TEST(DisplayText, ReplacesWhatIsNotUtf8) {
  EXPECT_EQ(app::displayText("/tmp/\xff\xfe"), QString::fromUtf8("/tmp/\xEF\xBF\xBD\xEF\xBF\xBD"));
  EXPECT_EQ(app::displayText("/tmp/caf\xc3\xa9"), QString::fromUtf8("/tmp/caf\xc3\xa9"));
}

// A lock file left by a panel that died holds no lock: the next panel takes it over
// and writes its own pid.
TEST_F(EdgeTest, AStaleLockFileIsTakenOver) {
  RuntimeDir runtime;
  struct stat st {};
  ASSERT_EQ(::stat(".", &st), 0);
  fs::create_directories(stateDir());
  fs::permissions(stateDir(), fs::perms::owner_all);
  const fs::path lockFile = stateDir() / lock::lockFileName(st.st_dev, st.st_ino);
  std::ofstream(lockFile) << "999999\n";
  Start();
  EXPECT_TRUE(form->StartDir.locked());
  EXPECT_TRUE(NoMessageBoxShown());
  std::ifstream in(lockFile);
  std::string pid;
  std::getline(in, pid);
  EXPECT_EQ(pid, std::to_string(::getpid()));
}

// Where no directory can hold the lock, the panel runs without it and says so: two
// panels then run side by side.
TEST_F(EdgeTest, WithNoPrivateDirectoryForTheLockTwoPanelsRunAndSaySo) {
  QTemporaryDir base;
  const std::string open = base.filePath("open").toStdString();
  fs::create_directory(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::others_exec);
  const lock::Candidates nowhere{open, base.filePath("none").toStdString(), open, ""};
  const std::string err = StandardErrorOf([&] {
    const auto first = app::StartDirectory::open(nowhere);
    const auto second = app::StartDirectory::open(nowhere);
    EXPECT_FALSE(first.locked());
    EXPECT_FALSE(second.locked());
    EXPECT_EQ(first.controlSocketPath(), "");
    EXPECT_NE(first.controlSocketProblem().find("no private runtime directory"), std::string::npos);
  });
  EXPECT_NE(err.find("tarnwick: running without the one-panel lock: no state directory"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(open + " is open to others (mode 0701)"), std::string::npos) << err;
}

// A state directory that cannot hold the lock (here: none, or a file where it would be):
// the runtime directories' lock keeps the second panel out instead, and the panel says
// so. Without a runtime directory, or with one that others may enter, the next candidate
// serves.
TEST_F(EdgeTest, WhereTheStateDirectoryHoldsNoLockTheRuntimeOneKeepsTheSecondPanelOut) {
  QTemporaryDir base;
  const std::string open = base.filePath("open").toStdString();
  fs::create_directory(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::others_exec);
  const std::string shared = base.filePath("tarnwick-uid").toStdString();
  const std::string notADirectory = base.filePath("state-file").toStdString();
  std::ofstream(notADirectory) << "x";
  for (const std::string& state : {std::string(), notADirectory}) {
    for (const std::optional<std::string>& runtime :
         {std::optional<std::string>(), std::optional(open)}) {
      SCOPED_TRACE(runtime.value_or("unset") + " " + state);
      const lock::Candidates places{runtime, base.filePath("none").toStdString(), shared, state};
      std::optional<app::StartDirectory> first;
      const std::string err =
          StandardErrorOf([&] { first.emplace(app::StartDirectory::open(places)); });
      EXPECT_TRUE(first->locked());
      EXPECT_NE(err.find("tarnwick: the one-panel lock is taken in " + shared + " instead: "),
                std::string::npos)
          << err;
      EXPECT_EQ(first->controlSocketPath().rfind(shared + "/", 0), 0u);
      try {
        StandardErrorOf([&] { app::StartDirectory::open(places); });
        ADD_FAILURE() << "a second panel started";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message().toStdString(), "Tarnwick is already running in " + work().string() +
                                                 ", process " + std::to_string(::getpid()));
      }
    }
  }
  EXPECT_TRUE(fs::is_empty(shared)) << "each lock file went with its panel";
}

// A panel that had to fall back on the runtime directories' lock still keeps out one
// whose state directory works.
TEST_F(EdgeTest, APanelOnTheRuntimeLockKeepsOutOneOnTheStateLock) {
  QTemporaryDir base;
  const std::string shared = base.filePath("tarnwick-uid").toStdString();
  const std::string none = base.filePath("none").toStdString();
  std::optional<app::StartDirectory> first;
  StandardErrorOf([&] {
    first.emplace(app::StartDirectory::open({std::nullopt, none, shared, ""}));
  });
  ASSERT_TRUE(first->locked());
  EXPECT_THROW(app::StartDirectory::open({std::nullopt, none, shared, stateDir().string()}),
               Exception);
  EXPECT_TRUE(stateFiles().empty()) << "the refused panel's lock went with it";
}

// Another user who makes /tmp/tarnwick-UID first (where there is no runtime directory)
// can take neither the lock nor the socket: the lock is in the user's state directory,
// the second panel is refused, and the squatted directory is refused for the socket,
// with the reason.
TEST_F(EdgeTest, ASquattedSharedDirectoryTakesNeitherTheLockNorTheSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a directory as another user needs root";
  QTemporaryDir base;
  const std::string squatted = base.filePath("tarnwick-uid").toStdString();
  fs::create_directory(squatted);
  fs::permissions(squatted, fs::perms::owner_all);
  ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
  const lock::Candidates places{std::nullopt, base.filePath("none").toStdString(), squatted,
                                stateDir().string()};
  std::optional<app::StartDirectory> first;
  const std::string err =
      StandardErrorOf([&] { first.emplace(app::StartDirectory::open(places)); });
  EXPECT_EQ(err, "") << "the lock is where it belongs";
  EXPECT_TRUE(first->locked());
  EXPECT_EQ(first->controlSocketPath(), "");
  EXPECT_NE(first->controlSocketProblem().find(squatted + " belongs to user 65534"),
            std::string::npos)
      << first->controlSocketProblem();
  EXPECT_THROW(app::StartDirectory::open(places), Exception);
  EXPECT_TRUE(fs::is_empty(squatted)) << "nothing of ours in another's directory";
}

// --- Signals -----------------------------------------------------------------------

bool DefaultActionFor(int signo) {
  struct sigaction now {};
  ::sigaction(signo, nullptr, &now);
  return now.sa_handler == SIG_DFL;
}

struct SignalCase {
  const char* name;
  int signo;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalCloseTest : public EdgeTest, public ::testing::WithParamInterface<SignalCase> {};

// An edit committed the operator's way, then the signal: the window closes as a close
// command closes it, and the file holds the new value.
TEST_P(SignalCloseTest, SavesWhatWasCommitted) {
  bool defaultsBack = false;
  const int status = RunEntry([&] {
    Form3->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form3));
    Edit* edit = Form3->ui->InputGainEdit;
    Form3->ui->PageControl1->setCurrentWidget(Form3->ui->FiltersTabSheet);
    edit->SetFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "7");
    QTest::keyClick(edit, Qt::Key_Tab);
    ASSERT_EQ(Form3->ControllerSettings.InputGain, 7);
    ::kill(::getpid(), GetParam().signo);
    // From the first signal on, a second one takes the default action.
    defaultsBack =
        DefaultActionFor(SIGTERM) && DefaultActionFor(SIGINT) && DefaultActionFor(SIGHUP);
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(defaultsBack);
  ControllerSettings expected = Defaults();
  expected.InputGain = 7;
  EXPECT_EQ(ReadFile(work() / "default.cfg"), ImageOf(expected));
  EXPECT_TRUE(NoMessageBoxShown());
  EXPECT_EQ(Form3, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalCloseTest,
                         ::testing::Values(SignalCase{"term", SIGTERM}, SignalCase{"int", SIGINT},
                                           SignalCase{"hup", SIGHUP}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A signal ignored by whoever started the panel (nohup) stays ignored.
TEST_F(EdgeTest, AnIgnoredSignalStaysIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ::sigaction(SIGHUP, &ignore, &old);
  bool stillOpen = false;
  bool stillIgnored = false;
  const int status = RunEntry([&] {
    ::kill(::getpid(), SIGHUP);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    stillOpen = Form3->isVisible();
    stillIgnored = !DefaultActionFor(SIGHUP);
    Form3->close();
  });
  ::sigaction(SIGHUP, &old, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(stillIgnored);
}

// A clock that raises a signal at the first wait of the start-up push.
class SignallingClock : public ManualClock {
 public:
  void sleepFor(std::chrono::milliseconds duration) override {
    if (!raised_) {
      raised_ = true;
      ::kill(::getpid(), SIGTERM);
    }
    ManualClock::sleepFor(duration);
  }

 private:
  bool raised_ = false;
};

// A signal during the start-up push: the push runs to its end, then the window closes
// and saves.
TEST_F(EdgeTest, ASignalDuringThePushClosesOnceThePushHasEnded) {
  WriteFile(work() / "default.cfg", ImageOf(Stored()));
  SignallingClock signalling;
  ScopedClock scoped(signalling);
  sandbox.useSim(kDevice);
  EXPECT_EQ(RunMainWindow(), 0);
  EXPECT_EQ(board()->latchCount(), 20);  // the whole push, and nothing after it
  EXPECT_EQ(ReadFile(work() / "default.cfg"), ImageOf(Stored()));
  EXPECT_TRUE(NoMessageBoxShown());
}

// A signal while a modal box runs its own loop: the close runs in that loop, so the
// file is saved before the box returns.
TEST_F(EdgeTest, ASignalDuringAModalBoxClosesFromTheBoxsLoop) {
  bool savedWhileTheBoxRan = false;
  const int status = RunEntry([&] {
    ::kill(::getpid(), SIGTERM);
    ShowException(Exception("a box"));
    savedWhileTheBoxRan = fs::exists(work() / "default.cfg");
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(savedWhileTheBoxRan);
}

// A signal while the box of a failed close waits: Qt would skip a second close while
// the first is under way, but the signal's close still saves or fails, and a failure
// ends the program with a non-zero status, told on standard error.
TEST_F(EdgeTest, ASignalDuringAFailedClosesBoxStillEndsWithTheSaveResult) {
  const fs::path dir = work() / "gone";
  fs::create_directory(dir);
  fs::current_path(dir);
  ::testing::internal::CaptureStderr();
  const int status = RunEntry([&] {
    fs::current_path(work());
    fs::remove(dir);  // every save now fails
    ::kill(::getpid(), SIGTERM);
    Form3->close();  // the operator's close: its box runs the signal's close
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("default.cfg"), std::string::npos) << err;
  ASSERT_EQ(boxes.seen().size(), 1u) << "only the operator's close shows a box";
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace tarnwick::testing
