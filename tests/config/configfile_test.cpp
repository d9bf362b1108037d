// The configuration file on disk: what a read returns, and that a save either puts
// the new bytes in place or leaves everything exactly as it was.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/ConfigFile.h"
#include "platform/vcl/core/exception.h"

namespace tarnwick::config {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Runs the configuration file's read and save functions against real files in a throwaway
// directory. A case first arranges files, owners and modes, then a snapshot of the whole tree is
// taken, the save runs, and a second snapshot is compared with the first plus the changes a
// correct save makes. Calls that need another user, a file-size limit or a umask, or that might
// hang, run in a forked child which reports through a pipe and its exit code. Cases that need root
// are skipped or become ordinary ones without it.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  // 7 is odd, so no value repeats within 256 bytes and a shifted or missing byte shows. Seed 0x11
  // starts 11 18 1f.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return bytes;
}

// What every save in this file writes; never equal to any old content.
const Bytes kNewBytes = Pattern(kConfigFileSize, 0x11);

// The mode is set after the write, so that 0444 does not block the write and the umask has no say
// in the result.
void WriteFile(const std::string& path, const Bytes& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// An empty file gives an empty vector; nullopt means it could not be opened.
std::optional<Bytes> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The user the permission cases run as: root ignores permissions, so root steps down
// to nobody; anyone else already is such a user.
uid_t TestUid() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }
// Tests the user id, not the group id, so that user and group always switch together.
gid_t TestGid() { return ::geteuid() == 0 ? 65534 : ::getegid(); }

// Only root can give a file away. For anyone else this does nothing, because the test user is then
// the caller, who made the file.
void GiveToTestUser(const std::string& path) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(path.c_str(), TestUid(), TestGid()), 0) << path;
  }
}

// Two lowercase digits for each byte, high half first: 0x2C gives "2c".
std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string Describe(mode_t mode, uid_t uid, gid_t gid) {
  char text[64];
  // The mask drops the file type bits and keeps the sticky bit: 0100640 prints as 0640 and a
  // sticky directory as 1777.
  std::snprintf(text, sizeof text, "%04o %u:%u ", static_cast<unsigned>(mode & 07777), uid, gid);
  return text;
}

// Snapshot() uses this same text for a regular file, which lets a test write the entry it expects
// without reading the file. A change of format has to stay common to both.
std::string DescribeFile(mode_t mode, uid_t uid, gid_t gid, const Bytes& bytes) {
  return Describe(mode, uid, gid) + "file " + Hex(bytes);
}

// Every entry under a directory with its type, mode, owner and content: a stray
// temporary file, a changed byte or a lost mode all show up as a difference.
using Tree = std::map<std::string, std::string>;

Tree Snapshot(const std::string& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    struct stat st;
    // lstat describes a symlink itself, not the file it names, so a link that a save replaced by a
    // plain file shows as a difference. An entry that cannot be examined is left out.
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string text;
    if (S_ISLNK(st.st_mode)) {
      text = Describe(st.st_mode, st.st_uid, st.st_gid) + "link " + fs::read_symlink(path).string();
    } else if (S_ISDIR(st.st_mode)) {
      text = Describe(st.st_mode, st.st_uid, st.st_gid) + "dir";
    } else if (auto bytes = ReadFile(path)) {
      text = DescribeFile(st.st_mode, st.st_uid, st.st_gid, *bytes);
    } else {
      text = Describe(st.st_mode, st.st_uid, st.st_gid) + "unreadable";
    }
    // Keys are relative to the root, such as "store/real.cfg", so tests can name an entry without
    // the random directory name.
    tree[fs::path(path).lexically_relative(root).string()] = text;
  }
  return tree;
}

