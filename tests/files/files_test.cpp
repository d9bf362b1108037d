// Whole files on their own: the bounded read that never waits, and the save that either
// replaces a file whole or writes it in place where a rename would lose something.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "support/support.h"

namespace tarnwick::files {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class FilesTest : public ::testing::Test {
 protected:
  fs::path Dir() const { return sandbox.work().toStdString(); }
  static ino_t Inode(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  testing::Sandbox sandbox;
};

struct ReadCase {
  const char* name;
  std::function<void(const fs::path& path)> make;  // makes the file read
  int error;
  bool regular;
  std::size_t size;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTest : public FilesTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTest, ReadsAtMostTheLimitAndNeverWaits) {
  const ReadCase& c = GetParam();
  const fs::path path = Dir() / "file";
  c.make(path);
  const ReadResult got = readBytes(path.string(), 10);
  EXPECT_EQ(got.error, c.error);
  EXPECT_EQ(got.regular, c.regular);
  EXPECT_EQ(got.bytes.size(), c.size);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReadTest,
    ::testing::Values(
        ReadCase{"Short", [](const fs::path& p) { testing::WriteFile(p, Bytes(3, 'a')); }, 0, true,
                 3},
        ReadCase{"Long", [](const fs::path& p) { testing::WriteFile(p, Bytes(11, 'a')); }, 0, true,
                 10},
        ReadCase{"Empty", [](const fs::path& p) { testing::WriteFile(p, {}); }, 0, true, 0},
        ReadCase{"Missing", [](const fs::path&) {}, ENOENT, false, 0},
        ReadCase{"Directory", [](const fs::path& p) { fs::create_directory(p); }, EISDIR, false, 0},
        // No writer ever comes: the read must not wait for one.
        ReadCase{"FifoWithoutWriter", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, 0,
                 false, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// A file of its user with one link is replaced by a new one, whole; one with a second
// link is written in place, so that both names still hold the same file; a symlink
// stays a link to the file it named.
TEST_F(FilesTest, ASaveReplacesWholeOrWritesInPlaceWhereARenameWouldLoseALink) {
  const fs::path plain = Dir() / "plain";
  testing::WriteFile(plain, Bytes(5, 'o'));
  const ino_t before = Inode(plain);
  saveBytes(plain.string(), Bytes{'n', 'e', 'w'});
  EXPECT_EQ(testing::ReadFile(plain), (Bytes{'n', 'e', 'w'}));
  EXPECT_NE(Inode(plain), before) << "renamed over, not written in place";

  const fs::path linked = Dir() / "linked";
  const fs::path other = Dir() / "other-name";
  testing::WriteFile(linked, Bytes(5, 'o'));
  fs::create_hard_link(linked, other);
  saveBytes(linked.string(), Bytes{'n', 'e', 'w'});
  EXPECT_EQ(testing::ReadFile(other), (Bytes{'n', 'e', 'w'})) << "the second name sees it";
  EXPECT_EQ(Inode(linked), Inode(other));

  const fs::path link = Dir() / "link";
  fs::create_symlink("plain", link);
  saveBytes(link.string(), Bytes{'v', 'i', 'a'});
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::ReadFile(plain), (Bytes{'v', 'i', 'a'}));

  for (const auto& entry : fs::directory_iterator(Dir())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
        << "a temporary left: " << entry.path();
  }
}

// A new file follows the umask.
TEST_F(FilesTest, ANewFileGetsTheModeTheUmaskLeaves) {
  const mode_t old = ::umask(027);
  const fs::path path = Dir() / "new";
  saveBytes(path.string(), Bytes{1});
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A temporary that a killed save left behind goes at the next save once it is old; a
// fresh one may be another save's at work and stays.
TEST_F(FilesTest, ASaveRemovesOnlyOldTemporariesOfItsFile) {
  const fs::path stale = Dir() / ".cfg.tmp-a1b2c3d4";
  const fs::path fresh = Dir() / ".cfg.tmp-e5f6g7h8";
  const fs::path otherFile = Dir() / ".else.tmp-i9j0k1l2";
  for (const fs::path& p : {stale, fresh, otherFile}) testing::WriteFile(p, Bytes{0});
  const timeval old[2] = {{::time(nullptr) - 2 * kStaleTempSeconds, 0},
                          {::time(nullptr) - 2 * kStaleTempSeconds, 0}};
  ASSERT_EQ(::utimes(stale.c_str(), old), 0);
  ASSERT_EQ(::utimes(otherFile.c_str(), old), 0);
  saveBytes((Dir() / "cfg").string(), Bytes{1});
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(otherFile)) << "another file's temporary";
}

// A save that cannot be made says where and why, and leaves nothing behind.
TEST_F(FilesTest, ASaveThatCannotBeMadeSaysWhereAndWhy) {
  const fs::path path = Dir() / "no-such-dir" / "cfg";
  try {
    saveBytes(path.string(), Bytes{1});
    FAIL() << "saved into a missing directory";
  } catch (const SaveError& e) {
    EXPECT_EQ(e.shownPath(), path.string());
    EXPECT_FALSE(e.reason().empty());
  }
  EXPECT_FALSE(fs::exists(path.parent_path()));
}

}  // namespace
}  // namespace tarnwick::files
