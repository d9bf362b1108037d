// The README's shell transcripts run as printed: each block whose lines start with "$ "
// runs in a scratch directory of its own, one command after another through sh, with the
// build directory first on PATH, and every command's output (standard output and error,
// as a terminal shows them) must be the lines printed under it. Blocks without a prompt
// are set-up (building, installing, a server that runs until stopped, file contents) and
// are not run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <sstream>
#include <string>
#include <vector>

#include "device/LinkState.h"

namespace tarnwick::testing {
namespace {

struct Command {
  std::string line;    // without the prompt
  std::string output;  // the lines printed under it, each ending in a newline
};
struct Transcript {
  int firstLine = 0;  // of the opening fence, counted from 1
  std::vector<Command> commands;
  std::string problem;  // set when the block cannot be read as a transcript
};

// The fenced blocks of a Markdown text that hold a prompt.
std::vector<Transcript> readTranscripts(const std::string& markdown) {
  std::vector<Transcript> found;
  std::istringstream in(markdown);
  std::string line;
  int number = 0;
  bool inBlock = false;
  Transcript block;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    ++number;
    if (line.starts_with("```")) {
      if (inBlock) {
        for (const std::string& l : lines) {
          if (l.starts_with("$ ")) {
            block.commands.push_back({l.substr(2), ""});
          } else if (!block.commands.empty()) {
            block.commands.back().output += l + "\n";
          } else if (block.problem.empty()) {
            block.problem = "output before the first prompt: " + l;
          }
        }
        if (!block.commands.empty()) found.push_back(block);
      }
      inBlock = !inBlock;
      block = Transcript{number, {}, {}};
      lines.clear();
    } else if (inBlock) {
      lines.push_back(line);
    }
  }
  return found;
}

TEST(ReadmeExtractor, TakesPromptedBlocksAndSkipsSetUp) {
  const std::string text =
      "Intro\n"
      "```\n./scripts/run   # set-up, no prompt\n```\n"
      "```sh\n$ a one\nout 1\n\nout 2\n$ b\n$ c | d\nlast\n```\n"
      "```\ndefault=Net\n```\n"
      "```\nbanner\n$ e\n```\n";
  const std::vector<Transcript> t = readTranscripts(text);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].firstLine, 5);
  ASSERT_EQ(t[0].commands.size(), 3u);
  EXPECT_EQ(t[0].commands[0].line, "a one");
  EXPECT_EQ(t[0].commands[0].output, "out 1\n\nout 2\n");
  EXPECT_EQ(t[0].commands[1].output, "");
  EXPECT_EQ(t[0].commands[2].line, "c | d");
  EXPECT_EQ(t[0].commands[2].output, "last\n");
  EXPECT_TRUE(t[0].problem.empty());
  EXPECT_FALSE(t[1].problem.empty()) << "a line before the first prompt is no command's";
}

std::string readAll(const char* path) {
  QFile file(QString::fromUtf8(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// The indicator's table in the README and the socket's list in docs/control.md hold
// every link state, by its mark and words and by its wire name.
TEST(Readme, ListsEveryLinkState) {
  const std::string readme = readAll(TARNWICK_README);
  const std::string readmePath = TARNWICK_README;
  const std::string control =
      readAll((readmePath.substr(0, readmePath.rfind('/')) + "/docs/control.md").c_str());
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(control.empty());
  for (const device::LinkStateRow& row : device::kLinkStates) {
    EXPECT_NE(readme.find("| " + std::string(row.markName) + " | *" + row.words), std::string::npos)
        << row.wire;
    EXPECT_NE(control.find("| `\"" + std::string(row.wire) + "\"` |"), std::string::npos)
        << row.wire;
  }
}

TEST(Readme, TranscriptsRunAsPrinted) {
  const std::string readme = readAll(TARNWICK_README);
  ASSERT_FALSE(readme.empty()) << "cannot read " << TARNWICK_README;
  const std::vector<Transcript> transcripts = readTranscripts(readme);
  ASSERT_FALSE(transcripts.empty()) << "no transcript found: the extractor is broken";
  for (const Transcript& t : transcripts) {
    SCOPED_TRACE("README.md:" + std::to_string(t.firstLine));
    EXPECT_EQ(t.problem, "");
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    for (const char* dir : {"work", "home", "config", "run"}) QDir(scratch.path()).mkdir(dir);
    QFile::setPermissions(scratch.filePath("run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", QStringLiteral(TARNWICK_BUILD_DIR ":") + env.value("PATH"));
    env.insert("HOME", scratch.filePath("home"));
    env.insert("XDG_CONFIG_HOME", scratch.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", scratch.filePath("run"));
    env.insert("LC_ALL", "C.UTF-8");
    for (const Command& c : t.commands) {
      SCOPED_TRACE("$ " + c.line);
      QProcess shell;
      shell.setProcessEnvironment(env);
      shell.setWorkingDirectory(scratch.filePath("work"));
      shell.setProcessChannelMode(QProcess::MergedChannels);
      shell.start("/bin/sh", {"-c", QString::fromStdString(c.line)});
      ASSERT_TRUE(shell.waitForFinished(30000));
      EXPECT_EQ(shell.readAll().toStdString(), c.output);
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
