// The sim board: latch, strobes, readback, journal, and every fault its uri injects.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dpc/dpcutil.h"
#include "platform/dpc/simboard.h"
#include "support/clock.h"
#include "support/support.h"

namespace {

using tarnwick::dpc::sim::Access;
using tarnwick::dpc::sim::Board;
using tarnwick::dpc::sim::JournalEntry;

// Clears the boards before each test, because they are kept by device name and outlive a table
// read, so one test's registers and journal would leak into the next. Tests of the whole path call
// useBench, which writes the table and reads it with DpcInit, then use the Dpc calls by name and
// look at journal(). Tests of register logic alone build a Board directly and need no table.
class SimBoardTest : public ::testing::Test {
 protected:
  void SetUp() override { tarnwick::dpc::sim::resetBoards(); }

  // The device "Bench" with the given uri, read through the table as the panel does.
  void useBench(const std::string& uri) {
    sandbox.useSim("Bench", uri);
    // A fatal assertion returns only from this helper, so after a failed DpcInit the calling test
    // still runs on.
    ASSERT_TRUE(DpcInit(nullptr));
  }
  std::vector<JournalEntry> journal() const {
    // Looked up by name on each call and handed out as a copy. No board gives an empty journal, so
    // a test that expects no accesses also passes when no board was made.
    const Board* board = tarnwick::dpc::sim::findBoard("Bench");
    return board ? board->journal() : std::vector<JournalEntry>{};
  }