// A fresh directory that the unprivileged test user can reach.
class Scratch {
 public:
  // mkdtemp replaces the X's in name itself and creates the directory with mode 0700. The chmod
  // then lets the test user enter it.
  Scratch() {
    std::string name = QDir::tempPath().toStdString() + "/tarnwick-file-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) root_ = name;
    ::chmod(root_.c_str(), 0755);
  }
  ~Scratch() {
    // Mounts go first: a directory with something mounted on it cannot be removed. A lazy unmount
    // works even while a file on it is still open.
    for (const std::string& mount : mounts_) ::umount2(mount.c_str(), MNT_DETACH);
    if (::geteuid() != 0) MakeRemovable(root_);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A copy would unmount and delete the same directory a second time.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& root() const { return root_; }
  std::string operator/(const std::string& name) const { return root_ + "/" + name; }

  // A directory owned by the test user.
  std::string Dir(const std::string& name, mode_t mode = 0755) {
    // The chmod comes last so that the mode is exactly the one asked for, whatever the umask.
    const std::string path = *this / name;
    ::mkdir(path.c_str(), 0700);
    GiveToTestUser(path);
    ::chmod(path.c_str(), mode);
    return path;
  }

  // A small tmpfs at name; returns why not when it cannot be mounted.
  std::optional<std::string> MountTmpfs(const std::string& name, const std::string& size) {
    // An empty result means the mount succeeded, which lets a case assign the result straight to
    // its skip reason.
    if (::geteuid() != 0) return "mounting a tmpfs needs root";
    const std::string path = Dir(name);
    // The mounted file system's own root hides the directory's mode, so the mode has to be given
    // again as an option.
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return "cannot mount a tmpfs here: " + std::string(std::strerror(errno));
    // Remembered so that the destructor can unmount it.
    mounts_.push_back(path);
    return std::nullopt;
  }

 private:
  // Without root, the directories the cases locked must be opened again to be removed.
  static void MakeRemovable(const std::string& dir) {
    ::chmod(dir.c_str(), 0755);
    // The directory is opened up before it is listed, since a locked one cannot be read. Symlinks
    // are not followed, which keeps the mode changes inside the scratch directory.
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) MakeRemovable(it->path().string());
  }

  std::string root_;
  std::vector<std::string> mounts_;
};

// A child process keeps a changed user, a file-size limit, a umask or a hang out of
// the test process. body's result is the exit code; what it writes to out is returned.
struct ChildOptions {
  // Takes effect only when the tests run as root; any other caller stays who they are.
  bool unprivileged = false;
  // The largest size, in bytes, to which the child may write a file; unset leaves the limit alone.
  std::optional<rlim_t> fileSizeLimit;
};

const ChildOptions kAsCaller{false, std::nullopt};
const ChildOptions kAsTestUser{true, std::nullopt};
ChildOptions FileLimit(rlim_t bytes, bool unprivileged = false) {
  return ChildOptions{unprivileged, bytes};
}

// These defaults are also what comes back when the pipe or the fork fails: exit code -1 with
// signal 0, which no finished child produces.
struct ChildOutcome {
  int exitCode = -1;  // -1: killed, see signal
  int signal = 0;
  std::string output;
};

// Both codes lie outside the 0 and 1 that the bodies here return, so trouble in the child is not
// mistaken for a save's own result.
constexpr int kChildSetupFailed = 100;
constexpr int kChildThrewOther = 101;

// The child runs body with the pipe's write end while the parent collects the output until end of
// file, and only then waits for the exit status. Waiting first could deadlock, because a child
// that fills the pipe blocks until somebody reads.
ChildOutcome RunInChild(const ChildOptions& options, const std::function<int(int out)>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(30);  // a hanging call fails the test with SIGALRM instead of stalling it
    // Groups are dropped before the user id, because a process that is no longer root may not
    // change them. All three ids are set, so the child cannot switch back.
    if (options.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(TestGid(), TestGid(), TestGid()) != 0 ||
         ::setresuid(TestUid(), TestUid(), TestUid()) != 0))
      ::_exit(kChildSetupFailed);
    if (options.fileSizeLimit) {
      // Past the limit, write() then reports EFBIG instead of the signal ending the process.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(kChildSetupFailed);
    }
    // Keeps this value if body throws. The child leaves through _exit, so it never returns into
    // the test runner or runs the exit handlers it inherited.
    int code = kChildThrewOther;
    try {
      code = body(fds[1]);
    } catch (...) {
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  ChildOutcome outcome;
  char buffer[512];
  ssize_t n;
  // Read reports end of file only once every write end is closed, which is why the parent closes
  // its own copy first. An interrupted read is retried.
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) outcome.output.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  // Repeats only when a signal interrupted the wait, so the child is reaped and status is filled
  // in.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child either exited or was killed, so only one of these fields is set and the other keeps
  // its default.
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

