// The journal: its lines and their reading back, the file's bound and rotation, a kill
// at any moment, and a state directory that cannot be written.
#include "history/Journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarnwick::history {
namespace {

namespace fs = std::filesystem;

const Place kPlace{"/home/lab/laser", 2049, 131};

Entry Sample(std::int64_t seq) {
  Entry e;
  e.run = "4242-1798203787000";
  e.seq = seq;
  e.unixSeconds = 1798203787 + seq;
  e.zoneSeconds = 3600;
  e.changes = {{"PIDPiezoP", 27, 12, false}};
  return e;
}

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(JournalLine, EveryKindOfEntryComesBackAsItWasWritten) {
  Entry script = Sample(3);
  script.source = MakeSource(SourceKind::Script);
  script.source.pid = 4242;
  script.source.comm = "tarnwick-ctl";
  script.source.from = "scan \"A\" \u00e9";
  script.changes = {{"Lock", 1, 0, true}, {"InputOffset", 5, -32768, false}};
  script.reached = false;
  Entry start = Sample(0);
  start.source = MakeSource(SourceKind::StartUp, "/home/lab/laser/default.cfg");
  start.action = "start-up";
  start.full = true;
  Entry load = Sample(4);
  load.source = MakeSource(SourceKind::File, "/home/lab/laser1.cfg");
  load.action = "load";
  Entry reset = Sample(5);
  reset.action = "reset";
  reset.changes.clear();
  reset.zoneSeconds = -(9 * 3600 + 30 * 60);
  for (const Entry& e : {Sample(1), script, start, load, reset}) {
    const std::string line = EncodeEntry(e, kPlace);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    EXPECT_EQ(DecodeEntry(line.substr(0, line.size() - 1)), e) << line;
  }
  EXPECT_EQ(EncodeEntry(script, kPlace),
            R"({"time":"2026-12-25T14:03:10+01:00","run":"4242-1798203787000","seq":3,)"
            R"("source":{"kind":"script","pid":4242,"comm":"tarnwick-ctl","from":"scan \"A\" )"
            "\u00e9"
            R"("},"changes":[{"name":"Lock","before":true,"after":false},)"
            R"({"name":"InputOffset","before":5,"after":-32768}],"reached":false,)"
            R"("directory":"/home/lab/laser","device":2049,"inode":131})"
            "\n");
}

TEST(JournalLine, ALineThatIsNoEntryIsRefused) {
  std::string good = EncodeEntry(Sample(1), kPlace);
  good.pop_back();
  for (
      const std::string& bad :
      {std::string(), std::string("{}"), std::string("[1]"), good.substr(0, good.size() / 2),
       std::string(
           R"({"time":"yesterday","run":"r","seq":1,"source":{"kind":"window"},"changes":[],"reached":true})"),
       std::string(
           R"({"time":"2026-12-25T14:03:10+01:00","run":"r","seq":1,"source":{"kind":"robot"},"changes":[],"reached":true})"),
       std::string(
           R"({"time":"2026-12-25T14:03:10+01:00","run":"r","seq":1,"source":{"kind":"window"},"changes":[{"name":"P","before":1,"after":true}],"reached":true})"),
       std::string(
           R"({"time":"2026-12-25T14:03:10+01:00","run":"r","seq":1,"source":{"kind":"window"},"changes":[]})")})
    EXPECT_EQ(DecodeEntry(bad), std::nullopt) << bad;
}

TEST(JournalLine, TheNameIsAStableHashOfTheCanonicalPath) {
  EXPECT_EQ(JournalName("/home/lab/laser"), JournalName("/home/lab/laser"));
  EXPECT_NE(JournalName("/home/lab/laser"), JournalName("/home/lab/laser2"));
  // FNV-1a of the empty path is its offset basis: the hash is the same on every machine.
  EXPECT_EQ(JournalName(""), "history-cbf29ce484222325.jsonl");
  EXPECT_EQ(OldJournalName(""), "history-cbf29ce484222325.old.jsonl");
}

class JournalFileTest : public ::testing::Test {
 protected:
  fs::path Dir() const { return fs::path(root.path().toStdString()) / "state" / "tarnwick"; }
  fs::path Current() const { return Dir() / JournalName(kPlace.path); }
  fs::path Old() const { return Dir() / OldJournalName(kPlace.path); }
  QTemporaryDir root;
};