  // Google Test builds a new fixture object for each test, so each one has a sandbox of its own.
  tarnwick::testing::Sandbox sandbox;
};

// --- uri syntax -----------------------------------------------------------------

struct GoodUri {
  const char* uri;
  bool open, wait;
  std::vector<int> getreg, putreg;  // {-1}: every address
  std::vector<std::pair<int, int>> presets;
};

// Turns a fault set into the short form of the case table: {-1} when all 256 bits are set, else
// the set addresses in ascending order. For fail=getreg:29&fail=getreg:0x1E bits 29 and 30 are
// set, which gives {29, 30}; a set without bits gives an empty list.
std::vector<int> addresses(const std::bitset<256>& set) {
  if (set.all()) return {-1};
  std::vector<int> out;
  for (int a = 0; a < 256; ++a) {
    if (set.test(static_cast<std::size_t>(a))) out.push_back(a);
  }
  return out;
}

TEST_F(SimBoardTest, WellFormedUrisParseToTheirFaultsAndPresets) {
  // Numbers may be decimal or, with 0x, hexadecimal, in the address as well as in the value:
  // reg0x30=0 presets register 48 to 0. Repeated faults add up, and getreg or putreg without an
  // address covers all 256.
  const GoodUri cases[] = {
      {"sim:", false, false, {}, {}, {}},
      {"sim:?fail=open", true, false, {}, {}, {}},
      {"sim:?fail=wait", false, true, {}, {}, {}},
      {"sim:?fail=getreg", false, false, {-1}, {}, {}},
      {"sim:?fail=putreg", false, false, {}, {-1}, {}},
      {"sim:?fail=getreg:29&fail=getreg:0x1E&fail=putreg:0", false, false, {29, 30}, {0}, {}},
      {"sim:?reg29=0x45&reg30=0xC0", false, false, {}, {}, {{29, 0x45}, {30, 0xC0}}},
      {"sim:?reg0=255&reg0x30=0&reg255=007", false, false, {}, {}, {{0, 255}, {48, 0}, {255, 7}}},
      {"sim:?fail=open&fail=wait&reg29=1", true, true, {}, {}, {{29, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    tarnwick::dpc::sim::Config config;
    std::string problem;
    ASSERT_TRUE(tarnwick::dpc::sim::parseUri(c.uri, config, &problem)) << problem;
    EXPECT_EQ(config.faults.open, c.open);
    EXPECT_EQ(config.faults.wait, c.wait);
    EXPECT_EQ(addresses(config.faults.getreg), c.getreg);
    EXPECT_EQ(addresses(config.faults.putreg), c.putreg);
    // A negative entry means no preset, which keeps a register preset to 0 apart from one left
    // alone: reg0x30=0 has to show up as {48, 0}. The pairs are gathered by counting up, so the
    // expected lists must be in ascending address order.
    std::vector<std::pair<int, int>> presets;
    for (int a = 0; a < 256; ++a) {
      if (config.presets[static_cast<std::size_t>(a)] >= 0) {
        presets.emplace_back(a, config.presets[static_cast<std::size_t>(a)]);
      }
    }
    EXPECT_EQ(presets, c.presets);
  }
}

TEST_F(SimBoardTest, MalformedUrisLeaveTheDeviceListedButUnopenable) {
  // Matching is case-sensitive, empty options are refused at either end, and a number must be bare
  // digits or 0x with digits, at most 255, without sign or space. fail=open takes no address, and
  // a register may be preset only once. The long run of nines does not fit a 32-bit integer, so it
  // must be refused and not wrap into range.
  const char* cases[] = {
      "sim",
      "sim:x",
      "sim://board",
      "sim:?",
      "sim:?&fail=open",
      "sim:?fail=open&",
      "sim:?fail",
      "sim:?fail=",
      "sim:?fail=close",
      "sim:?fail=OPEN",
      "sim:?fail=open:1",
      "sim:?fail=getreg:",
      "sim:?fail=getreg:256",
      "sim:?fail=putreg:x",
      "sim:?reg29=256",
      "sim:?reg29=0x100",
      "sim:?reg29=99999999999999999999",
      "sim:?reg29=-1",
      "sim:?reg29=+1",
      "sim:?reg29=0x",
      "sim:?reg29=",
      "sim:?reg29=1 &fail=open",
      "sim:?reg256=1",
      "sim:?reg=1",
      "sim:?reg29",
      "sim:?=1",
      "sim:?REG29=1",
      "sim:?color=red",
      "sim:?reg29=1&reg29=2",
      "SIM:",
  };
  for (const char* uri : cases) {
    SCOPED_TRACE(uri);
    tarnwick::dpc::sim::Config config;
    EXPECT_FALSE(tarnwick::dpc::sim::parseUri(uri, config));
    // A bad uri does its damage at open, not at table read: DpcInit succeeds inside useBench,
    // index 0 still names the device, and DpcOpenData then reports ercBadUri.
    useBench(uri);
    char name[kDpcNameCapacity] = {};
    ASSERT_TRUE(DvmgGetDevName(0, name, nullptr));
    EXPECT_STREQ(name, "Bench");
    DpcHandle handle = 0;
    DpcErc erc = 0;
    EXPECT_FALSE(DpcOpenData(&handle, "Bench", &erc, nullptr));
    EXPECT_EQ(erc, ercBadUri);
  }
}

// --- the board's registers ------------------------------------------------------

TEST_F(SimBoardTest, DataRegistersTakeEffectOnlyWhenLatchBitRises) {
  // The braces matter: with parentheses this line would declare a function and not a Board.
  Board board{tarnwick::dpc::sim::Config()};
  board.write(0, 0x11);
  board.write(1, 0x22);
  EXPECT_EQ(board.staged(0), 0x11);
  EXPECT_EQ(board.active(0), 0x00);
  EXPECT_EQ(board.read(0), 0x11) << "the panel side sees the staged byte";

  // Bit 0x02 of register 30 is the latch. One rise from 0 to 1 makes both staged bytes active
  // together.
  board.write(30, 0x02);
  EXPECT_EQ(board.active(0), 0x11);
  EXPECT_EQ(board.active(1), 0x22);
  EXPECT_EQ(board.latchCount(), 1);

  // Latch held high: no new edge, so a later byte stays staged.
  board.write(2, 0x33);
  board.write(30, 0x02);
  EXPECT_EQ(board.active(2), 0x00);
  board.write(30, 0x00);
  EXPECT_EQ(board.active(2), 0x00) << "a falling latch takes nothing";
  // The low write before this one makes 0x02 a new edge, so the byte staged in register 2 goes
  // active and the count moves from 1 to 2.
  board.write(30, 0x02);
  EXPECT_EQ(board.active(2), 0x33);
  EXPECT_EQ(board.latchCount(), 2);
}

TEST_F(SimBoardTest, OtherBitsOfRegister30DoNotLatch) {
  Board board{tarnwick::dpc::sim::Config()};
  board.write(5, 0x55);
  // 0xFD is every bit except the latch bit 0x02.
  board.write(30, 0xFD);
  EXPECT_EQ(board.active(5), 0x00);
  EXPECT_EQ(board.latchCount(), 0);
}

TEST_F(SimBoardTest, StrobeBitsCountRisingEdgesOnly) {
  struct Case {
    const char* what;
    std::uint8_t reg;
    std::vector<std::uint8_t> writes;
    std::uint8_t mask;
    int edges;
  };
  // An edge is a bit that was 0 in the byte before and is 1 in the new one. A new board starts
  // from 0, so a first write of 0x20 counts. In {0x02, 0x00, 0x03, 0x01} with mask 0x02 the first
  // and third writes rise, giving 2. 0xDF is every bit except 0x20, so it gives 0 for that mask.
  const Case cases[] = {
      {"reset pulse", 29, {0x20, 0x00}, 0x20, 1},
      {"reset held", 29, {0x20, 0x20, 0x20}, 0x20, 1},
      {"two reset pulses", 29, {0x25, 0x05, 0x25, 0x05}, 0x20, 2},
      {"other bits of 29", 29, {0xDF, 0x00, 0xDF}, 0x20, 0},
      {"latch pulses", 30, {0x02, 0x00, 0x03, 0x01}, 0x02, 2},
      {"scan restart", 30, {0x20, 0x00}, 0x20, 1},
      {"latch does not restart", 30, {0x02, 0x00}, 0x20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board{tarnwick::dpc::sim::Config()};
    for (auto value : c.writes) board.write(c.reg, value);
    EXPECT_EQ(board.risingEdges(c.reg, c.mask), c.edges);
    // The same mask on the register that was not written has to stay at 0: edges are counted for
    // each register separately.
    const std::uint8_t other = c.reg == 29 ? 30 : 29;
    EXPECT_EQ(board.risingEdges(other, c.mask), 0);
  }
}

TEST_F(SimBoardTest, ControlRegistersReadBackTheLastByteWrittenOrThePreset) {
  useBench("sim:?reg29=0x45&reg30=0xC0");
  for (const std::uint8_t address : {std::uint8_t{29}, std::uint8_t{30}}) {
    DpcHandle handle = 0;
    ASSERT_TRUE(DpcOpenData(&handle, "Bench", nullptr, nullptr));
    std::uint8_t value = 0;
    ASSERT_TRUE(DpcGetReg(handle, address, &value, nullptr, nullptr));
    // Nothing has been written to this address yet, so the preset answers. After the put below,
    // 0xA7 takes its place.
    EXPECT_EQ(value, address == 29 ? 0x45 : 0xC0);
    ASSERT_TRUE(DpcPutReg(handle, address, 0xA7, nullptr, nullptr));
    ASSERT_TRUE(DpcGetReg(handle, address, &value, nullptr, nullptr));
    EXPECT_EQ(value, 0xA7);
    DpcCloseData(handle, nullptr);
  }
}

TEST_F(SimBoardTest, PresetsApplyWhenTheBoardIsMadeAndRegistersOutliveAReread) {
  useBench("sim:?reg29=0x45");
  DpcHandle handle = 0;
  ASSERT_TRUE(DpcOpenData(&handle, "Bench", nullptr, nullptr));
  // 0x01 differs from the preset 0x45, so the later reads tell a board that was kept from one made
  // anew.
  ASSERT_TRUE(DpcPutReg(handle, 29, 0x01, nullptr, nullptr));
  DpcCloseData(handle, nullptr);

  // Same board after the table is read again: the preset does not come back.
  ASSERT_TRUE(DpcInit(nullptr));
  std::uint8_t value = 0;
  ASSERT_TRUE(DpcOpenData(&handle, "Bench", nullptr, nullptr));
  ASSERT_TRUE(DpcGetReg(handle, 29, &value, nullptr, nullptr));
  DpcCloseData(handle, nullptr);
  EXPECT_EQ(value, 0x01);

  // Dropping the boards is what brings the preset back: the next open gets a new board from the
  // table already read, without another DpcInit.
  tarnwick::dpc::sim::resetBoards();
  ASSERT_TRUE(DpcOpenData(&handle, "Bench", nullptr, nullptr));
  ASSERT_TRUE(DpcGetReg(handle, 29, &value, nullptr, nullptr));
  DpcCloseData(handle, nullptr);
  EXPECT_EQ(value, 0x45);
}

TEST_F(SimBoardTest, EachDeviceNameHasItsOwnBoard) {
  // If the two names shared a board, the 0x99 written through A would come back through B in place
  // of its preset 0x10.
  sandbox.writeTable("[A]\nuri=sim:\n[B]\nuri=sim:?reg29=0x10\n");
  ASSERT_TRUE(DpcInit(nullptr));
  DpcHandle handle = 0;
  ASSERT_TRUE(DpcOpenData(&handle, "A", nullptr, nullptr));
  ASSERT_TRUE(DpcPutReg(handle, 29, 0x99, nullptr, nullptr));
  DpcCloseData(handle, nullptr);
  std::uint8_t value = 0;
  ASSERT_TRUE(DpcOpenData(&handle, "B", nullptr, nullptr));
  ASSERT_TRUE(DpcGetReg(handle, 29, &value, nullptr, nullptr));
  DpcCloseData(handle, nullptr);
  EXPECT_EQ(value, 0x10);
  // One put on A and one get on B give one entry each: opening and closing a channel adds nothing
  // to the journal.
  EXPECT_EQ(tarnwick::dpc::sim::findBoard("A")->journal().size(), 1u);
  EXPECT_EQ(tarnwick::dpc::sim::findBoard("B")->journal().size(), 1u);
}

// --- journal ----------------------------------------------------------------------

TEST_F(SimBoardTest, JournalRecordsEveryAccessWithTheClockInForce) {
  tarnwick::ManualClock clock;
  // Installed before useBench, so that the board takes its start time from the manual clock as
  // well.
  tarnwick::ScopedClock installed(clock);
  useBench("sim:?reg30=0x40");
  DpcHandle handle = 0;
  ASSERT_TRUE(DpcOpenData(&handle, "Bench", nullptr, nullptr));
  clock.advance(std::chrono::milliseconds(5));
  std::uint8_t value = 0;
  ASSERT_TRUE(DpcGetReg(handle, 30, &value, nullptr, nullptr));
  clock.sleepFor(std::chrono::milliseconds(10));
  ASSERT_TRUE(DpcPutReg(handle, 30, 0x42, nullptr, nullptr));
  DpcCloseData(handle, nullptr);

  // The get comes 5 ms after the board's start; sleepFor then moves the manual clock by 10 ms, so
  // the put is stamped 15 ms. The preset 0x40 shows up only as the value read, not as a write of
  // its own.
  const std::vector<JournalEntry> expected = {
      {std::chrono::milliseconds(5), Access::Read, 30, 0x40},
      {std::chrono::milliseconds(15), Access::Write, 30, 0x42},
  };
  EXPECT_EQ(journal(), expected);
}

TEST_F(SimBoardTest, JournalKeepsOnlyTheNewestEntries) {
  Board board{tarnwick::dpc::sim::Config()};
  const std::size_t extra = 3;
  // Addresses stay within 0 to 27, clear of control registers 29 and 30, so nothing latches. The
  // three writes beyond the capacity push out the three oldest entries, which leaves write number
  // 3 at the front: address 3, value 3.
  for (std::size_t i = 0; i < Board::kJournalCapacity + extra; ++i) {
    board.write(static_cast<std::uint8_t>(i % 28), static_cast<std::uint8_t>(i));
  }
  const auto entries = board.journal();
  ASSERT_EQ(entries.size(), Board::kJournalCapacity);
  // The count includes the entries that were pushed out, so it runs past the journal's size.
  EXPECT_EQ(board.accessCount(), Board::kJournalCapacity + extra);
  EXPECT_EQ(entries.front().address, extra % 28);
  EXPECT_EQ(entries.front().value, static_cast<std::uint8_t>(extra));
  // Index of the last write, one less than their number. The loop cut each value to 8 bits, so the
  // comparison below needs the same cast.
  const std::size_t last = Board::kJournalCapacity + extra - 1;
  EXPECT_EQ(entries.back().address, last % 28);
  EXPECT_EQ(entries.back().value, static_cast<std::uint8_t>(last));

  board.clearJournal();
  EXPECT_TRUE(board.journal().empty());
  board.write(1, 2);
  EXPECT_EQ(board.journal().size(), 1u);
}

// The ring grows as it is used: a journal cleared before it was full, then written past
// where it stood, keeps every entry in order.
TEST_F(SimBoardTest, JournalClearedBeforeFullGrowsPastWhereItStood) {
  Board board{tarnwick::dpc::sim::Config()};
  for (std::uint8_t i = 0; i < 5; ++i) board.write(1, i);
  board.clearJournal();
  // Values start at 10, so entries left over from the first round, 0 to 4, could not pass for new
  // ones. Nine writes go past the five made before the clear, and the last value is 10 + 8 = 18.
  for (std::uint8_t i = 0; i < 9; ++i) board.write(2, static_cast<std::uint8_t>(10 + i));
  const auto entries = board.journal();
  ASSERT_EQ(entries.size(), 9u);
  for (std::uint8_t i = 0; i < 9; ++i) {
    EXPECT_EQ(entries[i].address, 2);
    EXPECT_EQ(entries[i].value, 10 + i);
  }
  EXPECT_EQ(board.lastEntry().value, 18);
}

// --- journal file -------------------------------------------------------------------

std::vector<std::string> fileLines(const std::string& path) {
  // Opens the file anew on each call, so it sees what has been written out and not what a writer
  // still holds in its buffer. A file that cannot be opened gives an empty list.
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST_F(SimBoardTest, JournalFileGetsALineForEveryAccessAsItHappens) {
  tarnwick::ManualClock clock;
  tarnwick::ScopedClock installed(clock);
  clock.advance(std::chrono::seconds(100));  // the board's own start is time 0
  // The file gets a line before the board opens it, which shows that the journal appends and does
  // not truncate.
  const std::string path = sandbox.work().toStdString() + "/traffic.log";
  { std::ofstream(path) << "earlier line\n"; }
  useBench("sim:?reg29=0x45&fail=getreg:30&journal=" + path);

  DpcHandle handle = 0;
  ASSERT_TRUE(DpcOpenData(&handle, "Bench", nullptr, nullptr));
  // File times are milliseconds with three decimals, so 12004 microseconds become 12.004. The next
  // step adds 19986, which makes 31990 and so 31.990.
  clock.advance(std::chrono::microseconds(12004));
  ASSERT_TRUE(DpcPutReg(handle, 30, 0x40, nullptr, nullptr));
  // On disk at once, while the channel is still open.
  EXPECT_EQ(fileLines(path), (std::vector<std::string>{"earlier line", "12.004 put 30 0x40"}));
  clock.advance(std::chrono::microseconds(19986));
  std::uint8_t value = 0;
  ASSERT_TRUE(DpcGetReg(handle, 29, &value, nullptr, nullptr));
  EXPECT_FALSE(DpcGetReg(handle, 30, &value, nullptr, nullptr)) << "never reaches the board";
  DpcCloseData(handle, nullptr);

  // A second table read appends to the same file, and the board keeps its time 0.
  useBench("sim:?journal=" + path);
  // 31.990 plus 1000 ms gives the 1031.990 expected below; a board made anew would count from a
  // later start and show a smaller time.
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(DpcOpenData(&handle, "Bench", nullptr, nullptr));
  ASSERT_TRUE(DpcPutReg(handle, 0, 0xff, nullptr, nullptr));
  DpcCloseData(handle, nullptr);
  EXPECT_EQ(fileLines(path),
            (std::vector<std::string>{"earlier line", "12.004 put 30 0x40", "31.990 get 29 0x45",
                                      "1031.990 put 0 0xff"}));
}

TEST_F(SimBoardTest, AJournalThatCannotBeOpenedMakesTheUriUnusable) {
  const std::string dir = sandbox.work().toStdString();
  const std::string fifo = dir + "/fifo";
  // A plain open of a FIFO for writing waits until a reader comes, so a journal opened that way
  // would hang the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string readFifo = dir + "/fifo-with-reader";
  ASSERT_EQ(::mkfifo(readFifo.c_str(), 0600), 0);
  // O_NONBLOCK lets the read end open at once without a writer. While it is held, opening the FIFO
  // for writing would succeed, so the refusal has to come from the kind of file and not from a
  // failed open. The same goes for /dev/null.
  const int reader = ::open(readFifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Case {
    const char* what;
    std::string uri;
  };
  // In the last case both paths lie in an existing folder, so the repeated key alone is at fault.
  const Case cases[] = {
      {"missing folder", "sim:?journal=" + dir + "/no/such/dir/log"},
      {"a directory", "sim:?journal=" + dir},
      {"a FIFO without reader (must not block)", "sim:?journal=" + fifo},
      {"a FIFO with a reader", "sim:?journal=" + readFifo},
      {"a device", "sim:?journal=/dev/null"},
      {"empty path", "sim:?journal="},
      {"given twice", "sim:?journal=" + dir + "/a&journal=" + dir + "/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Asked directly for the reason text, which has to come along with the null backend; the Dpc
    // calls below show just ercBadUri.
    const auto made = tarnwick::dpc::makeBackend("Bench", c.uri);
    EXPECT_EQ(made.backend, nullptr);
    EXPECT_FALSE(made.problem.empty());
    useBench(c.uri);
    DpcHandle handle = 0;
    DpcErc erc = 0;
    EXPECT_FALSE(DpcOpenData(&handle, "Bench", &erc, nullptr));
    EXPECT_EQ(erc, ercBadUri);
  }
  ::close(reader);
  EXPECT_NE(tarnwick::dpc::makeBackend("Bench", "sim:?journal=" + dir + "/missing-dir/x")
                .problem.find("no folder " + dir + "/missing-dir"),
            std::string::npos);
  EXPECT_NE(tarnwick::dpc::makeBackend("Bench", "sim:?journal=" + fifo).problem.find(fifo),
            std::string::npos)
      << "the reason names the file";
}

// --- faults, through the panel's own access sequences ---------------------------------

enum class Step { None, Open, Wait, Transfer };

// How one panel access ended. closed starts true because a failed open leaves no channel to close;
// the helpers overwrite it once they hold a handle.
struct Outcome {
  Step failedAt = Step::None;
  DpcErc erc = ercNoError;
  bool closed = true;
};

// The panel's read: open without trid, get, first error, close.
Outcome panelRead(std::uint8_t address, std::uint8_t& value) {
  DpcHandle handle = 0;
  DpcErc erc = 0;
  if (!DpcOpenData(&handle, "Bench", &erc, nullptr)) return {Step::Open, erc};
  Outcome out;
  if (!DpcGetReg(handle, address, &value, &erc, nullptr)) {
    out = {Step::Transfer, erc};
  } else {
    DpcGetFirstError(handle);
  }
  // Reached after a failed get too, so a channel that met a fault is still closed, and closed
  // tells whether that worked.
  out.closed = DpcCloseData(handle, nullptr) != 0;
  return out;
}

// The panel's write: open with trid, wait, put, first error, close.
Outcome panelWrite(std::uint8_t address, std::uint8_t value) {
  DpcHandle handle = 0;
  DpcErc erc = 0;
  DpcTrid trid = 0;
  if (!DpcOpenData(&handle, "Bench", &erc, &trid)) return {Step::Open, erc};
  Outcome out;
  // Each step runs only if the one before it succeeded, so failedAt names the first failure.
  if (!DpcWaitForTransaction(handle, trid, &erc)) {
    out = {Step::Wait, erc};
  } else if (!DpcPutReg(handle, address, value, &erc, nullptr)) {
    out = {Step::Transfer, erc};
  } else {
    DpcGetFirstError(handle);
  }
  out.closed = DpcCloseData(handle, nullptr) != 0;
  return out;
}

TEST_F(SimBoardTest, InjectedFaultsEndTheAccessWithNothingReachingTheBoard) {
  struct Case {
    const char* uri;
    bool write;
    std::uint8_t address;
    Step failsAt;  // None: the access goes through
  };
  // Ends in & so that a fault can be appended: the first case becomes
  // sim:?reg29=0x45&reg30=0xC0&fail=open.
  const char* presets = "reg29=0x45&reg30=0xC0&";
  const Case cases[] = {
      {"fail=open", false, 30, Step::Open},
      {"fail=open", true, 0, Step::Open},
      {"fail=wait", true, 0, Step::Wait},
      {"fail=wait", false, 30, Step::None},  // the read path never waits
      {"fail=getreg", false, 30, Step::Transfer},
      {"fail=getreg", true, 30, Step::None},
      {"fail=putreg", true, 0, Step::Transfer},
      {"fail=putreg", false, 29, Step::None},
      {"fail=getreg:29", false, 29, Step::Transfer},
      {"fail=getreg:29", false, 30, Step::None},
      {"fail=putreg:30", true, 30, Step::Transfer},
      {"fail=putreg:30", true, 29, Step::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + (c.write ? " write " : " read ") + std::to_string(c.address));
    // Presets apply only to a new board. Without the reset, the 0x77 that the fail=getreg write
    // case puts in register 30 would still be there when a later case reads 30 and expects 0xC0,
    // and old journal entries would remain.
    tarnwick::dpc::sim::resetBoards();
    useBench(std::string("sim:?") + presets + c.uri);
    // Differs from 0x45, 0xC0 and 0, the values a read could deliver here, so a store into the
    // caller's byte shows.
    constexpr std::uint8_t kCallersByte = 0x5A;
    std::uint8_t value = kCallersByte;
    const Outcome out = c.write ? panelWrite(c.address, 0x77) : panelRead(c.address, value);
    EXPECT_EQ(out.failedAt, c.failsAt);
    EXPECT_EQ(out.erc, c.failsAt == Step::None ? ercNoError : ercInjectedFault);
    EXPECT_TRUE(out.closed);

    // Register 0 has no preset in the uri and starts at 0.
    const std::uint8_t preset = c.address == 29 ? 0x45 : c.address == 30 ? 0xC0 : 0;
    const auto entries = journal();
    if (c.failsAt != Step::None) {
      EXPECT_TRUE(entries.empty());
      EXPECT_EQ(value, kCallersByte) << "a failed read leaves the destination untouched";
      if (const Board* board = tarnwick::dpc::sim::findBoard("Bench")) {
        EXPECT_EQ(board->staged(c.address), preset) << "a failed write is lost";
      }
      continue;
    }
    // No manual clock is installed, so the time is taken from the entry itself and the comparison
    // is about the other fields. With no entry the zero time avoids reading entries[0], and the
    // comparison then fails on size.
    const JournalEntry expected{entries.empty() ? std::chrono::nanoseconds(0) : entries[0].time,
                                c.write ? Access::Write : Access::Read, c.address,
                                static_cast<std::uint8_t>(c.write ? 0x77 : preset)};
    EXPECT_EQ(entries, std::vector<JournalEntry>{expected});
    if (!c.write) {
      EXPECT_EQ(value, preset);
    }
  }
}

TEST_F(SimBoardTest, FaultsFollowTheUriOfTheLastTableRead) {
  useBench("sim:?fail=putreg");
  EXPECT_EQ(panelWrite(29, 0x08).failedAt, Step::Transfer);
  // No reset in between: the board stays and the new uri alone lifts the fault. The read at the
  // end returns the 0x08 of the second write, as the first was refused at the transfer.
  useBench("sim:");
  EXPECT_EQ(panelWrite(29, 0x08).failedAt, Step::None);
  std::uint8_t value = 0;
  EXPECT_EQ(panelRead(29, value).failedAt, Step::None);
  EXPECT_EQ(value, 0x08);
}

}  // namespace
