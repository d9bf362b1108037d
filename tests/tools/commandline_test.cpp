// Every program answers --help and --version on standard output with status 0, and a
// tool refuses an unknown option with its usage and status 2. The panel answers before
// anything else: without a display, and leaving no file, lock or board traffic behind.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "remote/Names.h"

namespace tarnwick::testing {
namespace {

struct Program {
  const char* name;
  const char* path;
  bool isTool;  // the panel ignores what it does not know
};
const Program kPrograms[] = {
    {"tarnwick", TARNWICK_BINARY, false},
    {"tarnwick-config", TARNWICK_CONFIG_TOOL, true},
    {"tarnwick-board", TARNWICK_BOARD, true},
    {"tarnwick-devices", TARNWICK_DEVICES, true},
    {"tarnwick-ctl", TARNWICK_CTL, true},
};

struct Outcome {
  int status = -1;
  QByteArray out;
  QByteArray err;
};

// Runs a program in a scratch directory of its own, with no display to reach and its
// own runtime and configuration directories, so that anything it touches shows.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    for (const char* dir : {"work", "run", "config"}) ASSERT_TRUE(QDir(root_.path()).mkdir(dir));
    QFile::setPermissions(root_.filePath("run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  Outcome run(const Program& program, const QStringList& args, const QString& stdoutFile = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");  // needs a display: a window would abort the run
    env.insert("XDG_RUNTIME_DIR", root_.filePath("run"));
    env.insert("XDG_CONFIG_HOME", root_.filePath("config"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(root_.filePath("work"));
    if (!stdoutFile.isEmpty()) process.setStandardOutputFile(stdoutFile);
    process.start(QString::fromUtf8(program.path), args);
    EXPECT_TRUE(process.waitForFinished(30000)) << program.name;
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << program.name;
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
  }

  // Everything the program left in its directories.
  QStringList leftBehind() const {
    QStringList found;
    for (const char* dir : {"work", "run", "config"}) {
      for (const QString& entry :
           QDir(root_.filePath(dir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        found << QString("%1/%2").arg(dir, entry);
    }
    return found;
  }

 private:
  QTemporaryDir root_;
};

TEST_F(CommandLine, HelpAndVersionOnStandardOutput) {
  const QByteArray version = " (Tarnwick) " TARNWICK_VERSION "\n";
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const Outcome help = run(p, {"--help"});
    EXPECT_EQ(help.status, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(QByteArray("Usage: ") + p.name + " ")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QByteArray(p.name) + "(1)")) << "names its manual page";
    EXPECT_EQ(help.err, "");

    const Outcome v = run(p, {"--version"});
    EXPECT_EQ(v.status, 0) << v.err.toStdString();
    EXPECT_EQ(v.out, p.name + version);
    EXPECT_EQ(v.err, "");

    // A text that could not be written is no answer.
    EXPECT_NE(run(p, {"--version"}, "/dev/full").status, 0);
    EXPECT_NE(run(p, {"--help"}, "/dev/full").status, 0);
    EXPECT_EQ(leftBehind(), QStringList());
  }
}

TEST_F(CommandLine, ToolsRefuseWhatTheyDoNotKnowWithTheirUsage) {
  const QStringList cases[] = {{"--bogus"}, {"-x"}, {"--version-x"}};
  for (const Program& p : kPrograms) {
    if (!p.isTool) continue;
    for (const QStringList& args : cases) {
      SCOPED_TRACE(std::string(p.name) + " " + args.join(' ').toStdString());
      const Outcome r = run(p, args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.contains(args.first().toUtf8())) << r.err.toStdString();
      EXPECT_TRUE(r.err.contains(QByteArray("Usage: ") + p.name)) << r.err.toStdString();
    }
  }
  // tarnwick-devices takes no argument at all; without one it lists the table.
  const Program& devices = kPrograms[3];
  EXPECT_EQ(run(devices, {"extra"}).status, 2);
  const Outcome table = run(devices, {});
  EXPECT_EQ(table.status, 0);
  EXPECT_TRUE(table.out.contains("Simulator")) << table.out.toStdString();
}

TEST_F(CommandLine, ThePanelFindsItsOptionsAmongArgumentsItIgnores) {
  const Program& panel = kPrograms[0];
  const struct {
    QStringList args;
    const char* starts;
  } cases[] = {
      {{"-platform", "offscreen", "--version"}, "tarnwick (Tarnwick) "},
      {{"stray", "--help", "--version"}, "Usage: tarnwick "},  // the first one counts
      {{"--version", "--help"}, "tarnwick (Tarnwick) "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Outcome r = run(panel, c.args);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(c.starts)) << r.out.toStdString();
  }
  EXPECT_EQ(leftBehind(), QStringList());
}

// The long options a text names ("--name"), each once.
std::set<std::string> longOptions(const std::string& text) {
  std::set<std::string> found;
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    std::size_t end = at + 2;
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) ||
                                 (text[end] == '-' && end > at + 2)))
      ++end;
    if (end > at + 2) found.insert(text.substr(at, end - at));
    at = end - 2;
  }
  return found;
}

