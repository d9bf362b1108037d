// The device table's rules, as DpcInit, DvmgGetDefaultDev and DvmgGetDevName show them.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cctype>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/dpc/devicetable.h"
#include "platform/dpc/dpcutil.h"
#include "platform/dpc/simboard.h"
#include "support/support.h"

namespace {

using tarnwick::testing::Sandbox;

// Counts up from 0 until DvmgGetDevName refuses, so a position in the result is the device index
// that DvmgGetDefaultDev speaks of. An empty table or a failed DpcInit gives an empty list.
std::vector<std::string> deviceNames() {
  std::vector<std::string> names;
  for (std::int32_t i = 0;; ++i) {
    char name[kDpcNameCapacity] = {};
    if (!DvmgGetDevName(i, name, nullptr)) return names;
    names.emplace_back(name);
  }
}

// Reads the table file again through loadTable, since the Dpc calls used here do not tell which
// entries were dropped. The set forgets order and repeats.
std::set<std::string> ignoredEntries(const Sandbox& sandbox) {
  std::set<std::string> out;
  for (const auto& ignored : tarnwick::devices::loadTable(sandbox.tableFile()).table.ignored) {
    out.insert(ignored.entry);
  }
  return out;
}

// Gives the code of one open attempt, ercNoError if it worked. A channel that did open is closed
// at once, so none stays open between checks.
DpcErc openResult(const char* name) {
  DpcHandle handle = 0;
  DpcErc erc = 0;
  if (DpcOpenData(&handle, name, &erc, nullptr)) DpcCloseData(handle, nullptr);
  return erc;
}

// One table text and what must come of it. defaultIndex counts in the sorted device list, with -1
// for no default, and ignored is compared only when there is a text.
struct TableCase {
  const char* what;
  const char* text;  // nullptr: no file at all
  std::vector<std::string> devices;
  int defaultIndex;
  std::set<std::string> ignored;
  std::vector<std::pair<const char*, DpcErc>> opens;
};

// Google Test finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.what; }

class TableRulesTest : public ::testing::TestWithParam<TableCase> {
 protected:
  void SetUp() override { tarnwick::sim::resetBoards(); }
  Sandbox sandbox;
};

TEST_P(TableRulesTest, DevicesDefaultAndIgnoredEntries) {
  const TableCase& c = GetParam();
  if (c.text) sandbox.writeTable(c.text);
  // Starts at -1 so that success has to store ercNoError and cannot just leave the variable alone.
  DpcErc erc = -1;
  ASSERT_TRUE(DpcInit(&erc));
  EXPECT_EQ(erc, ercNoError);
  EXPECT_EQ(deviceNames(), c.devices);
  EXPECT_EQ(DvmgGetDefaultDev(&erc), c.defaultIndex);
  // A missing default shows twice, as index -1 and as ercNoSuchDevice.
  EXPECT_EQ(erc, c.defaultIndex < 0 ? ercNoSuchDevice : ercNoError);
  if (c.text) {
    EXPECT_EQ(ignoredEntries(sandbox), c.ignored);
  }
  for (const auto& [name, expected] : c.opens) EXPECT_EQ(openResult(name), expected) << name;
}

// A missing file gives the built-in Simulator, an empty one no devices. An ignored entry cannot be
// opened (ercNoSuchDevice), while one with a bad uri stays listed and fails with ercBadUri. Byte
// order puts upper case first: A1, B, a, b. QSettings reads [General] as the top level, so its uri
// turns up as a stray key, and it turns a backslash in a group name into a slash, so [C\D] is
// reported as C/D.
const TableCase kTableCases[] = {
    {"missing file", nullptr, {"Simulator"}, 0, {}, {{"Simulator", ercNoError}}},
    {"default named",
     "default=LabBoard\n[Bench]\nuri=sim:\n[LabBoard]\nuri=sim:\n",
     {"Bench", "LabBoard"},
     1,
     {},
     {}},
    {"no default key", "[Bench]\nuri=sim:\n", {"Bench"}, -1, {}, {{"Bench", ercNoError}}},
    {"default names nothing", "default=Nope\n[Bench]\nuri=sim:\n", {"Bench"}, -1, {}, {}},
    {"empty file", "", {}, -1, {}, {}},
    {"sorted by byte value",
     "[b]\nuri=sim:\n[B]\nuri=sim:\n[a]\nuri=sim:\n[A1]\nuri=sim:\n",
     {"A1", "B", "a", "b"},
     -1,
     {},
     {}},
    {"sixteen characters",
     "default=ABCDEFGHIJKLMNOP\n[ABCDEFGHIJKLMNOP]\nuri=sim:\n",
     {"ABCDEFGHIJKLMNOP"},
     0,
     {},
     {{"ABCDEFGHIJKLMNOP", ercNoError}}},
    {"seventeen characters are ignored, not cut",
     "default=ABCDEFGHIJKLMNOPQ\n[ABCDEFGHIJKLMNOPQ]\nuri=sim:\n[Bench]\nuri=sim:\n",
     {"Bench"},
     -1,
     {"ABCDEFGHIJKLMNOPQ"},
     {{"ABCDEFGHIJKLMNOP", ercNoSuchDevice}}},
    {"General is reserved in any case",
     "[%General]\nuri=sim:\n[%gEnErAl]\nuri=sim:\n[General]\nuri=sim:\n[Bench]\nuri=sim:\n",
     {"Bench"},
     -1,
     {"General", "gEnErAl", "uri"},
     {{"General", ercNoSuchDevice}}},
    {"slash, backslash and equals",
     "[A/B]\nuri=sim:\n[C\\D]\nuri=sim:\n[E%2FF]\nuri=sim:\n[G=H]\nuri=sim:\n[Bench]\nuri=sim:\n",
     {"Bench"},
     -1,
     {"A/B", "C/D", "E/F", "G=H"},
     {{"A", ercNoSuchDevice}, {"B", ercNoSuchDevice}, {"G", ercNoSuchDevice}}},
    {"entry without uri",
     "default=NoUri\n[NoUri]\nurl=sim:\nURI=sim:\n[Bench]\nuri=sim:\n",
     {"Bench"},
     -1,
     {"NoUri"},
     {}},
    {"unknown scheme stays listed",
     "default=LabBoard\n[LabBoard]\nuri=tcp://127.0.0.1:1234\n",
     {"LabBoard"},
     0,
     {},
     {{"LabBoard", ercBadUri}}},
    {"malformed uri stays listed",
     "[Bad]\nuri=sim:?reg29=300\n[Empty]\nuri=\n",
     {"Bad", "Empty"},
     -1,
     {},
     {{"Bad", ercBadUri}, {"Empty", ercBadUri}}},
    {"names as QSettings decodes them",
     "default=My Board\n[ My Board ]\nuri=sim:\n[A%20B]\nuri=sim:\n[Tab\tName]\nuri=sim:\n"
     "[%U00E9t%U00E9]\nuri=sim:\n",
     {"A B", "My Board"},
     1,
     {"Tab\tName", "\xC3\xA9t\xC3\xA9"},
     {{"My Board", ercNoError}}},
    {"a header QSettings would cut is ignored",
     "[Lab]Board]\nuri=sim:\n[Open\nuri=sim:\n[Bench] ; a comment is fine\nuri=sim:\n",
     {"Bench"},
     -1,
     {"Lab", "Open"},
     {{"Lab", ercNoSuchDevice}}},
    {"comments, blanks and CRLF",
     "; devices\r\n# of the lab\r\n default = Bench ; the bench\r\n\r\n[Bench]\r\n"
     "uri = sim: \r\n",
     {"Bench"},
     0,
     {},
     {{"Bench", ercNoError}}},
    {"quoted uri keeps its comma",
     "[Q]\nuri=\"sim:?fail=open,wait\"\n",
     {"Q"},
     -1,
     {},
     {{"Q", ercBadUri}}},
    {"subgroup of a device is ignored",
     "[Bench]\nuri=sim:\n[Bench/Inner]\nuri=sim:\n",
     {"Bench"},
     -1,
     {"Bench/Inner"},
     {}},
    {"stray top-level key", "colour=blue\n[Bench]\nuri=sim:\n", {"Bench"}, -1, {"colour"}, {}},
    {"binary garbage",
     "default=Bench\n\xff\xfe\x01 junk\n[\x80\x81]\nuri=sim:\n[Bench]\nuri=sim:\n",
     {"Bench"},
     0,
     {"\xEF\xBF\xBD\xEF\xBF\xBD"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, TableRulesTest, ::testing::ValuesIn(kTableCases),
                         [](const auto& param_info) {
                           // Google Test allows only letters, digits and underscores in these
                           // names and wants them unique, so two cases must not differ in
                           // punctuation alone. "empty file" becomes empty_file.
                           std::string name;
                           for (char ch : std::string(param_info.param.what)) {
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

// --- a table file that exists but cannot be read ----------------------------------

// Root reads any file. A filesystem uid of nobody, for this thread only, makes the
// permission bits count; it drops the file capabilities for as long as it holds.
class AsNobody {
 public:
  // setfsuid returns the uid in force before the call and reports no error, so the first call
  // saves the old uid and the second shows whether the change took. For root that is 0, then
  // 65534; if the change was refused, the second also returns 0 and active_ stays false.
  AsNobody() : previous_(setfsuid(65534)) { active_ = setfsuid(65534) == 65534; }
  ~AsNobody() { setfsuid(static_cast<uid_t>(previous_)); }
  bool active() const { return active_; }

 private:
  int previous_;
  bool active_ = false;
};

// make puts something unreadable where the table belongs; asNobody marks a case that root would
// read without trouble.
struct UnreadableCase {
  const char* what;
  std::function<void(const Sandbox&)> make;
  bool asNobody = false;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.what; }

class UnreadableTableTest : public ::testing::TestWithParam<UnreadableCase> {
 protected:
  void SetUp() override { tarnwick::sim::resetBoards(); }
  Sandbox sandbox;
};

TEST_P(UnreadableTableTest, DpcInitFails) {
  const auto& c = GetParam();
  c.make(sandbox);
  DpcErc erc = 0;
  // Permission bits already bind an ordinary user, so only root needs the uid change. The object
  // ends with this block, on the skip path too, so the old uid is back before the sandbox is
  // destroyed.
  if (c.asNobody && geteuid() == 0) {
    AsNobody nobody;
    if (!nobody.active()) GTEST_SKIP() << "cannot change the filesystem uid here";
    EXPECT_FALSE(DpcInit(&erc));
  } else {
    EXPECT_FALSE(DpcInit(&erc));
  }
  EXPECT_EQ(erc, ercTableUnreadable);
  // Unlike a missing file, an unreadable one does not fall back to the Simulator: no device is
  // listed.
  EXPECT_EQ(DvmgGetDefaultDev(nullptr), -1);
  EXPECT_TRUE(deviceNames().empty());
}

// Opening a dangling link fails with the same "no such file" error as a missing table, yet it has
// to count as unreadable.
const UnreadableCase kUnreadableCases[] = {
    {"directory", [](const Sandbox& s) { QDir().mkpath(s.tableFile()); }},
    {"dangling_symlink",
     [](const Sandbox& s) {
       ::symlink((s.config() + "/gone.ini").toLocal8Bit(), s.tableFile().toLocal8Bit());
     }},
    {"symlink_loop",
     [](const Sandbox& s) { ::symlink(s.tableFile().toLocal8Bit(), s.tableFile().toLocal8Bit()); }},
    {"no_read_permission",
     [](const Sandbox& s) {
       // Starts from a usable table, so the permissions alone make the read fail.
       s.useSim();
       // Let nobody reach the file, but not read it.
       ::chmod(QFileInfo(s.config()).absolutePath().toLocal8Bit(), 0755);
       ::chmod(s.config().toLocal8Bit(), 0755);
       ::chmod((s.config() + "/tarnwick").toLocal8Bit(), 0755);
       ::chmod(s.tableFile().toLocal8Bit(), 0);
     },
     true},
};

// These names go to Google Test unchanged, so they must already be free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableTableTest, ::testing::ValuesIn(kUnreadableCases),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