void Send(int out, const std::string& text) {
  // A write may take only part of the text, so the loop goes on from where it stopped.
  // RLIMIT_FSIZE does not apply to pipes, so an error message longer than the limit still gets
  // through.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(out, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Exit 0 when saved; 1 with the error's message when the save throws FileCreateError.
int SaveAndReport(int out, const std::string& path) {
  try {
    WriteConfigBytes(path, kNewBytes);
    // An exception of another type is not caught here; RunInChild turns it into kChildThrewOther,
    // which the tests do not accept as a failed save.
    return 0;
  } catch (const FileCreateError& e) {
    Send(out, e.what());
    return 1;
  }
}

// --- Reading -----------------------------------------------------------------------

class ReadSizeTest : public testing::TestWithParam<std::size_t> {};

TEST_P(ReadSizeTest, ReturnsAtMostTheFirst107Bytes) {
  Scratch scratch;
  const Bytes content = Pattern(GetParam(), 0x40);
  WriteFile(scratch / "default.cfg", content);

  const auto bytes = ReadConfigBytes(scratch / "default.cfg");

  ASSERT_TRUE(bytes.has_value());
  // A 30-byte file comes back whole, a 70000-byte one as its first 107 bytes.
  const std::size_t expected = std::min(GetParam(), kConfigFileSize);
  EXPECT_EQ(*bytes, Bytes(content.begin(), content.begin() + static_cast<long>(expected)));
}

// 106, 107 and 108 surround the limit. Size 0 shows that an empty file still gives a value, unlike
// a missing one.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadSizeTest, testing::Values(0, 30, 106, 107, 108, 200, 70000),
                         [](const auto& param_info) {
                           return "Bytes" + std::to_string(param_info.param);
                         });

// The outcome of a read run in a child: "none", or the bytes in hex.
std::string ReadInChild(const std::string& path, const ChildOptions& options) {
  // "none" cannot be mistaken for hex digits, and an empty output means that the path was opened
  // but held no bytes. A read that blocks is ended by the child's alarm and shows up as a signal.
  const ChildOutcome outcome = RunInChild(options, [&](int out) {
    const auto bytes = ReadConfigBytes(path);
    Send(out, bytes ? Hex(*bytes) : "none");
    return 0;
  });
  EXPECT_EQ(outcome.signal, 0) << "the read did not return";
  EXPECT_EQ(outcome.exitCode, 0);
  return outcome.output;
}

struct ReadCase {
  const char* name;
  // Prepares the path to read; may leave an open descriptor in keepOpen for the read.
  std::function<std::string(Scratch&, int& keepOpen)> arrange;
  bool unprivileged;
  // nullopt expects no result at all; an empty Bytes expects a result without content.
  std::optional<Bytes> expected;
};

// GoogleTest finds this by argument type and prints the case's name in its messages in place of
// the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadOddFileTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadOddFileTest, ReturnsPromptlyWhatCanBeRead) {
  Scratch scratch;
  // -1 means that the case left nothing open.
  int keepOpen = -1;
  const std::string path = GetParam().arrange(scratch, keepOpen);

  const std::string result = ReadInChild(path, GetParam().unprivileged ? kAsTestUser : kAsCaller);
  // Closed only after the read: a FIFO loses its content when its last descriptor closes.
  if (keepOpen >= 0) ::close(keepOpen);

  EXPECT_EQ(result, GetParam().expected ? Hex(*GetParam().expected) : "none");
}