TEST_F(CommandLine, EveryOptionOfTheHelpIsInTheManualPage) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    std::ifstream in(std::string(TARNWICK_MAN_DIR) + "/" + p.name + ".1");
    std::stringstream source;
    source << in.rdbuf();
    std::string page = source.str();
    ASSERT_FALSE(page.empty()) << "no manual page";
    // The page writes a hyphen as "\-".
    for (std::size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at))
      page.erase(at, 1);
    const std::set<std::string> inPage = longOptions(page);
    const std::set<std::string> inHelp = longOptions(run(p, {"--help"}).out.toStdString());
    EXPECT_TRUE(inHelp.contains("--version"));
    for (const std::string& option : inHelp) EXPECT_TRUE(inPage.contains(option)) << option;
  }
}

// In each --help, the options of one list describe themselves from one column, and a
// description that runs on continues at that column.
TEST_F(CommandLine, EveryOptionListIsIndentedAsOne) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    std::istringstream help(run(p, {"--help"}).out.toStdString());
    std::size_t column = 0;  // of the list being read; 0 outside one
    for (std::string line; std::getline(help, line);) {
      const std::size_t text = line.find_first_not_of(' ');
      if (line.starts_with("  -")) {
        const std::size_t gap = line.find("  ", 2);
        if (gap == std::string::npos) continue;  // an option alone on its line
        const std::size_t at = line.find_first_not_of(' ', gap);
        if (column == 0) column = at;
        EXPECT_EQ(at, column) << line;
      } else if (column != 0 && text != std::string::npos && text > 2) {
        EXPECT_EQ(text, column) << "a continuation: " << line;
      } else {
        column = 0;
      }
    }
  }
}

// The two names of every switch, as the catalogue gives them, in the help of both tools
// that take them and in their manual pages, row for row.
TEST_F(CommandLine, BothToolsAndTheirPagesGiveTheTableOfSwitchNames) {
  std::vector<std::string> rows;
  std::istringstream table(remote::FlagNameTable(""));
  for (std::string row; std::getline(table, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 12u) << "a heading and eleven switches";
  for (const Program& p : kPrograms) {
    const std::string name = p.name;
    if (name != "tarnwick-config" && name != "tarnwick-ctl") continue;
    SCOPED_TRACE(name);
    const std::string help = run(p, {"--help"}).out.toStdString();
    for (const std::string& row : rows) EXPECT_NE(help.find(row + "\n"), std::string::npos) << row;
    std::ifstream in(std::string(TARNWICK_MAN_DIR) + "/" + name + ".1");
    std::stringstream source;
    source << in.rdbuf();
    const std::string page = source.str();
    const auto start = page.find(".SH SWITCH NAMES");
    ASSERT_NE(start, std::string::npos);
    const auto nf = page.find(".nf\n", start) + 4;
    const std::string block = page.substr(nf, page.find(".fi\n", nf) - nf);
    EXPECT_EQ(block, remote::FlagNameTable(""));
  }
}

}  // namespace
}  // namespace tarnwick::testing
