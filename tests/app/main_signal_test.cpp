// The program as a process of its own: a signal ends it after the close's save, with a
// status that says whether the save went through, a panel that was killed leaves a lock
// that the next one takes over, and its sleeps are set to end on time.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "app/StartDirectory.h"
#include "app/lock/PanelLock.h"
#include "config/ConfigCodec.h"
#include "control_client.h"
#include "dpc/boardpeer.h"
#include "panel.h"
#include "platform/dpc/library.h"
#include "support/support.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stored file far from the defaults, with junk past its 107 bytes: a panel that loads
// it and saves at close leaves exactly the 107 bytes, so the size shows the save and the
// content shows the load.
Bytes StoredImage() {
  ControllerSettings s;
  SetDefaults(s);
  s.PIDPiezoP = 123456;
  s.ScanFrequency = 1000;
  const config::ConfigImage image = config::EncodeConfig(s);
  return Bytes(image.begin(), image.end());
}

Bytes StoredFile() {
  Bytes file = StoredImage();
  file.resize(200, 0x5A);
  return file;
}

// Waits for a condition on real time, for what another process does.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The signals the process catches, from /proc.
bool Catches(pid_t pid, int signo) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (signo - 1)) & 1u;
  }
  return false;
}

// The limits the panel meets in the field: files that may not grow past 50 bytes (less
// than default.cfg) or at all, and a read-only file that even root cannot get past.
enum class Restriction { None, FileSizeLimit, NoFileGrowth, AsNobody };

// The tarnwick binary in dir. Its standard error goes to a pipe, not a file, so that a
// file size limit does not cut it.
struct Child {
  pid_t pid = -1;
  int err = -1;  // read end
  std::string stderrText() const {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(err, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
};

Child Spawn(const fs::path& dir, Restriction restriction,
            const std::string& binary = TARNWICK_BINARY) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string where = dir.string();
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until the exec.
    if (::chdir(where.c_str()) != 0 || ::dup2(pipeFds[1], 2) < 0) ::_exit(126);
    if (restriction == Restriction::FileSizeLimit || restriction == Restriction::NoFileGrowth) {
      const rlim_t bytes = restriction == Restriction::FileSizeLimit ? 50 : 0;
      const struct rlimit small = {bytes, bytes};
      ::setrlimit(RLIMIT_FSIZE, &small);
    } else if (restriction == Restriction::AsNobody && ::geteuid() == 0) {
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
        ::_exit(126);
    }
    char* const argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    ::execv(binary.c_str(), argv);
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

// The exit status, or -1 when the process had to be killed.
struct Ending {
  bool exited = false;
  int status = -1;
  int signal = 0;
};

Ending Reap(pid_t pid, std::chrono::milliseconds limit = 30s) {
  Ending e;
  int raw = 0;
  const bool done = WaitFor([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, limit);
  if (!done) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &raw, 0);
    return e;
  }
  e.exited = WIFEXITED(raw);
  if (e.exited) e.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) e.signal = WTERMSIG(raw);
  return e;
}

struct SignalEndCase {
  const char* name;
  Restriction restriction;
  bool saves;
};
void PrintTo(const SignalEndCase& c, std::ostream* os) { *os << c.name; }

class ProcessTest : public PanelTest {
 protected:
  fs::path work() const { return fs::path(sandbox.work().toStdString()); }
};

class SignalEndTest : public ProcessTest, public ::testing::WithParamInterface<SignalEndCase> {};

// Whether a user of no group of ours can search every directory down to path.
bool OthersReach(const fs::path& path) {
  fs::path at = "/";
  for (const auto& part : path.relative_path()) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
  }
  return true;
}