TEST_F(JournalFileTest, MakesItsDirectoryAndAppendsOneLinePerEntry) {
  JournalFile file;
  file.setPlace(Dir().string(), kPlace);
  EXPECT_FALSE(fs::exists(Dir())) << "nothing is made before the first entry";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(file.append(Sample(i)), "");
  EXPECT_EQ((fs::status(Dir()).permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_EQ((fs::status(Current()).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Lines(Current()).size(), 3u);
  const auto back = ReadJournal(Dir().string(), kPlace.path, 0);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2], Sample(2));
  // Another panel run appends to the same file.
  JournalFile again;
  again.setPlace(Dir().string(), kPlace);
  EXPECT_EQ(again.append(Sample(3)), "");
  EXPECT_EQ(ReadJournal(Dir().string(), kPlace.path, 0).size(), 4u);
}

TEST_F(JournalFileTest, StaysWithinItsBoundKeepingOneOldFile) {
  JournalFile file;
  file.setPlace(Dir().string(), kPlace);
  const std::size_t lineSize = EncodeEntry(Sample(0), kPlace).size();
  const std::int64_t perFile = static_cast<std::int64_t>(kJournalLimit / lineSize);
  const std::int64_t total = perFile * 2 + perFile / 2;  // two rotations
  for (std::int64_t i = 0; i < total; ++i) ASSERT_EQ(file.append(Sample(i)), "") << i;
  EXPECT_LE(fs::file_size(Current()), kJournalLimit);
  EXPECT_LE(fs::file_size(Old()), kJournalLimit);
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), fs::directory_iterator()), 2)
      << "one old file, never more";
  // What is kept is the newest entries, whole and in order, across both files.
  const auto all = ReadJournal(Dir().string(), kPlace.path, 0);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().seq, total - 1);
  for (std::size_t i = 1; i < all.size(); ++i) ASSERT_EQ(all[i].seq, all[i - 1].seq + 1) << i;
  EXPECT_GT(all.size(), static_cast<std::size_t>(perFile));
  // A limit takes the newest, from the old file too where the current one holds fewer.
  const std::size_t current = Lines(Current()).size();
  const auto tail = ReadJournal(Dir().string(), kPlace.path, current + 10);
  ASSERT_EQ(tail.size(), current + 10);
  EXPECT_EQ(tail.front().seq, total - static_cast<std::int64_t>(current) - 10);
  EXPECT_EQ(tail.back().seq, total - 1);
}

TEST_F(JournalFileTest, AStateDirectoryThatCannotBeMadeIsSaidAndNothingElseFails) {
  // A file where the directory should be stops every user, root too.
  fs::create_directories(Dir().parent_path());
  std::ofstream(Dir()) << "not a directory";
  JournalFile file;
  file.setPlace(Dir().string(), kPlace);
  const std::string why = file.append(Sample(0));
  EXPECT_NE(why.find("cannot open " + Current().string()), std::string::npos) << why;
  EXPECT_NE(why.find("Not a directory"), std::string::npos) << why;
  EXPECT_NE(file.append(Sample(1)), "") << "and again, without harm";
  EXPECT_TRUE(ReadJournal(Dir().string(), kPlace.path, 0).empty());
  JournalFile nowhere;
  nowhere.setPlace("", kPlace);
  EXPECT_NE(nowhere.append(Sample(0)).find("no state directory"), std::string::npos);
}

// A torn last line, as a kill mid-write leaves it, is ended before the next entry, so
// that entry reads back whole.
TEST_F(JournalFileTest, ATornLastLineIsEndedBeforeTheNextEntry) {
  fs::create_directories(Dir());
  const std::string whole = EncodeEntry(Sample(1), kPlace);  // with its newline
  { std::ofstream(Current(), std::ios::binary) << whole << whole.substr(0, 40); }
  JournalFile file;
  file.setPlace(Dir().string(), kPlace);
  ASSERT_EQ(file.append(Sample(2)), "");
  const std::vector<std::string> lines = Lines(Current());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(DecodeEntry(lines[0]).has_value());
  EXPECT_EQ(lines[1], whole.substr(0, 40));
  ASSERT_TRUE(DecodeEntry(lines[2]).has_value()) << lines[2];
  EXPECT_EQ(DecodeEntry(lines[2])->seq, Sample(2).seq);
}

// A writer killed at any moment leaves whole lines but for at most a torn last one,
// which the next writer ends first: no entry is ever lost to a line torn before it.
TEST_F(JournalFileTest, AKillAtAnyMomentTearsAtMostTheLineItWasWriting) {
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      JournalFile file;
      file.setPlace(Dir().string(), kPlace);
      Entry e = Sample(0);
      // Long lines, so that a kill mid-write is likely if writes were split.
      for (int k = 0; k < 29; ++k) e.changes.push_back({"Setting" + std::to_string(k), k, -k});
      for (std::int64_t i = 0;; ++i) {
        e.seq = i;
        if (!file.append(e).empty()) ::_exit(1);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 7));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ran until killed";
  }
  // One more writer, as the next panel: it ends a torn line before its own.
  {
    JournalFile file;
    file.setPlace(Dir().string(), kPlace);
    ASSERT_EQ(file.append(Sample(0)), "");
  }
  std::size_t whole = 0, torn = 0;
  for (const fs::path& p : {Old(), Current()}) {
    if (!fs::exists(p)) continue;
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    ASSERT_TRUE(text.empty() || text.back() == '\n') << "the file ends with a whole line";
    for (const std::string& line : Lines(p)) {
      // A torn line is the start of one entry, never two run together.
      ASSERT_EQ(line.find("{\"time\"", 1), std::string::npos) << line.substr(0, 80);
      ++(DecodeEntry(line) ? whole : torn);
    }
  }
  EXPECT_LE(torn, 20u) << "at most the line each kill was writing";
  EXPECT_GT(whole, 20u);
  EXPECT_TRUE(DecodeEntry(Lines(Current()).back()).has_value()) << "the last writer's entry";
}

}  // namespace
}  // namespace tarnwick::history
