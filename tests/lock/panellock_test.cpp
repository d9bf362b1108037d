// Where the panel's lock lives, and the lock itself, as the panel and the tools use them.
#include "app/lock/PanelLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/support.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using lock::Candidates;
using lock::PanelLock;

// Checks the locking on real directories, modes and flock calls, from the choice of a directory to
// the lock file itself. Each table row builds one situation under a fresh temporary directory,
// often with Made, which sets the mode in a second step so that the umask has no say in it. The
// choosers are then asked which path they accept, panelFiles how a start directory turns into file
// names, and PanelLock who gets the lock. Rows that give a directory to another user need root and
// are skipped without it.
std::string Made(const fs::path& path, fs::perms mode) {
  fs::create_directory(path);
  fs::permissions(path, mode);
  return path.string();
}

constexpr auto kPrivate = fs::perms::owner_all;
// This is 0711: group and others get no more than the search bit, and that is already enough to
// count as open.
constexpr auto kOpen = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;

// The values index the expected[] array in the test below, so their order must match it; None is 3
// and meets the empty string there.
enum Chosen { Runtime, UserRun, Shared, None };

// The make function does two jobs: it builds the directories and returns the value of the runtime
// candidate. No value stands for an unset variable, an empty string for one that is set but empty.
struct ChoiceCase {
  const char* name;
  // Makes what the row needs under base; the candidates are base/runtime (when the
  // variable is set), base/user-run and base/shared.
  std::function<std::optional<std::string>(const fs::path& base)> make;
  Chosen chosen;
  bool needsRoot = false;
};
// GoogleTest finds this overload by the argument's type and prints the row's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ChooseDirectoryTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseDirectoryTest, TakesTheFirstPrivateCandidate) {
  const ChoiceCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  QTemporaryDir temporary;
  const fs::path base = temporary.path().toStdString();
  // A braced list is evaluated from left to right, and make runs inside it, so the directories are
  // there before chooseDirectory looks. The fourth place, the state directory, plays no part here
  // and stays empty.
  const Candidates places{c.make(base), (base / "user-run").string(), (base / "shared").string(),
                          ""};
  const lock::Directory dir = lock::chooseDirectory(places);
  const std::string expected[] = {places.runtime.value_or(""), places.userRun, places.shared, ""};
  EXPECT_EQ(dir.path, expected[c.chosen]) << dir.problem;
  if (c.chosen == None) {
    // Every candidate and why it failed, for the operator.
    EXPECT_NE(dir.problem.find(places.userRun), std::string::npos) << dir.problem;
    // The runtime candidate is not checked in the message, since in the rows that end with None it
    // is unset.
    EXPECT_NE(dir.problem.find(places.shared), std::string::npos) << dir.problem;
  } else {
    EXPECT_TRUE(dir.problem.empty());
  }
  if (c.chosen == Shared) {
    struct stat st {};
    // lstat does not follow links, so a link at this path would fail the directory check below.
    ASSERT_EQ(::lstat(places.shared.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 takes in the set-id and sticky bits as well, so the mode must be exactly
    // 0700, whether the directory was just made or was there before.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

// The shared candidate as someone else might have left it.
std::optional<std::string> Unset(const fs::path&) { return std::nullopt; }

// Rows with a bad runtime directory and a good user-run show that the search moves on by one.
// Where user-run is missing or open, it goes on to shared, which is made if it does not exist.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChooseDirectoryTest,
    ::testing::Values(ChoiceCase{"runtime_private",
                                 [](const fs::path& b) {
                                   // A usable user-run is made as well, so the row shows that
                                   // runtime is preferred and not merely the only one left.
                                   Made(b / "user-run", kPrivate);
                                   return Made(b / "runtime", kPrivate);
                                 },
                                 Runtime},
                      ChoiceCase{"unset_then_user_run",
                                 [](const fs::path& b) {
                                   Made(b / "user-run", kPrivate);
                                   return std::nullopt;
                                 },
                                 UserRun},
                      ChoiceCase{"runtime_open_to_others",
                                 [](const fs::path& b) {
                                   Made(b / "user-run", kPrivate);
                                   return Made(b / "runtime", kOpen);
                                 },
                                 UserRun},
                      ChoiceCase{"runtime_relative",
                                 [](const fs::path& b) {
                                   Made(b / "user-run", kPrivate);
                                   // A relative path would depend on the working directory, so it
                                   // is passed over like an unset one.
                                   return std::string("run/user");
                                 },
                                 UserRun},
                      ChoiceCase{"runtime_empty_no_user_run",
                                 [](const fs::path&) { return std::string(); }, Shared},
                      ChoiceCase{"runtime_a_file",
                                 [](const fs::path& b) {
                                   std::ofstream(b / "runtime") << "x";
                                   // With mode 0700 the file passes on its permissions, so only
                                   // its type can rule it out.
                                   fs::permissions(b / "runtime", kPrivate);
                                   return (b / "runtime").string();
                                 },
                                 Shared},
                      ChoiceCase{"runtime_missing",
                                 [](const fs::path& b) { return (b / "none").string(); }, Shared},
                      ChoiceCase{"user_run_open_to_others",
                                 [](const fs::path& b) {
                                   Made(b / "user-run", kOpen);
                                   return std::nullopt;
                                 },
                                 Shared},
                      ChoiceCase{"shared_made", Unset, Shared},
                      ChoiceCase{"shared_already_ours",
                                 [](const fs::path& b) {
                                   Made(b / "shared", kPrivate);
                                   return std::nullopt;
                                 },
                                 Shared},
                      ChoiceCase{"shared_open_to_others",
                                 [](const fs::path& b) {
                                   // An existing shared directory that is open is refused and not
                                   // tightened, unlike the lock's own directory in the later
                                   // table.
                                   Made(b / "shared", kOpen);
                                   return std::nullopt;
                                 },
                                 None},
                      ChoiceCase{"shared_a_link_to_a_private_directory",
                                 [](const fs::path& b) {
                                   Made(b / "elsewhere", kPrivate);
                                   // The target is private and belongs to this user, so only the
                                   // link itself can be the reason for refusal; a check that
                                   // followed it would accept the directory.
                                   fs::create_directory_symlink(b / "elsewhere", b / "shared");
                                   return std::nullopt;
                                 },
                                 None},
                      ChoiceCase{"shared_of_another_user",
                                 [](const fs::path& b) {
                                   Made(b / "shared", kPrivate);
                                   // The mode stays 0700, so the owner is the only thing wrong.
                                   // EXPECT is used because ASSERT returns without a value, which
                                   // this lambda cannot do.
                                   EXPECT_EQ(::chown((b / "shared").c_str(), 65534, 65534), 0);
                                   return std::nullopt;
                                 },
                                 None, true},
                      ChoiceCase{"shared_a_file",
                                 [](const fs::path& b) {
                                   std::ofstream(b / "shared") << "x";
                                   // As with the runtime file above, the mode is private so that
                                   // only the type is at fault.
                                   fs::permissions(b / "shared", kPrivate);
                                   return std::nullopt;
                                 },
                                 None}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The places of this process: its environment first, then the user's own fallbacks.
TEST(PanelFilesTest, CandidatesAndNamesFollowTheUserAndTheDirectory) {
  // The effective user id is used, the same one that the expected paths for userRun and shared are
  // built from.
  const std::string uid = std::to_string(::geteuid());
  const Candidates places = lock::candidates();
  EXPECT_EQ(places.userRun, "/run/user/" + uid);
  EXPECT_EQ(places.shared, "/tmp/tarnwick-" + uid);
  {
    ScopedEnv state("XDG_STATE_HOME", "/state/home");
    EXPECT_EQ(lock::candidates().state, "/state/home/tarnwick");
    // HOME is set as well, so that the fallback checked below does not depend on who runs the
    // test.
    ScopedEnv home("HOME", "/home/someone");
    ScopedEnv relative("XDG_STATE_HOME", "relative");  // ignored, as the rules say
    EXPECT_EQ(lock::candidates().state, "/home/someone/.local/state/tarnwick");
  }

  QTemporaryDir temporary;
  const fs::path base = temporary.path().toStdString();
  fs::create_directory(base / "start");
  // Opening the link and opening the directory lead to the same inode, which is what the names are
  // built from.
  fs::create_directory_symlink(base / "start", base / "link");
  const lock::Directory dir{"/run/x", {}};
  const lock::Directory state{"/state/x", {}};
  const lock::PanelFiles byPath = lock::panelFiles((base / "link").string(), dir, state);
  const int fd = ::open((base / "start").c_str(), O_RDONLY | O_DIRECTORY);
  const lock::PanelFiles byFd = lock::panelFiles(fd, dir, state);
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(::stat((base / "start").c_str(), &st), 0);
  char name[64];
  // The name holds the start directory's device and inode in hex: device 0x801 and inode 0x2a
  // would give "tarnwick-801-2a". The buffer is large enough, as two 64-bit numbers take at most
  // 32 digits besides the ten fixed characters and the final null.
  std::snprintf(name, sizeof name, "tarnwick-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  // The main lock goes into the state directory, while the socket and the runtime lock go into the
  // runtime directory.
  EXPECT_EQ(byFd.lock, "/state/x/" + std::string(name) + ".lock");
  EXPECT_EQ(byFd.socket, "/run/x/" + std::string(name) + ".sock");
  EXPECT_EQ(byFd.runtimeLock, "/run/x/" + std::string(name) + ".lock");
  EXPECT_EQ(byPath.lock, byFd.lock) << "every path to a directory meets the same lock";
  EXPECT_EQ(byPath.socket, byFd.socket);
  EXPECT_EQ(byPath.runtimeLock, byFd.runtimeLock);

  // The two directories are independent: without a runtime directory the socket and runtime lock
  // have no path, but the main lock keeps its own.
  const lock::PanelFiles noRuntime =
      lock::panelFiles((base / "start").string(), lock::Directory{}, state);
  EXPECT_EQ(noRuntime.lock, byFd.lock);
  EXPECT_TRUE(noRuntime.socket.empty());
  EXPECT_TRUE(noRuntime.runtimeLock.empty());
  // The other way round, no state directory means no path for the main lock.
  EXPECT_TRUE(lock::panelFiles((base / "start").string(), dir, {}).lock.empty());
  // A missing start directory has no device and inode to build a name from, so the path is empty.
  EXPECT_TRUE(lock::panelFiles((base / "missing").string(), dir, state).lock.empty());
}

// The lock's directory: made where missing, with its parents, 0700; taken back to
// 0700 when it is ours but open; refused when it is not a directory of ours.
struct StateCase {
  const char* name;
  // Makes what the row needs under base; the directory asked for is base/state/tarnwick.
  std::function<void(const fs::path& base)> make;
  // When true the directory must end up usable and private; when false the path must be empty and
  // the reason must contain the problem text below.
  bool usable;
  const char* problem = "";  // a part of the reason when refused
  bool needsRoot = false;
};

class ChooseLockDirectoryTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(ChooseLockDirectoryTest, MakesItPrivateOrRefusesIt) {
  const StateCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  QTemporaryDir temporary;
  const fs::path base = temporary.path().toStdString();
  // The situation has to be built before the chooser runs, because the chooser may itself make or
  // change the directory.
  c.make(base);
  const std::string asked = (base / "state" / "tarnwick").string();
  // Only the fourth candidate is filled in, which shows that the lock's directory does not depend
  // on the other three.
  const lock::Directory dir = lock::chooseLockDirectory({std::nullopt, "", "", asked});
  if (c.usable) {
    EXPECT_EQ(dir.path, asked) << dir.problem;
    struct stat st {};
    ASSERT_EQ(::lstat(asked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // This holds for a directory just made and for one that began at 0777, so tightening must
    // really change the mode on disk.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  } else {
    EXPECT_EQ(dir.path, "");
    // Matching part of the reason shows that the row was refused for the fault it sets up and not
    // for some other one.
    EXPECT_NE(dir.problem.find(c.problem), std::string::npos) << dir.problem;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChooseLockDirectoryTest,
    ::testing::Values(
        StateCase{"missing_with_its_parent", [](const fs::path&) {}, true},
        StateCase{"ours_but_open",
                  [](const fs::path& b) {
                    fs::create_directories(b / "state" / "tarnwick");
                    // All nine permission bits are set, giving 0777, and the chooser is expected
                    // to bring that back to 0700.
                    fs::permissions(b / "state" / "tarnwick", fs::perms::all);
                  },
                  true},
        StateCase{"a_link_to_ours",
                  [](const fs::path& b) {
                    // The link's target would be accepted if it were asked for directly, so the
                    // refusal comes from the link alone.
                    Made(b / "elsewhere", kPrivate);
                    fs::create_directory(b / "state");
                    fs::create_directory_symlink(b / "elsewhere", b / "state" / "tarnwick");
                  },
                  false, "is not a directory"},
        StateCase{"a_file",
                  [](const fs::path& b) {
                    fs::create_directory(b / "state");
                    std::ofstream(b / "state" / "tarnwick") << "x";
                  },
                  false, "is not a directory"},
        StateCase{"its_parent_a_file", [](const fs::path& b) { std::ofstream(b / "state") << "x"; },
                  false, "cannot be made"},
        StateCase{"another_users",
                  [](const fs::path& b) {
                    fs::create_directories(b / "state" / "tarnwick");
                    fs::permissions(b / "state" / "tarnwick", kPrivate);
                    // This make function returns nothing, so ASSERT is allowed here. It leaves
                    // only the lambda, and the test body still goes on to call the chooser.
                    ASSERT_EQ(::chown((b / "state" / "tarnwick").c_str(), 65534, 65534), 0);
                  },
                  false, "belongs to user 65534", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Keeps the lock directory and the start directory under separate temporary directories and holds
// the start directory open for the whole test. Both take() and lockPath() work from that
// descriptor, so they refer to the same lock file.
class PanelLockTest : public ::testing::Test {
 protected:
  PanelLockTest() {
    // A lock directory open to others is turned down by take(), so the mode is set outright before
    // any test begins.
    fs::permissions(lockDir(), kPrivate);
    fs::create_directory(start());
    startFd_ = ::open(start().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  // The destructor's body runs before the members are destroyed, so the descriptor is closed
  // before the temporary directories are removed.
  ~PanelLockTest() override { ::close(startFd_); }

  std::string lockDir() const { return lockDir_.path().toStdString(); }
  fs::path start() const { return fs::path(startParent_.path().toStdString()) / "start"; }
  // The path is worked out through panelFiles without a runtime directory, independently of
  // take(), so a test can compare it with the path a held lock reports.
  std::string lockPath() const { return lock::panelFiles(startFd_, {}, {lockDir(), {}}).lock; }
  PanelLock::Result take() const { return PanelLock::take(lockDir(), startFd_); }

 private:
  QTemporaryDir lockDir_, startParent_;
  int startFd_ = -1;
};

TEST_F(PanelLockTest, OnePanelHoldsItAndTheToolsSeeWhich) {
  // A lock file that does not exist means no holder.
  EXPECT_EQ(lock::holder(lockPath()), std::nullopt) << "no panel yet";
  auto first = take();
  ASSERT_EQ(first.outcome, PanelLock::Outcome::Taken) << first.problem;
  EXPECT_TRUE(first.lock.held());
  EXPECT_EQ(first.lock.path(), lockPath());
  const std::string me = std::to_string(::getpid());
  EXPECT_EQ(lock::holder(lockPath()), me);

  // flock belongs to the open file, so a second take in this process meets the first.
  const auto second = take();
  EXPECT_EQ(second.outcome, PanelLock::Outcome::Held);
  // The panel turned away still learns who holds the lock, as the pid in text form.
  EXPECT_EQ(second.holder, me);
  EXPECT_FALSE(second.lock.held());

  // Assigning an empty lock over the held one lets it go at once, without waiting for the end of
  // the scope.
  first.lock = PanelLock();
  EXPECT_FALSE(fs::exists(lockPath())) << "the file goes with the lock";
  EXPECT_EQ(lock::holder(lockPath()), std::nullopt);
  // The file was removed on release, so this take has to make it again.
  EXPECT_EQ(take().outcome, PanelLock::Outcome::Taken);
}

// A board's lock names, besides the pid, the directory its holder started in; a panel
// turned away reads both, and the lock of a directory with the same lock directory is
// another file.
TEST_F(PanelLockTest, ABoardsLockNamesItsHoldersDirectory) {
  const std::string name = lock::boardLockFileName("tcp-127.0.0.1-1234-0x0");
  // The board's key is placed unchanged between a fixed prefix and the ".lock" ending.
  EXPECT_EQ(name, "tarnwick-board-tcp-127.0.0.1-1234-0x0.lock");
  // The third argument is the note stored with the pid. Its space must survive being written and
  // read back.
  auto first = PanelLock::take(lockDir(), name, "/home/ann/lab one");
  ASSERT_EQ(first.outcome, PanelLock::Outcome::Taken) << first.problem;
  EXPECT_EQ(take().outcome, PanelLock::Outcome::Taken) << "the directory's lock is its own";

  // This caller passes its own directory, but the note it gets back must be the first holder's,
  // "lab one" and not "lab2".
  const auto second = PanelLock::take(lockDir(), name, "/home/ann/lab2");
  EXPECT_EQ(second.outcome, PanelLock::Outcome::Held);
  EXPECT_EQ(second.holder, std::to_string(::getpid()));
  EXPECT_EQ(second.holderNote, "/home/ann/lab one");
  // Asked through holder(), the same file gives the pid alone, without the note.
  EXPECT_EQ(lock::holder(lockDir() + "/" + name), std::to_string(::getpid()));

  // Until this release any further take of the same name would come back as Held.
  first.lock = PanelLock();
  const auto third = PanelLock::take(lockDir(), name, "/home/ann/lab2");
  EXPECT_EQ(third.outcome, PanelLock::Outcome::Taken) << "free once its holder has gone";
}

// A tool that looks holds the lock for a moment and writes no pid: a panel starting
// then still gets in, even over a stale file that names a dead process.
TEST_F(PanelLockTest, ALookingToolNeverKeepsAPanelOut) {
  // The stream is a temporary, so the stale pid is written out and the file closed at the end of
  // this statement.
  std::ofstream(lockPath()) << "999999\n";
  const int look = ::open(lockPath().c_str(), O_RDONLY);
  // The shared lock conflicts with an exclusive one. LOCK_NB makes the call fail at once instead
  // of waiting if the lock cannot be had.
  ASSERT_EQ(::flock(look, LOCK_SH | LOCK_NB), 0);
  // Closing the descriptor drops the shared lock about 50 ms later, so a take() that meets it must
  // not give up on its first conflict.
  std::thread letGo([look] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(look);
  });
  const auto result = take();
  // The thread is joined before the ASSERT, because a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole program.
  letGo.join();
  ASSERT_EQ(result.outcome, PanelLock::Outcome::Taken) << result.problem << result.holder;
  std::ifstream in(lockPath());
  std::string pid;
  std::getline(in, pid);
  // The first line must be exactly this process's pid, so nothing of the stale 999999 may remain
  // after it.
  EXPECT_EQ(pid, std::to_string(::getpid()));
}

TEST_F(PanelLockTest, ALockThatCannotBeSetUpSaysWhy) {
  const struct {
    const char* what;
    // Each row gets the lock directory and the path the lock file would have, and spoils one of
    // the two before take() is called.
    std::function<void(const std::string& dir, const std::string& lockFile)> make;
  } cases[] = {
      {"lock directory open to others",
       [](const std::string& dir, const std::string&) { fs::permissions(dir, kOpen); }},
      {"lock file is a link",
       [](const std::string& dir, const std::string& lockFile) {
         // Nothing exists at "elsewhere", so a take that followed the link would make a file
         // outside the expected path.
         fs::create_symlink(fs::path(dir) / "elsewhere", lockFile);
       }},
      {"lock file is a directory",
       [](const std::string&, const std::string& lockFile) { fs::create_directory(lockFile); }},
  };
  for (const auto& c : cases) {
    // The row's description is added to any failure below, since all rows share the same checks.
    SCOPED_TRACE(c.what);
    c.make(lockDir(), lockPath());
    const auto result = take();
    // NotTaken is kept apart from Held: here no other panel has the lock, and the reason is in
    // problem and not in holder.
    EXPECT_EQ(result.outcome, PanelLock::Outcome::NotTaken);
    EXPECT_FALSE(result.lock.held());
    EXPECT_FALSE(result.problem.empty());
    // Puts the shared fixture back in order for the next row. fs::remove takes away the link
    // itself or the empty directory, and a path that does not exist is no error to it.
    fs::permissions(lockDir(), kPrivate);
    fs::remove(lockPath());
  }
}

}  // namespace
}  // namespace tarnwick::testing
