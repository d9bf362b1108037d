// boards.ini, the board each start-up directory uses: its lines, where it lives, and
// its save.
#include "app/lock/BoardMemory.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// Checks the directory-to-board lines first as plain text and then as a real file. The table tests
// give boardFor and withBoard literal file contents, and each updated text is read back through
// boardFor, so the two must agree on escaping. The later tests call rememberBoard and
// rememberedBoard on paths inside a temporary directory, where missing parents, a file in the way
// and a directory in the way can be set up. Two more tests cover how the file's path follows from
// the environment and how a directory's path is brought to one form.
struct LookupCase {
  const char* name;
  const char* bytes;
  const char* directory;
  std::optional<std::string> device;
};

// Each row runs as its own test named after its name field, so names must be unique and hold only
// letters, digits and underscores.
class BoardForTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(BoardForTest, FindsTheDirectorysLineByItsDecodedPath) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(lock::boardFor(c.bytes, c.directory), c.device);
}

// Keys are compared after decoding: "/a%3Db%25c" is found as "/a=b%c", while asking for the
// literal "/a%3Db" finds nothing. A line with a broken escape is passed over, and a last line
// without its newline still counts.
INSTANTIATE_TEST_SUITE_P(
    Rows, BoardForTest,
    ::testing::Values(LookupCase{"plain", "/lab=Net\n/lab2=Bench\n", "/lab2", "Bench"},
                      LookupCase{"no_line", "/lab=Net\n", "/lab2", std::nullopt},
                      LookupCase{"prefix_is_no_match", "/lab=Net\n", "/la", std::nullopt},
                      LookupCase{"escaped_equals_and_percent", "/a%3Db%25c=Net\n", "/a=b%c", "Net"},
                      LookupCase{"raw_key_with_escape_text_is_not_the_decoded_one", "/a%3Db=Net\n",
                                 "/a%3Db", std::nullopt},
                      LookupCase{"newline_in_path", "/x%0Ay=Net\n", "/x\ny", "Net"},
                      LookupCase{"first_line_wins", "/lab=Net\n/lab=Bench\n", "/lab", "Net"},
                      LookupCase{"comment_and_group_lines_are_no_boards",
                                 "#/lab=Net\n;/lab=Net\n[/lab=Net]\n", "/lab", std::nullopt},
                      LookupCase{"bad_escape_is_skipped", "/lab%G1=Net\n/lab%=Net\n/lab=Bench",
                                 "/lab", "Bench"},
                      LookupCase{"empty_device_is_no_board", "/lab=\n", "/lab", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The after field is the whole expected text, so a lost comment or a moved line fails the row too.
struct UpdateCase {
  const char* name;
  const char* before;
  const char* directory;
  const char* after;
};

class WithBoardTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(WithBoardTest, SetsOneLineAndKeepsEveryOther) {
  const UpdateCase& c = GetParam();
  const std::string after = lock::withBoard(c.before, c.directory, "Net");
  EXPECT_EQ(after, c.after);
  EXPECT_EQ(lock::boardFor(after, c.directory), "Net");
}

// The first line for the directory keeps its place and later ones go. The heading is written only
// into an empty file, and an unterminated last line gets its newline before the new one is added.
// Escaping turns "/a=b%c" plus a newline and "d" into "/a%3Db%25c%0Ad", so the key can neither end
// early nor split the line.
INSTANTIATE_TEST_SUITE_P(
    Rows, WithBoardTest,
    ::testing::Values(
        UpdateCase{"new_file", "", "/lab",
                   "# The board each start-up directory uses, chosen in its panel's DPComm "
                   "window.\n/lab=Net\n"},
        UpdateCase{"replaced_in_place", "# kept\n/lab=Bench\n/lab2=Bench\n", "/lab",
                   "# kept\n/lab=Net\n/lab2=Bench\n"},
        UpdateCase{"later_duplicates_dropped", "/lab=Bench\n/x=Y\n/lab=Other\n", "/lab",
                   "/lab=Net\n/x=Y\n"},
        UpdateCase{"appended_after_unreadable_lines", "garbage\n/lab2=Bench", "/lab",
                   "garbage\n/lab2=Bench\n/lab=Net\n"},
        UpdateCase{"key_escaped", "", "/a=b%c\nd",
                   "# The board each start-up directory uses, chosen in its panel's DPComm "
                   "window.\n/a%3Db%25c%0Ad=Net\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(BoardsFileTest, StateHomeFirstThenHomeAndNeitherSaid) {
  struct Case {
    std::optional<std::string> state, home;
    const char* path;
  };
  // Only absolute values count. In the last row the state home is empty and the home relative, so
  // no path is left.
  const Case cases[] = {
      {"/s", "/h", "/s/tarnwick/boards.ini"},
      {"relative", "/h", "/h/.local/state/tarnwick/boards.ini"},
      {std::nullopt, "/h", "/h/.local/state/tarnwick/boards.ini"},
      {"", "relative", ""},
  };
  for (const Case& c : cases) {
    // Both variables are in place before boardsFile() is called and stay in scope through the
    // checks.
    const ScopedEnv state("XDG_STATE_HOME", c.state);
    const ScopedEnv home("HOME", c.home);
    const lock::BoardsFile file = lock::boardsFile();
    EXPECT_EQ(file.path, c.path) << c.state.value_or("(unset)");
    // Exactly one of path and problem is filled: no path means a reason is given.
    EXPECT_EQ(file.problem.empty(), !file.path.empty()) << file.problem;
  }
}

TEST(RememberBoardTest, MakesTheFileWithItsDirectoriesAndKeepsOtherDirectoriesLines) {
  QTemporaryDir temporary;
  // Neither "state" nor "tarnwick" exists yet, so the first rememberBoard has to make both.
  const fs::path file = fs::path(temporary.path().toStdString()) / "state/tarnwick/boards.ini";
  EXPECT_EQ(lock::rememberedBoard(file, "/lab").device, std::nullopt);
  EXPECT_EQ(lock::rememberedBoard(file, "/lab").problem, "") << "a missing file is no problem";
  ASSERT_EQ(lock::rememberBoard(file, "/lab", "Net"), "");
  ASSERT_EQ(lock::rememberBoard(file, "/lab2", "Bench"), "");
  // The second save for /lab replaces Net with Other and must leave the /lab2 line alone.
  ASSERT_EQ(lock::rememberBoard(file, "/lab", "Other"), "");
  EXPECT_EQ(lock::rememberedBoard(file, "/lab").device, "Other");
  EXPECT_EQ(lock::rememberedBoard(file, "/lab2").device, "Bench");
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  // The mask 077 picks out the group and other bits, all of which must be off.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the state directory is the user's own";
}

TEST(RememberBoardTest, AFileThatCannotBeMadeOrReadSaysWhy) {
  QTemporaryDir temporary;
  const fs::path base = temporary.path().toStdString();
  // Under a regular file no directory can be made.
  std::ofstream(base / "state") << "a file";
  const std::string blocked = (base / "state/tarnwick/boards.ini").string();
  const std::string problem = lock::rememberBoard(blocked, "/lab", "Net");
  // The message has to name the path that is in the way, not just say that the save failed.
  EXPECT_NE(problem.find(base.string() + "/state"), std::string::npos) << problem;
  // Looking below a regular file fails differently from looking for a missing one, so here reading
  // does report a problem.
  EXPECT_FALSE(lock::rememberedBoard(blocked, "/lab").problem.empty());

  // A directory where boards.ini should be: read and write both refuse it.
  fs::create_directories(base / "odd/boards.ini");
  const std::string odd = (base / "odd/boards.ini").string();
  EXPECT_NE(lock::rememberBoard(odd, "/lab", "Net"), "");
  EXPECT_NE(lock::rememberedBoard(odd, "/lab").problem, "");
}

TEST(CanonicalDirectoryTest, ResolvesLinksAndKeepsAPathThatCannotBe) {
  QTemporaryDir temporary;
  // The temporary directory may itself be reached through a link, so the base is resolved first;
  // otherwise the expected strings could differ from the results.
  const fs::path base = fs::canonical(temporary.path().toStdString());
  fs::create_directories(base / "real");
  fs::create_directory_symlink(base / "real", base / "link");
  EXPECT_EQ(lock::canonicalDirectory((base / "link").string()), (base / "real").string());
  EXPECT_EQ(lock::canonicalDirectory((base / "link/../real/.").string()), (base / "real").string());
  // A path that does not exist comes back unchanged.
  EXPECT_EQ(lock::canonicalDirectory("/no/such/dir"), "/no/such/dir");
}

}  // namespace
}  // namespace tarnwick::testing
