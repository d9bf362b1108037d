// The device table: its rules as DpcInit, DvmgGetDefaultDev and DvmgGetDevName show
// them, the reader and the changes as pure functions, and the save on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dpc/devicetable.h"
#include "platform/dpc/dpcutil.h"
#include "platform/dpc/simboard.h"
#include "support/support.h"

namespace {

using tarnwick::testing::Sandbox;

// Asks for the names by index from 0 and stops at the first index DvmgGetDevName refuses, so no
// count is needed. A name's place in the result is its device index, which lets the tests compare
// it with DvmgGetDefaultDev.
std::vector<std::string> deviceNames() {
  std::vector<std::string> names;
  for (std::int32_t i = 0;; ++i) {
    // The call is given no length, so the buffer must have the library's own capacity. Names of
    // sixteen characters are legal and need room for the closing zero as well.
    char name[kDpcNameCapacity] = {};
    if (!DvmgGetDevName(i, name, nullptr)) return names;
    names.emplace_back(name);
  }
}

// Reads the table file straight from disk, not through DpcInit, which gives no list of ignored
// entries. Being a set, it drops order and repeats: two stray uri lines under two broken headers
// come out as a single "uri".
std::set<std::string> ignoredEntries(const Sandbox& sandbox) {
  std::set<std::string> out;
  for (const auto& ignored :
       tarnwick::dpc::loadTable(sandbox.tableFile().toStdString()).table.ignored) {
    out.insert(ignored.entry);
  }
  return out;
}

// The erc of opening a device by name. A handle that was opened is closed at once, so a case can
// try several names without holding boards open; after a failure there is no handle to close.
DpcErc openResult(const char* name) {
  DpcHandle handle = 0;
  DpcErc erc = 0;
  if (DpcOpenData(&handle, name, &erc, nullptr)) DpcCloseData(handle, nullptr);
  return erc;
}

// One table file and what the library must make of it. A null text and an empty one are different
// cases: without a file the built-in Simulator is the default, while an empty file gives no
// devices at all.
struct TableCase {
  const char* what;
  const char* text;  // nullptr: no file at all
  // In index order, which is byte order of the names and not the order of the file.
  std::vector<std::string> devices;
  // An index into devices, or -1 where the table has no usable default.
  int defaultIndex;
  std::set<std::string> ignored;
  // Names to open, with the erc expected. They may be names that are not listed, to show that an
  // ignored entry cannot be reached under a shortened or split form of its name.
  std::vector<std::pair<const char*, DpcErc>> opens;
};

// googletest finds this overload by argument-dependent lookup and prints the case's title; without
// it a failure would show the struct as raw bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.what; }

// googletest builds a new fixture for each case, so a table file written by one case is not there
// for the next.
class TableRulesTest : public ::testing::TestWithParam<TableCase> {
 protected:
  // The simulated boards are not part of the fixture, so a new Sandbox alone would not reset them.
  void SetUp() override { tarnwick::dpc::sim::resetBoards(); }
  Sandbox sandbox;
};

// Runs one table through the public calls: load, list, default, then opens. DpcInit must succeed
// for every case here, since bad entries or a missing default do not make a table unreadable.
TEST_P(TableRulesTest, DevicesDefaultAndIgnoredEntries) {
  const TableCase& c = GetParam();
  if (c.text) sandbox.writeTable(c.text);
  // Starts at -1 so that the check for ercNoError shows DpcInit wrote it on success too.
  DpcErc erc = -1;
  ASSERT_TRUE(DpcInit(&erc));
  EXPECT_EQ(erc, ercNoError);
  EXPECT_EQ(deviceNames(), c.devices);
  EXPECT_EQ(DvmgGetDefaultDev(&erc), c.defaultIndex);
  // A table without a usable default loads well; the lack of one is reported here, by the call
  // that asks for it.
  EXPECT_EQ(erc, c.defaultIndex < 0 ? ercNoSuchDevice : ercNoError);
  // Without a file there are no entries that could have been ignored, so the comparison is left
  // out.
  if (c.text) {
    EXPECT_EQ(ignoredEntries(sandbox), c.ignored);
  }
  for (const auto& [name, expected] : c.opens) EXPECT_EQ(openResult(name), expected) << name;
}

// Some results worth tracing. Byte order puts capitals first: b, B, a, A1 are listed as A1, B, a,
// b. With "50%", "A B" and "My Board" the default My Board has index 2, since '5' sorts before
// 'A'. %47 is 'G', so [%47eneral] is the top level too and its default=Bench counts. A bad uri
// keeps its device listed and fails at the open with ercBadUri, whereas an entry without a uri is
// not listed and shows up as ignored.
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
    {"General in any case is the top level",
     "[general]\nuri=sim:\n[GENERAL]\ncolour=x\n[%47eneral]\ndefault=Bench\n[Bench]\nuri=sim:\n",
     {"Bench"},
     0,
     {"uri", "colour"},
     {{"General", ercNoSuchDevice}, {"general", ercNoSuchDevice}}},
    {"slash, backslash and equals",
     "[A/B]\nuri=sim:\n[C\\D]\nuri=sim:\n[E%2FF]\nuri=sim:\n[G=H]\nuri=sim:\n[Bench]\nuri=sim:\n",
     {"Bench"},
     -1,
     {"A/B", "C\\D", "E/F", "G=H"},
     {{"A", ercNoSuchDevice}, {"B", ercNoSuchDevice}, {"G", ercNoSuchDevice}}},
    {"entry without uri",
     "default=NoUri\n[NoUri]\nurl=sim:\nURI=sim:\n[Bench]\nuri=sim:\n",
     {"Bench"},
     -1,
     {"NoUri"},
     {}},
    {"unknown scheme stays listed",
     "default=LabBoard\n[LabBoard]\nuri=usb://0\n",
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
    {"blanks around names and percent escapes",
     "default=My Board\n[ My Board ]\nuri=sim:\n[A%20B]\nuri=sim:\n[Tab\tName]\nuri=sim:\n"
     "[%C3%A9t%C3%A9]\nuri=sim:\n[50%]\nuri=sim:\n",
     {"50%", "A B", "My Board"},
     2,
     {"Tab\tName", "\xC3\xA9t\xC3\xA9"},
     {{"My Board", ercNoError}, {"50%", ercNoError}}},
    {"a header with text after it is not a section",
     "[Lab]Board]\nuri=sim:\n[Open\nuri=sim:\n[Bench] ; a comment is fine\nuri=sim:\n",
     {"Bench"},
     -1,
     {"[Lab]Board]", "[Open", "uri"},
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
     {"\xff\xfe\x01 junk", "\x80\x81"},
     {}},
    // Never merged: which of the two the operator meant is theirs to say.
    {"a section given twice is no device",
     "default=Bench\n[Bench]\nuri=sim:\n[Lab]\nuri=sim:\n[Bench]\nuri=sim:?reg29=1\n",
     {"Lab"},
     -1,
     {"Bench"},
     {{"Bench", ercNoSuchDevice}}},
    {"a key given twice is no device",
     "[Bench]\nuri=sim:\nuri=sim:?fail=open\n[Lab]\nuri=sim:\n",
     {"Lab"},
     -1,
     {"Bench"},
     {{"Bench", ercNoSuchDevice}}},
    {"a default given twice is no default",
     "default=Lab\n[Lab]\nuri=sim:\n[General]\ndefault=Lab\n",
     {"Lab"},
     -1,
     {"default"},
     {}},
};

// googletest takes letters, digits and underscores in a parameter's name, so "sorted by byte
// value" becomes sorted_by_byte_value. The names must also differ after this change: two titles
// that differ in punctuation alone would clash.
INSTANTIATE_TEST_SUITE_P(Cases, TableRulesTest, ::testing::ValuesIn(kTableCases),
                         [](const auto& param_info) {
                           std::string name;
                           for (char ch : std::string(param_info.param.what)) {
                             // isalnum is undefined for negative values, and a plain char above
                             // 0x7f can be negative.
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

// --- the reasons an entry is ignored ------------------------------------------------

struct ReasonCase {
  const char* what;
  const char* text;
  // The entry as the parser reports it: a section's name, a top-level key, or for a line that is
  // neither, the line itself without its outer blanks, so " = sim:" is looked up as "= sim:".
  const char* entry;
  const char* reason;  // a part of the reason
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.what; }

// Needs no Sandbox: parseTable works on the text alone and touches no file.
class IgnoredReasonTest : public ::testing::TestWithParam<ReasonCase> {};

// Looks the entry up by name and compares a part of its reason. If the entry was not ignored at
// all, found stays empty and the search for a non-empty part fails, so a missing entry fails the
// test as well.
TEST_P(IgnoredReasonTest, EachEntrySaysWhy) {
  const auto table = tarnwick::dpc::parseTable(GetParam().text);
  std::string found;
  for (const auto& ignored : table.ignored) {
    if (ignored.entry == GetParam().entry) found = ignored.reason;
  }
  EXPECT_NE(found.find(GetParam().reason), std::string::npos)
      << GetParam().entry << ": \"" << found << "\"";
}

const ReasonCase kReasonCases[] = {
    {"duplicate_section", "[A]\nuri=sim:\n\n[A]\nuri=sim:\n", "A",
     "section appears 2 times (lines 1, 4)"},
    {"repeated_key", "[A]\nuri=sim:\nnote=1\nnote=2\n", "A",
     "key \"note\" given more than once (lines 3, 4)"},
    {"repeated_default", "default=A\ndefault=A\n[A]\nuri=sim:\n", "default",
     "given more than once (lines 1, 2)"},
    {"no_uri", "[A]\nurl=sim:\n", "A", "no uri"},
    {"long_name", "[ABCDEFGHIJKLMNOPQ]\nuri=sim:\n", "ABCDEFGHIJKLMNOPQ", "longer than 16"},
    {"malformed_line_in_a_device", "[A]\nuri=\"sim:\n", "A",
     "line 2: a quoted value without its closing quote"},
    {"text_after_a_quoted_value", "[A]\nuri=\"sim:\" x\n", "A",
     "line 2: text after a quoted value"},
    // '#' would not end a bare value, so it may not follow a quoted one either.
    {"hash_after_a_quoted_value", "[A]\nuri=\"sim:\" # c\n", "A", "text after a quoted value"},
    {"malformed_top_line", "just words\n", "just words", "line 1: neither"},
    {"value_without_key", " = sim:\n", "= sim:", "without a key"},
    {"unclosed_header", "[A\nuri=sim:\n", "[A", "without \"]\""},
    {"top_level_key", "[general]\nuri=sim:\n", "uri", "outside any device section"},
};

// These titles go to googletest unchanged, so a new one must be made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IgnoredReasonTest, ::testing::ValuesIn(kReasonCases),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// --- changes to the file's bytes ----------------------------------------------------

using tarnwick::dpc::AddDevice;
using tarnwick::dpc::EditDevice;
using tarnwick::dpc::RemoveDevice;
using tarnwick::dpc::SetDefault;
using tarnwick::dpc::TableChange;

// One change that must be accepted, with the whole file before and after it. The change can be any
// of SetDefault, AddDevice, EditDevice and RemoveDevice.
struct ChangeCase {
  const char* what;
  const char* before;
  TableChange change;
  const char* after;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.what; }

class ChangeTest : public ::testing::TestWithParam<ChangeCase> {};

// Compares the complete bytes, not the parsed table, so a lost comment, a moved blank or a changed
// line ending fails the case even if the devices come out right.
TEST_P(ChangeTest, TouchesOnlyWhatItMeans) {
  const ChangeCase& c = GetParam();
  const auto result = tarnwick::dpc::applyChange(c.before, c.change);
  // Stops here on a refusal, since a refused change has empty bytes and comparing them would only
  // hide the reason.
  ASSERT_TRUE(result.ok) << result.problem;
  EXPECT_EQ(result.bytes, c.after);
}

// Turns a free title into a name googletest accepts, for the suites of accepted and refused
// changes. "default keeps a BOM and CRLF" becomes default_keeps_a_BOM_and_CRLF.
std::string caseName(const char* what) {
  std::string name;
  for (char ch : std::string(what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

// Headers and values are escaped differently. In a header percent escapes are used: the name "
// 50%]" is written as [%2050%25%5D], for its blank, percent sign and bracket. A value is put in
// quotes when it has a semicolon or an outer blank, with a backslash before inner quotes and
// backslashes. New lines take the file's own ending, LF or CRLF. Renaming or removing the default
// device changes the default line with it, as otherwise it would name no device. A removed section
// ends before the blank line and comment that lead the next one.
const ChangeCase kChangeCases[] = {
    // Setting the default.
    {"default replaces the value only",
     " default = Bench ; the bench\n[Bench]\nuri=sim:\n[Lab]\nuri=sim:\n", SetDefault{"Lab"},
     " default = Lab ; the bench\n[Bench]\nuri=sim:\n[Lab]\nuri=sim:\n"},
    {"default inserted at the top", "; mine\n[Bench]\nuri=sim:\n", SetDefault{"Bench"},
     "default=Bench\n; mine\n[Bench]\nuri=sim:\n"},
    {"default keeps a BOM and CRLF", "\xEF\xBB\xBF[Bench]\r\nuri=sim:\r\n", SetDefault{"Bench"},
     "\xEF\xBB\xBF"
     "default=Bench\r\n[Bench]\r\nuri=sim:\r\n"},
    {"default in a General section",
     "[Bench]\nuri=sim:\n[general]\ndefault=Bench\n[Lab]\nuri=sim:\n", SetDefault{"Lab"},
     "[Bench]\nuri=sim:\n[general]\ndefault=Lab\n[Lab]\nuri=sim:\n"},
    {"a device's own default key is not the table's", "[Bench]\nuri=sim:\ndefault=x\n",
     SetDefault{"Bench"}, "default=Bench\n[Bench]\nuri=sim:\ndefault=x\n"},
    {"a commented default is left alone", "; default=Old\n[Bench]\nuri=sim:\n", SetDefault{"Bench"},
     "default=Bench\n; default=Old\n[Bench]\nuri=sim:\n"},
    {"a quoted default is replaced whole",
     "default=\"Bench\" ; q\n[Bench]\nuri=sim:\n[Lab]\nuri=sim:\n", SetDefault{"Lab"},
     "default=Lab ; q\n[Bench]\nuri=sim:\n[Lab]\nuri=sim:\n"},
    {"semicolon needs quotes", "[A;B]\nuri=sim:\n", SetDefault{"A;B"},
     "default=\"A;B\"\n[A;B]\nuri=sim:\n"},
    {"leading blank needs quotes", "[%20A]\nuri=sim:\n", SetDefault{" A"},
     "default=\" A\"\n[%20A]\nuri=sim:\n"},
    {"inner blank as is", "[My Board]\nuri=sim:\n", SetDefault{"My Board"},
     "default=My Board\n[My Board]\nuri=sim:\n"},
    {"ignored lines stay byte for byte", "[x/y]\nuri=q\njunk\n[Bench]\nuri=sim:\n",
     SetDefault{"Bench"}, "default=Bench\n[x/y]\nuri=q\njunk\n[Bench]\nuri=sim:\n"},
    // Adding a device.
    {"add appends after a blank line", "default=Bench\n\n[Bench]\nuri=sim:\n",
     AddDevice{"Lab", "tcp://10.0.0.2:1234"},
     "default=Bench\n\n[Bench]\nuri=sim:\n\n[Lab]\nuri=tcp://10.0.0.2:1234\n"},
    {"add ends an unfinished last line", "[Bench]\nuri=sim:", AddDevice{"Lab", "sim:"},
     "[Bench]\nuri=sim:\n\n[Lab]\nuri=sim:\n"},
    {"add keeps CRLF", "[Bench]\r\nuri=sim:\r\n", AddDevice{"Lab", "sim:"},
     "[Bench]\r\nuri=sim:\r\n\r\n[Lab]\r\nuri=sim:\r\n"},
    {"add to an empty file", "", AddDevice{"Lab", "sim:"}, "[Lab]\nuri=sim:\n"},
    {"add escapes what a header cannot hold", "", AddDevice{" 50%]", "sim:;x"},
     "[%2050%25%5D]\nuri=\"sim:;x\"\n"},
    {"add quotes a uri with blanks and quotes", "", AddDevice{"Q", " \"a\\b\" "},
     "[Q]\nuri=\" \\\"a\\\\b\\\" \"\n"},
    {"a default naming no device is taken by the device added", "default=Lab\n",
     AddDevice{"Lab", "sim:"}, "default=Lab\n\n[Lab]\nuri=sim:\n"},
    // Editing a device.
    {"a quoted uri rewritten bare keeps its comment", "[A]\nuri = \"x;y\" ; z\r\n",
     EditDevice{"A", "A", "sim:"}, "[A]\nuri = sim: ; z\r\n"},
    {"edit changes the uri only", "[Bench] ; b\nuri = sim: ; old\n",
     EditDevice{"Bench", "Bench", "sim:?reg29=1"}, "[Bench] ; b\nuri = sim:?reg29=1 ; old\n"},
    {"renaming the default keeps it the default", "default=Bench\n[Bench]\nuri=sim:\nnote=x\n",
     EditDevice{"Bench", "Lab", "sim:"}, "default=Lab\n[Lab]\nuri=sim:\nnote=x\n"},
    {"rename an escaped header", "[ A%20B ]\nuri=sim:\n", EditDevice{"A B", "C]", "sim:"},
     "[ C%5D ]\nuri=sim:\n"},
    {"rename another device leaves the default", "default=A\n[A]\nuri=sim:\n[B]\nuri=sim:\n",
     EditDevice{"B", "C", "tcp:"}, "default=A\n[A]\nuri=sim:\n[C]\nuri=tcp:\n"},
    // Removing a device.
    {"remove keeps the comment of what follows",
     "default=Lab\n[Bench]\n; the bench\nuri=sim:\n\n; the lab\n[Lab]\nuri=sim:\n",
     RemoveDevice{"Bench"}, "default=Lab\n\n; the lab\n[Lab]\nuri=sim:\n"},
    {"remove the default", "default=Bench\n[Bench]\nuri=sim:\n[Lab]\nuri=sim:\n",
     RemoveDevice{"Bench"}, "[Lab]\nuri=sim:\n"},
    {"remove the last without a final newline", "[A]\nuri=sim:\n[B]\nuri=sim:", RemoveDevice{"B"},
     "[A]\nuri=sim:\n"},
    {"remove leaves the General section", "[A]\nuri=sim:\n[General]\ncolour=x\n", RemoveDevice{"A"},
     "[General]\ncolour=x\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChangeTest, ::testing::ValuesIn(kChangeCases),
                         [](const auto& param_info) { return caseName(param_info.param.what); });

// One change that must be turned down, with a part of the reason given for it.
struct RefusalCase {
  const char* what;
  const char* before;
  TableChange change;
  const char* problem;  // a part of the reason
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class RefusedChangeTest : public ::testing::TestWithParam<RefusalCase> {};

// A refusal gives a reason and empty bytes, not the unchanged text.
TEST_P(RefusedChangeTest, SaysWhyAndGivesNoBytes) {
  const auto result = tarnwick::dpc::applyChange(GetParam().before, GetParam().change);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.bytes.empty());
  EXPECT_NE(result.problem.find(GetParam().problem), std::string::npos) << result.problem;
}

// Shared starting point for the refusals: A and B are taken, A is the default, and C is free.
constexpr const char* kTwoDevices = "default=A\n[A]\nuri=sim:\n[B]\nuri=sim:\n";

// Ignored entries count for some changes and not for others. They are no devices, so they cannot
// become the default or be removed; yet AddDevice sees a duplicated [C] and refuses, as a further
// [C] would be ignored along with the others. General is refused in any case because such a header
// means the top level. A line break in a uri is refused because the rest of it, here "[D]", would
// be read as a line of its own.
const RefusalCase kRefusalCases[] = {
    {"default of no device", kTwoDevices, SetDefault{"Nope"}, "no device named \"Nope\""},
    {"default of an ignored entry", "[ABCDEFGHIJKLMNOPQ]\nuri=sim:\n",
     SetDefault{"ABCDEFGHIJKLMNOPQ"}, "no device named"},
    {"default given twice", "default=A\ndefault=A\n[A]\nuri=sim:\n", SetDefault{"A"},
     "more than once (lines 1, 2)"},
    {"add an empty name", kTwoDevices, AddDevice{"", "sim:"}, "empty name"},
    {"add General", kTwoDevices, AddDevice{"gEnErAl", "sim:"}, "reserved"},
    {"add a slash", kTwoDevices, AddDevice{"a/b", "sim:"}, "contains"},
    {"add seventeen characters", kTwoDevices, AddDevice{"ABCDEFGHIJKLMNOPQ", "sim:"},
     "longer than 16"},
    {"add an existing device", kTwoDevices, AddDevice{"B", "sim:"}, "already a device named"},
    {"add over an ignored duplicate", "[C]\nuri=sim:\n[C]\nuri=sim:\n", AddDevice{"C", "sim:"},
     "already has an entry named \"C\""},
    {"add a uri with a line break", kTwoDevices, AddDevice{"C", "sim:\n[D]"}, "line break"},
    {"edit no device", kTwoDevices, EditDevice{"C", "C", "sim:"}, "no device named \"C\""},
    {"rename onto another device", kTwoDevices, EditDevice{"A", "B", "sim:"},
     "already a device named \"B\""},
    {"rename to a bad name", kTwoDevices, EditDevice{"A", "A=B", "sim:"}, "contains \"=\""},
    {"remove no device", kTwoDevices, RemoveDevice{"C"}, "no device named"},
    {"remove a duplicated section", "[C]\nuri=sim:\n[C]\nuri=sim:\n", RemoveDevice{"C"},
     "no device named"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedChangeTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& param_info) { return caseName(param_info.param.what); });

// --- a table file that exists but cannot be read ----------------------------------

// Root reads any file. A filesystem uid of nobody, for this thread only, makes the
// permission bits count; it drops the file capabilities for as long as it holds.
class AsNobody {
 public:
  // setfsuid reports no errors: it returns the previous id whether or not it changed anything. The
  // first call's result is therefore kept for the destructor, and a second, identical call shows
  // by its result whether the first took effect.
  AsNobody() : previous_(setfsuid(65534)) { active_ = setfsuid(65534) == 65534; }
  // Gives the thread its old id back when the scope ends, also when the test leaves that scope
  // early through a skip.
  ~AsNobody() { setfsuid(static_cast<uid_t>(previous_)); }
  bool active() const { return active_; }

 private:
  int previous_;
  bool active_ = false;
};

// One way for the table's path to exist and yet not be readable as a table.
struct UnreadableCase {
  const char* what;
  // Puts the obstacle at the table's path. It runs after the good table has been loaded and its
  // file removed.
  std::function<void(const Sandbox&)> make;
  // The full text of the problem, compared for equality and not as a part.
  std::string problem;
  // Matters only when the tests run as root; for another user the permission bits count anyway.
  bool asNobody = false;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.what; }

class UnreadableTableTest : public ::testing::TestWithParam<UnreadableCase> {
 protected:
  void SetUp() override { tarnwick::dpc::sim::resetBoards(); }
  Sandbox sandbox;
};

// A Reset while the file is briefly unreadable must still reach the board chosen.
TEST_P(UnreadableTableTest, DpcInitFailsAndTheLastTableStaysInForce) {
  // The first load must succeed so that there is a table to stay in force. Its default, Lab at
  // index 1, is neither the built-in Simulator nor the first device, so a fallback to either would
  // show in the checks below.
  const auto& c = GetParam();
  sandbox.writeTable("default=Lab\n[Bench]\nuri=sim:\n[Lab]\nuri=sim:\n");
  ASSERT_TRUE(DpcInit(nullptr));
  // The path has to be free: symlink, mkfifo and mkpath all fail on a name that is already a file.
  QFile::remove(sandbox.tableFile());
  c.make(sandbox);
  DpcErc erc = 0;
  tarnwick::dpc::LoadResult load;
  if (c.asNobody && geteuid() == 0) {
    // Both the DpcInit call and the direct load stand inside this scope, because each opens the
    // file anew and must meet the same refusal. The later checks run under the old id again.
    AsNobody nobody;
    if (!nobody.active()) GTEST_SKIP() << "cannot change the filesystem uid here";
    EXPECT_FALSE(DpcInit(&erc));
    load = tarnwick::dpc::loadTable(sandbox.tableFile().toStdString());
  } else {
    EXPECT_FALSE(DpcInit(&erc));
    // DpcInit gives just an erc, so the file is loaded directly as well to get the status and the
    // wording of the problem.
    load = tarnwick::dpc::loadTable(sandbox.tableFile().toStdString());
  }
  EXPECT_EQ(erc, ercTableUnreadable);
  EXPECT_EQ(load.status, tarnwick::dpc::LoadStatus::Unreadable);
  EXPECT_EQ(load.problem, c.problem);
  // The old table answers for the default, the list and the open alike, although the file behind
  // it is gone.
  EXPECT_EQ(DvmgGetDefaultDev(nullptr), 1);
  EXPECT_EQ(deviceNames(), (std::vector<std::string>{"Bench", "Lab"}));
  EXPECT_EQ(openResult("Lab"), ercNoError);
}

// A dangling link gives the same errno on opening as a missing file, but must not bring in the
// built-in table as a missing file does, so it has a wording of its own. A fifo has to be
// recognised before a plain open for reading, which would block until a writer came. For the loop
// and the permission the system's own error text is expected.
const UnreadableCase kUnreadableCases[] = {
    {"directory", [](const Sandbox& s) { QDir().mkpath(s.tableFile()); }, "a directory"},
    {"dangling_symlink",
     [](const Sandbox& s) {
       ::symlink((s.config() + "/gone.ini").toLocal8Bit(), s.tableFile().toLocal8Bit());
     },
     "a symbolic link to a missing file"},
    {"symlink_loop",
     [](const Sandbox& s) { ::symlink(s.tableFile().toLocal8Bit(), s.tableFile().toLocal8Bit()); },
     std::strerror(ELOOP)},
    {"fifo", [](const Sandbox& s) { ::mkfifo(s.tableFile().toLocal8Bit(), 0644); },
     "not a regular file"},
    {"no_read_permission",
     [](const Sandbox& s) {
       // The test has removed the first table, and the last chmod needs a file to work on.
       s.useSim();
       // Let nobody reach the file, but not read it.
       ::chmod(QFileInfo(s.config()).absolutePath().toLocal8Bit(), 0755);
       ::chmod(s.config().toLocal8Bit(), 0755);
       ::chmod((s.config() + "/tarnwick").toLocal8Bit(), 0755);
       ::chmod(s.tableFile().toLocal8Bit(), 0);
     },
     std::strerror(EACCES), true},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableTableTest, ::testing::ValuesIn(kUnreadableCases),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// --- saving the table ---------------------------------------------------------------

std::string fileText(const std::string& path) {
  // Binary, so that the bytes compared are the bytes on disk.
  std::ifstream in(path, std::ios::binary);
  // A marker that tells a missing file from an empty one, which would give "".
  if (!in) return "<none>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every name in a directory: a temporary left behind shows up here.
std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// With no file, changes apply to the built-in table. Setting the default to Bench is refused,
// since that table has just the Simulator, and the refusal must not create a file. Adding Lab then
// writes the built-in entries along with the new one; without them the first save would make the
// Simulator disappear.
TEST(ChangeTableTest, WithoutAFileTheFirstSaveWritesTheBuiltInTable) {
  Sandbox sandbox;
  const std::string path = sandbox.tableFile().toStdString();
  const auto refused = tarnwick::dpc::changeTable(path, SetDefault{"Bench"});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(fileText(path), "<none>");

  const auto saved = tarnwick::dpc::changeTable(path, AddDevice{"Lab", "sim:"});
  ASSERT_TRUE(saved.ok) << saved.problem;
  EXPECT_EQ(fileText(path), "default=Simulator\n\n[Simulator]\nuri=sim:\n\n[Lab]\nuri=sim:\n");
}

// A folder stands at the table's path. Taking it for a missing file would start from the built-in
// table, so the save must be refused with the load's reason and the folder left in place.
TEST(ChangeTableTest, AnUnreadableTableIsLeftAlone) {
  Sandbox sandbox;
  ASSERT_TRUE(QDir().mkpath(sandbox.tableFile()));
  const auto result =
      tarnwick::dpc::changeTable(sandbox.tableFile().toStdString(), SetDefault{"Simulator"});
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.problem.find("cannot be read (a directory)"), std::string::npos)
      << result.problem;
  EXPECT_TRUE(QFileInfo(sandbox.tableFile()).isDir());
}

// A save run in a child: a file-size limit or another user stays out of the test.
struct SaveOutcome {
  // Stays -1 if no pipe could be made or the child was ended by a signal, its alarm included.
  // Otherwise 0 is a save, 1 a refusal, 100 a limit that could not be set and 101 a reason that
  // could not be sent.
  int exitCode = -1;
  std::string problem;
};

// Forks, makes the change in the child, and brings back its reason through a pipe and its result
// as the exit code. The child leaves through _exit, so it runs neither the parent's destructors,
// such as the Sandbox's, nor googletest's own ending.
SaveOutcome changeInChild(const std::string& path, const TableChange& change,
                          std::optional<rlim_t> fileSizeLimit) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(30);
    if (fileSizeLimit) {
      // Past the limit, write() reports EFBIG instead of the signal ending the process.
      ::signal(SIGXFSZ, SIG_IGN);
      // Sets the soft and the hard limit, for the child alone. The limit applies to regular files
      // and not to the pipe, so the reason still gets through.
      const rlimit limit{*fileSizeLimit, *fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
    }
    const auto result = tarnwick::dpc::changeTable(path, change);
    if (::write(fds[1], result.problem.data(), result.problem.size()) < 0) ::_exit(101);
    ::_exit(result.ok ? 0 : 1);
  }
  ::close(fds[1]);
  SaveOutcome outcome;
  char buffer[512];
  ssize_t n;
  // The read ends when no write end is open any more, which is why the parent closes its own
  // first; otherwise it would wait for itself. Reading comes before waitpid so that the child
  // cannot hang on a full pipe while the parent waits for its exit.
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    outcome.problem.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // After an end by signal there is no exit code, and exitCode keeps its -1.
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

// 32 bytes long, so it fits under the 40-byte limit of the first save case.
constexpr const char* kBenchTable = "default=Bench\n\n[Bench]\nuri=sim:\n";
// Its uri alone has 56 bytes. Added to the 32 of the old table it goes well past the 40-byte
// limit, so the write is cut short partway.
const AddDevice kLongAdd{"LabBoard", "sim:?reg29=0x45&reg30=0xC0&fail=getreg:30&fail=putreg:28"};

struct TableSaveCase {
  const char* what;
  // Prepares the table's folder; sets skip where this machine cannot.
  std::function<void(Sandbox&, std::vector<std::string>& mounts, std::optional<std::string>&)>
      arrange;
  // Given to the child before it saves; empty leaves the limit as it is.
  std::optional<rlim_t> fileSizeLimit;
  int reason;  // the errno the problem names; 0: the save succeeds
};

void PrintTo(const TableSaveCase& c, std::ostream* os) { *os << c.what; }

class TableSaveTest : public ::testing::TestWithParam<TableSaveCase> {};

// Saves the same change under each hindrance and looks at what is left: the full new table or the
// untouched old one, with the same owner and mode and the same names in the folder.
TEST_P(TableSaveTest, LeavesTheOldOrTheNewTableAndNoTemporary) {
  std::vector<std::string> mounts;
  // Set by arrange and acted on after the inner block, so that the mounts and the Sandbox are
  // dealt with before the skip leaves the test.
  std::optional<std::string> skip;
  {
    Sandbox sandbox;
    const std::string dir = (sandbox.config() + "/tarnwick").toStdString();
    const std::string path = sandbox.tableFile().toStdString();
    GetParam().arrange(sandbox, mounts, skip);
    if (!skip) {
      struct stat before {};
      ASSERT_EQ(::stat(path.c_str(), &before), 0);
      // Taken after arrange, so the filler of the full disk counts as there before and any other
      // new name is a leftover of the save.
      const std::set<std::string> names = entriesOf(dir);

      const SaveOutcome outcome = changeInChild(path, kLongAdd, GetParam().fileSizeLimit);

      // Tells a child that could not set up its limit from one whose save went wrong.
      ASSERT_NE(outcome.exitCode, 100) << "could not set the file-size limit";
      // The new table comes from the pure function with the same input, so this test checks the
      // writing and leaves the wording of the change to ChangeTest.
      const auto expected = tarnwick::dpc::applyChange(kBenchTable, kLongAdd);
      if (GetParam().reason == 0) {
        EXPECT_EQ(outcome.exitCode, 0) << outcome.problem;
        EXPECT_EQ(fileText(path), expected.bytes);
      } else {
        EXPECT_EQ(outcome.exitCode, 1) << "the save reported success";
        // The reason must carry the system's text for the errno as well as the path, so the
        // operator learns what failed and where.
        EXPECT_NE(outcome.problem.find(std::strerror(GetParam().reason)), std::string::npos)
            << outcome.problem;
        EXPECT_NE(outcome.problem.find(path), std::string::npos) << outcome.problem;
        EXPECT_EQ(fileText(path), kBenchTable);
      }
      struct stat after {};
      ASSERT_EQ(::stat(path.c_str(), &after), 0);
      // The child may run as root, and a file it newly made in place of the old one would belong
      // to root unless the owner was carried over.
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(entriesOf(dir), names);
    }
    // Done while the Sandbox still stands, because a folder with something mounted on it cannot be
    // removed. MNT_DETACH takes the mount out of the tree even if it is still in use.
    for (const std::string& mount : mounts) ::umount2(mount.c_str(), MNT_DETACH);
  }
  if (skip) GTEST_SKIP() << *skip;
}

// The first two cases stop the write with EFBIG and ENOSPC and expect the old table; the third has
// no hindrance and expects the new table with the old owner.
const TableSaveCase kTableSaveCases[] = {
    // Qt's QSaveFile reports this short final write as a success.
    {"FileSizeLimit",
     [](Sandbox& s, std::vector<std::string>&, std::optional<std::string>&) {
       s.writeTable(kBenchTable);
     },
     rlim_t{40}, EFBIG},
    {"FullDisk",
     [](Sandbox& s, std::vector<std::string>& mounts, std::optional<std::string>& skip) {
       if (::geteuid() != 0) {
         skip = "mounting a tmpfs needs root";
         return;
       }
       const std::string dir = (s.config() + "/tarnwick").toStdString();
       // A disk of 64 KiB that can be filled quickly without touching the real one. It hides what
       // the folder held before, so the table has to be written after the mount.
       if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
         skip = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
         return;
       }
       // Recorded as soon as the mount exists, so that the test knows to take it off.
       mounts.push_back(dir);
       s.writeTable(kBenchTable);
       const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
       const std::string block(4096, 'x');
       // The table is already in place, so the filler takes what is left, block by block, until
       // write fails. The save then finds no room for a second copy.
       while (::write(fd, block.data(), block.size()) > 0) {
       }
       ::close(fd);
     },
     std::nullopt, ENOSPC},
    {"FileOfAnotherUserKeepsItsOwner",
     [](Sandbox& s, std::vector<std::string>&, std::optional<std::string>& skip) {
       if (::geteuid() != 0) {
         skip = "needs root to own a file of another user";
         return;
       }
       // Written as root first and given to the other user afterwards, so the owner the test
       // records differs from the one the child runs as.
       s.writeTable(kBenchTable);
       ::chown(s.tableFile().toLocal8Bit(), 65534, 65534);
     },
     std::nullopt, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, TableSaveTest, ::testing::ValuesIn(kTableSaveCases),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