// A copy of the program in a fresh directory under /tmp that anyone may enter: the
// build tree may lie under a directory closed to others.
class PublicCopy {
 public:
  explicit PublicCopy(const std::string& binary) {
    char dir[] = "/tmp/tarnwick-test-XXXXXX";
    if (!::mkdtemp(dir)) return;
    dir_ = dir;
    std::error_code error;
    fs::permissions(dir_,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
    fs::copy_file(binary, dir_ / "tarnwick", error);
    if (!error) path_ = (dir_ / "tarnwick").string();
  }
  ~PublicCopy() {
    std::error_code error;
    if (!dir_.empty()) fs::remove_all(dir_, error);
  }
  PublicCopy(const PublicCopy&) = delete;
  PublicCopy& operator=(const PublicCopy&) = delete;
  // Empty when the copy could not be made.
  const std::string& path() const { return path_; }

 private:
  fs::path dir_;
  std::string path_;
};

// SIGTERM as soon as the panel catches it, which may be during its start-up push: the
// close runs once the push has ended.
TEST_P(SignalEndTest, SavesAndEndsOrTellsWhyAndFails) {
  const SignalEndCase& c = GetParam();
  sandbox.useSim(kDevice);
  const fs::path file = work() / "default.cfg";
  WriteFile(file, StoredFile());
  const fs::path root = work().parent_path();
  // The lock too, so that the panel writes its pid at start-up.
  QTemporaryDir runtime;
  fs::permissions(runtime.path().toStdString(), fs::perms::owner_all);
  const ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toStdString());
  std::string binary = TARNWICK_BINARY;
  std::unique_ptr<PublicCopy> copy;
  if (c.restriction == Restriction::AsNobody) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (::geteuid() == 0) {
      fs::permissions(root, fs::perms::owner_all | fs::perms::others_exec);
      if (!OthersReach(work())) {
        fs::permissions(root, fs::perms::owner_all);
        GTEST_SKIP() << "the user nobody cannot reach the test's directory " << work()
                     << ": a directory above it is closed to others";
      }
      copy = std::make_unique<PublicCopy>(binary);
      ASSERT_FALSE(copy->path().empty()) << "no copy of " << binary << " under /tmp";
      binary = copy->path();
    }
  }

  const Child child = Spawn(work(), c.restriction, binary);
  ASSERT_GT(child.pid, 0);
  const bool ready = WaitFor([&] { return Catches(child.pid, SIGTERM); });
  ::kill(child.pid, SIGTERM);
  const Ending end = Reap(child.pid);
  const std::string err = child.stderrText();
  ::close(child.err);
  fs::permissions(root, fs::perms::owner_all);

  ASSERT_TRUE(ready) << err;
  ASSERT_TRUE(end.exited) << "signal " << end.signal << "; " << err;
  if (c.saves) {
    EXPECT_EQ(end.status, 0) << err;
    EXPECT_EQ(ReadFile(file), StoredImage());
  } else {
    EXPECT_NE(end.status, 0);
    EXPECT_NE(err.find("default.cfg"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(file), StoredFile()) << "the old file stays whole";
  }
  for (const auto& entry : fs::directory_iterator(work()))
    EXPECT_EQ(entry.path().filename(), "default.cfg") << "left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SignalEndTest,
    ::testing::Values(SignalEndCase{"saves", Restriction::None, true},
                      SignalEndCase{"short_write", Restriction::FileSizeLimit, false},
                      SignalEndCase{"no_file_may_grow", Restriction::NoFileGrowth, false},
                      SignalEndCase{"read_only_file", Restriction::AsNobody, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A signal during the start-up push to a board whose every reply comes 600 ms late is
// acted on once the push's budget is spent, within the longest push a board can cause.
TEST_F(ProcessTest, ASignalDuringAPushToASlowBoardEndsThePanelWithinTheBudget) {
  BoardProcess slow(work().string(), {"--delay", "600"});
  ASSERT_GT(slow.port(), 0);
  sandbox.useSim(kDevice, "tcp://127.0.0.1:" + std::to_string(slow.port()));
  const Child child = Spawn(work(), Restriction::None);
  ASSERT_GT(child.pid, 0);
  const bool ready = WaitFor([&] { return Catches(child.pid, SIGTERM); });
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(child.pid, SIGTERM);
  const Ending end = Reap(child.pid);
  const auto took = std::chrono::steady_clock::now() - signalled;
  const std::string err = child.stderrText();
  ::close(child.err);
  ASSERT_TRUE(ready) << err;
  ASSERT_TRUE(end.exited) << "signal " << end.signal << "; " << err;
  EXPECT_EQ(end.status, 0) << err;
  // At most the longest push a working board can cause (its 132 accesses each answered
  // within the allowance, and its 20 latches of 20 ms), the budget a slower one spends
  // beyond that, the read under way, and a start.
  constexpr int kPushAccesses = 132;
  const auto longestPush = kPushAccesses * dpc::kReplyAllowance + 20 * 20ms;
  EXPECT_LT(took, longestPush + dpc::kOperationBudget + 1s + 2s);
  EXPECT_TRUE(fs::exists(work() / "default.cfg")) << "the close saved";
}

// The panel asks for sleeps that end on time: the kernel's finest timer slack, 1 ns,
// whatever it inherits (here the usual 50 us). Asked of the panel itself, through its
// socket: another process's /proc/PID/timerslack_ns is for CAP_SYS_NICE only.
TEST_F(ProcessTest, ThePanelSleepsWithTheFinestTimerSlack) {
  sandbox.useSim(kDevice);
  QTemporaryDir runtime;
  fs::permissions(runtime.path().toStdString(), fs::perms::owner_all);
  const ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toStdString());
  const std::string socket = lock::panelFiles(work().string()).socket;
  const int oldSlack = ::prctl(PR_GET_TIMERSLACK);
  ::prctl(PR_SET_TIMERSLACK, 50000UL);
  const Child child = Spawn(work(), Restriction::None);
  ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(oldSlack));
  ASSERT_GT(child.pid, 0);
  const bool ready = WaitFor([&] { return Catches(child.pid, SIGTERM) && fs::exists(socket); });
  std::string state;
  if (ready) {
    ControlClient client(socket);
    state = client.Exchange(R"({"op":"state"})");
  }
  ::kill(child.pid, SIGTERM);
  EXPECT_TRUE(Reap(child.pid).exited);
  ::close(child.err);
  ASSERT_TRUE(ready) << socket;
  EXPECT_NE(state.find(R"("timer_slack_ns":1})"), std::string::npos) << state;
}

// A panel killed outright keeps no lock: its file stays behind with its pid, and the
// next panel in that directory takes it over.
TEST_F(ProcessTest, AKilledPanelsLockIsTakenOver) {
  QTemporaryDir runtime;
  fs::permissions(runtime.path().toStdString(), fs::perms::owner_all);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  sandbox.useSim(kDevice);
  const fs::path lockFile = lock::panelFiles(work().string()).lock;
  ASSERT_EQ(lockFile.parent_path(), fs::path(sandbox.state().toStdString()) / "tarnwick");

  const Child child = Spawn(work(), Restriction::None);
  ASSERT_GT(child.pid, 0);
  const std::string pidLine = std::to_string(child.pid) + "\n";
  EXPECT_TRUE(WaitFor([&] { return ReadText(lockFile) == pidLine; }));
  ::kill(child.pid, SIGKILL);
  EXPECT_EQ(Reap(child.pid).signal, SIGKILL);
  ::close(child.err);
  EXPECT_EQ(ReadText(lockFile), pidLine) << "the dead panel's file stays";

  Start();
  EXPECT_TRUE(form->StartDir.locked());
  EXPECT_TRUE(NoMessageBoxShown());
  EXPECT_EQ(ReadText(lockFile), std::to_string(::getpid()) + "\n");
  form.reset();  // removes its lock file while the runtime directory is still there
  if (saved)
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

// Two panels started in one directory find one lock whatever their runtime directories:
// it is the state directory's. Without a runtime directory, or with one others may
// enter, the socket goes to the next candidate. The second says why on standard error
// before its box (which the in-process tests close).
TEST_F(ProcessTest, ASecondPanelSaysWhyWhereverTheLockLies) {
  sandbox.useSim(kDevice);
  QTemporaryDir base;
  const std::string open = base.filePath("open").toStdString();
  fs::create_directory(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  for (const std::optional<std::string>& runtime :
       {std::optional<std::string>(), std::optional(open)}) {
    SCOPED_TRACE(runtime.value_or("XDG_RUNTIME_DIR unset"));
    const ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    const lock::Directory chosen = lock::chooseDirectory();
    if (chosen.path.empty())
      GTEST_SKIP() << "this machine has no directory for the lock: " << chosen.problem;
    EXPECT_NE(chosen.path, open);
    const std::string lockFile = lock::panelFiles(work().string(), chosen).lock;

    const Child first = Spawn(work(), Restriction::None);
    ASSERT_GT(first.pid, 0);
    const std::string pidLine = std::to_string(first.pid) + "\n";
    EXPECT_TRUE(WaitFor([&] { return ReadText(lockFile) == pidLine; })) << lockFile;
    const Child second = Spawn(work(), Restriction::None);
    ASSERT_GT(second.pid, 0);
    std::string err;
    const std::string reason = "tarnwick: Tarnwick is already running in " + work().string() +
                               ", process " + std::to_string(first.pid) + "\n";
    EXPECT_TRUE(WaitFor([&] {
      err += second.stderrText();
      return err.find(reason) != std::string::npos;
    })) << err;

    ::kill(second.pid, SIGKILL);
    Reap(second.pid);
    ::kill(first.pid, SIGTERM);
    const Ending end = Reap(first.pid);
    EXPECT_TRUE(end.exited && end.status == 0) << first.stderrText();
    ::close(first.err);
    ::close(second.err);
    EXPECT_FALSE(fs::exists(lockFile)) << "the lock file goes with its panel";
  }
}

}  // namespace
}  // namespace tarnwick::testing
