// Every program answers --help and --version on standard output with status 0, and a
// tool refuses an unknown option with its usage and status 2. The panel answers before
// anything else: without a display, and leaving no file, lock or board traffic behind.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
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
  bool isTool;  // the panel takes Qt's options too
};
const Program kPrograms[] = {
    {"tarnwick", TARNWICK_BINARY, false},     {"tarnwick-config", TARNWICK_CONFIG_TOOL, true},
    {"tarnwick-board", TARNWICK_BOARD, true}, {"tarnwick-devices", TARNWICK_DEVICES, true},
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
    for (const char* dir : kDirs) ASSERT_TRUE(QDir(root_.path()).mkdir(dir));
    QFile::setPermissions(root_.filePath("run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  // The panel's board, a simulated one whose journal (outside the directories) shows
  // any access.
  void useJournaledBoard() {
    QFile table(root_.filePath("config/tarnwick/devices.ini"));
    ASSERT_TRUE(QDir(root_.filePath("config")).mkpath("tarnwick"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    const QByteArray text = "default=Bench\n[Bench]\nuri=sim:?journal=" + journal().toUtf8() + "\n";
    ASSERT_EQ(table.write(text), text.size());
  }
  QString journal() const { return root_.filePath("journal"); }
  QString inRoot(const char* name) const { return root_.filePath(name); }

  void prepare(QProcess& process) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");  // needs a display: a window would abort the run
    env.insert("XDG_RUNTIME_DIR", root_.filePath("run"));
    env.insert("XDG_CONFIG_HOME", root_.filePath("config"));
    env.insert("XDG_STATE_HOME", root_.filePath("state"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(root_.filePath("work"));
  }

  Outcome run(const Program& program, const QStringList& args, const QString& stdoutFile = {}) {
    QProcess process;
    prepare(process);
    if (!stdoutFile.isEmpty()) process.setStandardOutputFile(stdoutFile);
    process.start(QString::fromUtf8(program.path), args);
    EXPECT_TRUE(process.waitForFinished(30000)) << program.name;
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << program.name;
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
  }

  // Everything the program left in its directories.
  QStringList leftBehind() const {
    QStringList found;
    for (const char* dir : kDirs) {
      for (const QString& entry :
           QDir(root_.filePath(dir))
               .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        found << QString("%1/%2").arg(dir, entry);
    }
    found.removeAll("config/tarnwick");  // the table the test wrote
    return found;
  }

  static constexpr const char* kDirs[] = {"work", "run", "config", "state"};

 private:
  QTemporaryDir root_;
};

TEST_F(CommandLine, HelpAndVersionOnStandardOutput) {
  const QByteArray version = " (Tarnwick) " TARNWICK_VERSION "\n";
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const Outcome help = run(p, {"--help"});
    EXPECT_EQ(help.status, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(QByteArray("Usage: ") + p.name + " "))
        << help.out.toStdString();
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

// Before anything is touched: the panel's answer to its arguments, with the board's
// journal and the directories left as they were.
TEST_F(CommandLine, ThePanelAnswersOrRefusesItsArgumentsBeforeTouchingAnything) {
  const Program& panel = kPrograms[0];
  useJournaledBoard();
  const struct {
    QStringList args;
    int status;
    const char* out;  // what standard output starts with
    const char* err;  // what standard error holds
  } cases[] = {
      {{"-h"}, 0, "Usage: tarnwick ", ""},
      {{"-V"}, 0, "tarnwick (Tarnwick) ", ""},
      {{"-platform", "offscreen", "--version"}, 0, "tarnwick (Tarnwick) ", ""},
      {{"-style=fusion", "--reverse", "-V"}, 0, "tarnwick (Tarnwick) ", ""},
      {{"settings.cfg", "-h"}, 0, "Usage: tarnwick ", ""},            // a bare word is ignored
      {{"stray", "--help", "--version"}, 0, "Usage: tarnwick ", ""},  // the first one counts
      {{"--version", "--help"}, 0, "tarnwick (Tarnwick) ", ""},
      {{"--versoin"}, 2, "", "tarnwick: unknown option '--versoin'\nUsage: tarnwick "},
      {{"-version"}, 2, "", "unknown option '-version'"},
      {{"-help"}, 2, "", "unknown option '-help'"},
      {{"-x"}, 2, "", "unknown option '-x'"},
      {{"--"}, 2, "", "unknown option '--'"},
      {{"-platform=offscreen"}, 2, "", "unknown option '-platform=offscreen'"},
      {{"-platform", "offscreen", "--versoin"}, 2, "", "unknown option '--versoin'"},
      {{"-V", "--bogus"}, 2, "", "unknown option '--bogus'"},  // refused wherever it stands
      {{"-platform"}, 2, "", "option '-platform' needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Outcome r = run(panel, c.args);
    EXPECT_EQ(r.status, c.status) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(c.out)) << r.out.toStdString();
    EXPECT_TRUE(c.err[0] ? r.err.contains(c.err) : r.err.isEmpty()) << r.err.toStdString();
    EXPECT_EQ(leftBehind(), QStringList());
    EXPECT_FALSE(QFile::exists(journal())) << "the board was reached";
  }
}

// What the refusal must not catch: Qt's options and a bare word start the panel, which
// the journal and the saved file show.
TEST_F(CommandLine, ThePanelRunsWithQtsOptionsAndABareWord) {
  useJournaledBoard();
  QProcess process;
  prepare(process);
  process.start(QString::fromUtf8(TARNWICK_BINARY),
                {"-platform", "offscreen", "-style", "fusion", "settings.cfg"});
  ASSERT_TRUE(process.waitForStarted(30000));
  for (int i = 0; i < 600 && !QFile::exists(journal()); ++i) QThread::msleep(50);
  ASSERT_TRUE(QFile::exists(journal())) << process.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  ASSERT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  EXPECT_TRUE(leftBehind().contains("work/default.cfg")) << leftBehind().join(' ').toStdString();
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

namespace tarnwick::testing {
namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A hung panel takes no connection, and its listen queue fills: tarnwick-ctl gives up
// on it within its few seconds, says so and exits 2, as when no panel answers.
TEST_F(CommandLine, CtlGivesUpOnAPanelWhoseQueueIsFull) {
  const std::string path = inRoot("run/hung.sock").toStdString();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof a.sun_path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  const auto* address = reinterpret_cast<const sockaddr*>(&a);
  const Fd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  ASSERT_GE(listener.fd, 0);
  ASSERT_EQ(::bind(listener.fd, address, sizeof a), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(listener.fd, 0), 0);
  const Fd waiting{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  ASSERT_EQ(::connect(waiting.fd, address, sizeof a), 0) << std::strerror(errno);
  // The queue is full: one more connection waits.
  const Fd probe{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  ASSERT_NE(::connect(probe.fd, address, sizeof a), 0);
  ASSERT_EQ(errno, EAGAIN);

  const Program& ctl = kPrograms[4];
  ASSERT_STREQ(ctl.name, "tarnwick-ctl");
  const Outcome o = run(ctl, {"--socket", QString::fromStdString(path), "state"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.toStdString(), "tarnwick-ctl: the panel at " + path +
                                     " took no connection within 3 s; it may be hung\n");
}

}  // namespace
}  // namespace tarnwick::testing