std::string MakeFifo(Scratch& scratch) {
  const std::string path = scratch / "default.cfg";
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOddFileTest,
    testing::Values(ReadCase{"Missing", [](Scratch& s, int&) { return s / "default.cfg"; }, false,
                             std::nullopt},
                    ReadCase{"Directory", [](Scratch& s, int&) { return s.Dir("default.cfg"); },
                             false, std::nullopt},
                    ReadCase{"NotReadableByTheUser",
                             [](Scratch& s, int&) {
                               const std::string path = s / "default.cfg";
                               // Mode 0200 lets even the owner only write, so the open for reading
                               // is refused.
                               WriteFile(path, Pattern(kConfigFileSize, 1), 0200);
                               return path;
                             },
                             true, std::nullopt},
                    ReadCase{"InsideADirectoryTheUserCannotEnter",
                             [](Scratch& s, int&) {
                               const std::string dir = s.Dir("locked");
                               // The file itself is readable, so the locked directory alone must
                               // make the read fail. The directory is locked last, since nothing
                               // could be created in it afterwards.
                               WriteFile(dir + "/default.cfg", Pattern(kConfigFileSize, 1));
                               ::chmod(dir.c_str(), 0);
                               return dir + "/default.cfg";
                             },
                             true, std::nullopt},
                    // An endless file: an unbounded read would never come back.
                    ReadCase{"DevZero", [](Scratch&, int&) { return std::string("/dev/zero"); },
                             false, Bytes(kConfigFileSize, 0)},
                    // Opening a FIFO for reading normally waits for a writer.
                    ReadCase{"FifoWithoutWriter", [](Scratch& s, int&) { return MakeFifo(s); },
                             false, Bytes{}},
                    ReadCase{"FifoHolding200Bytes",
                             [](Scratch& s, int& keepOpen) {
                               const std::string path = MakeFifo(s);
                               // On Linux, opening a FIFO for both directions does not wait for a
                               // partner, and it keeps the bytes alive until the child has read
                               // them.
                               keepOpen = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
                               const Bytes content = Pattern(200, 0x40);
                               EXPECT_EQ(::write(keepOpen, content.data(), content.size()), 200);
                               return path;
                             },
                             false, Pattern(kConfigFileSize, 0x40)}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- Saving: the failure matrix ------------------------------------------------------

struct SaveCase {
  const char* name;
  // Builds the situation under the scratch directory and returns the path to save to,
  // or sets skip when this machine cannot build it.
  std::function<std::string(Scratch&, std::optional<std::string>& skip)> arrange;
  // Applies to the save alone; arrange runs in the test process with the caller's rights.
  ChildOptions child;
  int reason;  // the errno the error must name; 0 when the save must succeed
  // Entries under the scratch directory that a successful save also changes: hard links
  // of the target get the new bytes, stale temporaries go.
  std::vector<std::string> alsoNew = {};
  // Names are relative to the scratch directory, like the keys of a snapshot.
  std::vector<std::string> removed = {};
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveMatrixTest : public testing::TestWithParam<SaveCase> {};

// The tree before the save is the base of what is expected. A failed save must match it exactly,
// so a partly written target or a leftover temporary fails the case just as a wrong error does.
TEST_P(SaveMatrixTest, LeavesOldOrNewFileAndNoTemporary) {
  Scratch scratch;
  std::optional<std::string> skip;
  const std::string target = GetParam().arrange(scratch, skip);
  if (skip) GTEST_SKIP() << *skip;
  struct stat old {};
  // Taken before the save, because mode and owner of the old file are what the new one must show.
  const bool existed = ::stat(target.c_str(), &old) == 0;
  const Tree before = Snapshot(scratch.root());

  const ChildOutcome outcome =
      RunInChild(GetParam().child, [&](int out) { return SaveAndReport(out, target); });

  ASSERT_EQ(outcome.signal, 0) << "the save killed its process";
  // A child that could not be set up says nothing about the save, so it is reported separately.
  ASSERT_NE(outcome.exitCode, kChildSetupFailed) << "could not switch user or set the limit";
  Tree expected = before;
  if (GetParam().reason == 0) {
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    ASSERT_TRUE(existed) << "a successful case needs an old file to compare with";
    // Only the content may change here: the entry is rebuilt from the old mode and owner with the
    // new bytes.
    expected[fs::path(target).lexically_relative(scratch.root()).string()] =
        DescribeFile(old.st_mode, old.st_uid, old.st_gid, kNewBytes);
    for (const std::string& link : GetParam().alsoNew)
      expected[link] = DescribeFile(old.st_mode, old.st_uid, old.st_gid, kNewBytes);
    for (const std::string& gone : GetParam().removed) expected.erase(gone);
  } else {
    ASSERT_EQ(outcome.exitCode, 1) << "the save did not fail with FileCreateError";
    // The message has to name both the path that was asked for and the system's reason.
    EXPECT_NE(outcome.output.find(target), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find(std::strerror(GetParam().reason)), std::string::npos)
        << outcome.output;
  }
  EXPECT_EQ(Snapshot(scratch.root()), expected);
}

constexpr rlim_t kSmallFileLimit = 50;  // below the 107 bytes of a save

// A temporary as a save leaves it, last touched secondsAgo.
void LeaveTemp(const std::string& path, std::time_t secondsAgo) {
  WriteFile(path, Pattern(20, 0x30));
  // The times are set after the write, which would otherwise make the file look new. The first
  // entry is the access time, the second the modification time.
  const timespec times[2] = {{std::time(nullptr) - secondsAgo, 0},
                             {std::time(nullptr) - secondsAgo, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Returns nothing for root, so the result can serve directly as the skip reason.
std::optional<std::string> NeedsRoot(const char* what) {
  if (::geteuid() == 0) return std::nullopt;
  return std::string("needs root: ") + what;
}

// A user's directory holding their file with the given content and mode.
std::string UserFile(Scratch& s, mode_t dirMode, const Bytes& content, mode_t fileMode) {
  // The directory starts out writable and gets dirMode only once the file is inside; under 0555 a
  // caller without root could not create it.
  const std::string dir = s.Dir("home");
  const std::string path = dir + "/default.cfg";
  WriteFile(path, content, fileMode);
  GiveToTestUser(path);
  ::chmod(dir.c_str(), dirMode);
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveMatrixTest,
    testing::Values(SaveCase{"FullDisk",
                             [](Scratch& s, std::optional<std::string>& skip) {
                               skip = s.MountTmpfs("disk", "64k");
                               // The path is not used once skip is set, so an empty one will do.
                               if (skip) return std::string();
                               const std::string path = s / "disk/default.cfg";
                               WriteFile(path, Pattern(kConfigFileSize, 0x80));
                               // Fill every remaining block, so a new file gets none.
                               const int fd =
                                   ::open((s / "disk/filler").c_str(), O_WRONLY | O_CREAT, 0644);
                               const Bytes block(4096, 0xEE);
                               // Ends when write fails because no space is left. 64k is sixteen
                               // such blocks, and the old configuration file already occupies
                               // space there.
                               while (::write(fd, block.data(), block.size()) > 0) {
                               }
                               ::close(fd);
                               return path;
                             },
                             kAsCaller, ENOSPC},
                    SaveCase{"FileSizeLimit",
                             [](Scratch& s, std::optional<std::string>&) {
                               // File and directory are both writable, so the limit alone stops
                               // the save: 107 bytes do not fit into 50.
                               return UserFile(s, 0755, Pattern(kConfigFileSize, 0x80), 0644);
                             },
                             FileLimit(kSmallFileLimit), EFBIG},
                    // The directory would allow a rename over it, but the operator made the file
                    // read-only.
                    SaveCase{"ReadOnlyFile",
                             [](Scratch& s, std::optional<std::string>&) {
                               return UserFile(s, 0755, Pattern(kConfigFileSize, 0x80), 0444);
                             },
                             kAsTestUser, EACCES},
                    // In place: an old file longer than 107 bytes must be cut to length.
                    SaveCase{"ReadOnlyDirectoryWritableFile",
                             [](Scratch& s, std::optional<std::string>&) {
                               // Mode 0555 forbids creating a temporary beside the file, so the
                               // save can only write into it. From 200 bytes, the last 93 must go.
                               return UserFile(s, 0555, Pattern(200, 0x80), 0640);
                             },
                             kAsTestUser, 0},
                    SaveCase{"ReadOnlyDirectoryWritableFileSizeLimit",
                             [](Scratch& s, std::optional<std::string>&) {
                               // Writing in place can get no further than byte 50 before it fails,
                               // yet all 200 old bytes must be there afterwards.
                               return UserFile(s, 0555, Pattern(200, 0x80), 0640);
                             },
                             FileLimit(kSmallFileLimit, true), EFBIG},
                    SaveCase{"ReadOnlyDirectoryWritableShortFileSizeLimit",
                             [](Scratch& s, std::optional<std::string>&) {
                               // The old file is shorter than the limit, so a partial write could
                               // also lengthen it from 30 to 50 bytes; it must end at 30 with its
                               // old content.
                               return UserFile(s, 0555, Pattern(30, 0x80), 0640);
                             },
                             FileLimit(kSmallFileLimit, true), EFBIG},
                    SaveCase{"ReadOnlyDirectoryNoFile",
                             [](Scratch& s, std::optional<std::string>&) {
                               return s.Dir("home", 0555) + "/default.cfg";
                             },
                             kAsTestUser, EACCES},
                    SaveCase{"MissingDirectory",
                             [](Scratch& s, std::optional<std::string>&) {
                               // The tree must stay unchanged, so a save may not create the
                               // missing directory either.
                               return s / "missing/default.cfg";
                             },
                             kAsCaller, ENOENT},
                    SaveCase{"ComponentIsAFile",
                             [](Scratch& s, std::optional<std::string>&) {
                               WriteFile(s / "plain", Pattern(10, 0x80));
                               return s / "plain/default.cfg";
                             },
                             kAsCaller, ENOTDIR},
                    SaveCase{"TargetIsADirectory",
                             [](Scratch& s, std::optional<std::string>&) {
                               return s.Dir("default.cfg");
                             },
                             kAsCaller, EISDIR},
                    // A rename would leave the other name with the old bytes.
                    SaveCase{"HardLinkedFileKeepsItsLink",
                             [](Scratch& s, std::optional<std::string>&) {
                               WriteFile(s / "default.cfg", Pattern(kConfigFileSize, 0x80));
                               // Both names refer to one file, so writing through default.cfg must
                               // show in other.cfg as well.
                               EXPECT_EQ(
                                   ::link((s / "default.cfg").c_str(), (s / "other.cfg").c_str()),
                                   0);
                               return s / "default.cfg";
                             },
                             kAsCaller,
                             0,
                             {"other.cfg"}},
                    // root saving a user's file: a rename would hand it to root.
                    SaveCase{"FileOfAnotherUserKeepsItsOwner",
                             [](Scratch& s, std::optional<std::string>& skip) {
                               skip = NeedsRoot("a file of another user");
                               if (skip) return std::string();
                               WriteFile(s / "default.cfg", Pattern(kConfigFileSize, 0x80), 0664);
                               GiveToTestUser(s / "default.cfg");
                               return s / "default.cfg";
                             },
                             kAsCaller, 0},
                    // The sticky bit forbids renaming over another user's file, not writing it.
                    SaveCase{"StickyDirectoryOtherUsersWritableFile",
                             [](Scratch& s, std::optional<std::string>& skip) {
                               skip = NeedsRoot("a file of another user in a sticky directory");
                               if (skip) return std::string();
                               const std::string dir = s / "shared";
                               // Made directly and not with Dir(), which would give it to the test
                               // user: the owner of a sticky directory may rename over the files
                               // in it.
                               EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
                               EXPECT_EQ(::chmod(dir.c_str(), 01777), 0);
                               WriteFile(dir + "/default.cfg", Pattern(kConfigFileSize, 0x80),
                                         0666);
                               return dir + "/default.cfg";
                             },
                             kAsTestUser, 0},
                    SaveCase{"StaleTemporaryIsRemoved",
                             [](Scratch& s, std::optional<std::string>&) {
                               WriteFile(s / "default.cfg", Pattern(kConfigFileSize, 0x80));
                               // An hour old and named after the target, so it counts as left
                               // behind.
                               LeaveTemp(s / ".default.cfg.tmp-k3x9q0za", 3600);
                               return s / "default.cfg";
                             },
                             kAsCaller,
                             0,
                             {},
                             {".default.cfg.tmp-k3x9q0za"}},
                    // Fresh: it may belong to a save running now. Nor is another file's taken.
                    SaveCase{"TemporaryOfARunningSaveStays",
                             [](Scratch& s, std::optional<std::string>&) {
                               WriteFile(s / "default.cfg", Pattern(kConfigFileSize, 0x80));
                               LeaveTemp(s / ".default.cfg.tmp-k3x9q0za", 0);
                               // Both are an hour old, so age alone would condemn them. One
                               // carries another file's name and the other has extra text after
                               // the suffix, so both must stay.
                               LeaveTemp(s / ".other.cfg.tmp-k3x9q0za", 3600);
                               LeaveTemp(s / ".default.cfg.tmp-k3x9q0za.keep", 3600);
                               return s / "default.cfg";
                             },
                             kAsCaller, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- Saving: what a successful save leaves -----------------------------------------

struct ReplaceCase {
  const char* name;
  std::size_t oldSize;
  mode_t mode;
  bool ownedByTestUser;  // root saving another user's file must not take it over
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTest, ReplacesContentAndKeepsModeAndOwner) {
  Scratch scratch;
  const std::string path = scratch / "default.cfg";
  WriteFile(path, Pattern(GetParam().oldSize, 0x80), GetParam().mode);
  // Without root this changes nothing, and the case becomes one of replacing the caller's own
  // file.
  if (GetParam().ownedByTestUser) GiveToTestUser(path);
  struct stat old;
  ASSERT_EQ(::stat(path.c_str(), &old), 0);
  Tree expected = Snapshot(scratch.root());
  expected["default.cfg"] = DescribeFile(old.st_mode, old.st_uid, old.st_gid, kNewBytes);

  WriteConfigBytes(path, kNewBytes);

  EXPECT_EQ(Snapshot(scratch.root()), expected);
}

// The sizes make the file shrink, grow, start from nothing or keep its length. None of the modes
// is 0644, the usual mode of a new file, so a lost mode shows.
INSTANTIATE_TEST_SUITE_P(Cases, ReplaceTest,
                         testing::Values(ReplaceCase{"Longer", 200, 0600, false},
                                         ReplaceCase{"Shorter", 30, 0640, false},
                                         ReplaceCase{"Empty", 0, 0604, false},
                                         ReplaceCase{"SameSize", kConfigFileSize, 0664, false},
                                         ReplaceCase{"OtherOwner", kConfigFileSize, 0640, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class NewFileModeTest : public testing::TestWithParam<mode_t> {};

TEST_P(NewFileModeTest, FollowsTheUmask) {
  Scratch scratch;
  const std::string path = scratch / "default.cfg";
  Tree expected = Snapshot(scratch.root());
  // No old file exists to copy a mode from: umask 022 gives 0644, 077 gives 0600 and 002 gives
  // 0664.
  expected["default.cfg"] = DescribeFile(0666 & ~GetParam(), ::geteuid(), ::getegid(), kNewBytes);

  const ChildOutcome outcome = RunInChild(kAsCaller, [&](int out) {
    ::umask(GetParam());
    return SaveAndReport(out, path);
  });

  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(Snapshot(scratch.root()), expected);
}

INSTANTIATE_TEST_SUITE_P(Umasks, NewFileModeTest, testing::Values(022, 077, 002),
                         [](const auto& param_info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Umask%03o",
                                         static_cast<unsigned>(param_info.param));
                           return std::string(name);
                         });

struct LinkCase {
  const char* name;
  // Empty stands for the target's absolute path, which is not known until the scratch directory
  // exists.
  std::string linkText;  // relative to the link's directory, or absolute
  bool targetExists;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class SymlinkTest : public testing::TestWithParam<LinkCase> {};

// The operator's link stays a link; the file it names gets the bytes.
TEST_P(SymlinkTest, UpdatesTheLinkTarget) {
  Scratch scratch;
  // Link and target live in different directories, so a temporary or a new file left beside the
  // wrong one shows in the snapshot.
  scratch.Dir("work");
  scratch.Dir("store");
  const std::string link = scratch / "work/default.cfg";
  const std::string target = scratch / "store/real.cfg";
  if (GetParam().targetExists) WriteFile(target, Pattern(kConfigFileSize, 0x80), 0640);
  const std::string text = GetParam().linkText.empty() ? target : GetParam().linkText;
  ASSERT_EQ(::symlink(text.c_str(), link.c_str()), 0);
  Tree expected = Snapshot(scratch.root());
  // An existing target keeps its 0640; for a dangling link the file is created under umask 022 and
  // gets 0644.
  const mode_t mode = GetParam().targetExists ? 0640 : 0666 & ~0022;

  const ChildOutcome outcome = RunInChild(kAsCaller, [&](int out) {
    ::umask(0022);
    return SaveAndReport(out, link);
  });

  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  // Only the target's entry is replaced. The link's entry stays as it was before the save, so the
  // link must survive with the same text.
  expected["store/real.cfg"] = DescribeFile(mode, ::geteuid(), ::getegid(), kNewBytes);
  EXPECT_EQ(Snapshot(scratch.root()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SymlinkTest,
                         testing::Values(LinkCase{"Absolute", "", true},
                                         LinkCase{"Relative", "../store/real.cfg", true},
                                         LinkCase{"Dangling", "../store/real.cfg", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The saving user's own file is replaced by a rename, never rewritten: whoever holds
// the old file open keeps reading whole old bytes.
TEST(AtomicReplaceTest, AReaderOfTheOldFileKeepsItsBytes) {
  Scratch scratch;
  const std::string path = scratch / "default.cfg";
  const Bytes old = Pattern(kConfigFileSize, 0x80);
  WriteFile(path, old);
  // The descriptor is bound to the file itself and not to its name, so after a rename it still
  // refers to the old one. A rewrite in place would show the new bytes here.
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  WriteConfigBytes(path, kNewBytes);

  Bytes seen(kConfigFileSize);
  EXPECT_EQ(::pread(reader, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size()));
  ::close(reader);
  EXPECT_EQ(seen, old);
  EXPECT_EQ(ReadFile(path), std::optional<Bytes>(kNewBytes));
}

// --- Relative to an open directory ---------------------------------------------------

// A start-up directory whose path is longer than PATH_MAX, reached one level at a time.
class DeepDirectory {
 public:
  // Each level adds 201 characters, and only its 200-character name is passed to the system,
  // relative to the level above. With PATH_MAX at 4096, a 30-character root needs 21 levels to
  // pass 4196.
  explicit DeepDirectory(const std::string& root) {
    fds_.push_back(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    path_ = root;
    const std::string level(200, 'd');
    while (path_.size() <= PATH_MAX + 100) {
      // Stopping early leaves the path too short, which the test's length check reports.
      if (::mkdirat(fds_.back(), level.c_str(), 0755) != 0) break;
      fds_.push_back(::openat(fds_.back(), level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      path_ += "/" + level;
    }
  }
  ~DeepDirectory() {
    // Removed from the bottom up, by descriptor: the paths are too long to name.
    ::unlinkat(fds_.back(), "default.cfg", 0);
    // A directory must be empty to be removed, so the deepest goes first, each by its name in the
    // level above. Index 0 is the root, which is only closed here and is left to Scratch.
    for (std::size_t i = fds_.size() - 1; i > 0; --i) {
      ::close(fds_[i]);
      ::unlinkat(fds_[i - 1], std::string(200, 'd').c_str(), AT_REMOVEDIR);
    }
    ::close(fds_.front());
  }
  // A copy would close the same descriptors twice.
  DeepDirectory(const DeepDirectory&) = delete;
  DeepDirectory& operator=(const DeepDirectory&) = delete;

  // The descriptor still belongs to this object and must not be closed by the caller.
  int fd() const { return fds_.back(); }
  const std::string& path() const { return path_; }

 private:
  // One descriptor for each level, from the root at index 0 to the deepest at the back; all stay
  // open until the destructor climbs back up.
  std::vector<int> fds_;
  std::string path_;
};

TEST(DirectoryRelativeTest, SavesAndReadsWhereThePathExceedsPathMax) {
  Scratch scratch;
  // Declared after scratch and so destroyed before it: the deep levels are gone by the time
  // Scratch removes the root.
  DeepDirectory deep(scratch.root());
  ASSERT_GT(deep.path().size(), static_cast<std::size_t>(PATH_MAX));
  // Serves only for messages, since the system would refuse a path this long; the file is found
  // through the descriptor and its short name.
  const std::string shown = deep.path() + "/default.cfg";

  WriteConfigBytesAt(deep.fd(), "default.cfg", shown, kNewBytes);
  EXPECT_EQ(ReadConfigBytesAt(deep.fd(), "default.cfg"), std::optional<Bytes>(kNewBytes));
  // Differs from the first content, so the second read proves that an existing file was replaced.
  const Bytes second = Pattern(kConfigFileSize, 0x55);
  WriteConfigBytesAt(deep.fd(), "default.cfg", shown, second);
  EXPECT_EQ(ReadConfigBytesAt(deep.fd(), "default.cfg"), std::optional<Bytes>(second));

  // A failure names the whole path the operator knows.
  ASSERT_EQ(::mkdirat(deep.fd(), "sub.cfg", 0755), 0);
  // A missing exception is recorded without ending the test, so sub.cfg is still removed below. It
  // has to be gone before deep is destroyed, or its level would not be empty.
  try {
    WriteConfigBytesAt(deep.fd(), "sub.cfg", deep.path() + "/sub.cfg", kNewBytes);
    ADD_FAILURE() << "saving over a directory succeeded";
  } catch (const FileCreateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + deep.path() + "/sub.cfg\". " + std::strerror(EISDIR));
  }
  ::unlinkat(deep.fd(), "sub.cfg", AT_REMOVEDIR);
}

}  // namespace
}  // namespace tarnwick::config
