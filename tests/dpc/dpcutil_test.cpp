// The ten operations, through the real table path: the sandbox writes the table and
// DpcInit reads it.
#include <gtest/gtest.h>

#include <QDir>
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/dpc/dpcutil.h"
#include "platform/dpc/library.h"
#include "platform/dpc/simboard.h"
#include "support/clock.h"
#include "support/support.h"

namespace {

// Each test starts from the same known state. SetUp clears the sim boards, writes a three-device
// table and loads it with DpcInit, and open() and journalSize() then let a test drive a channel
// and count what reached Bench's board. gtest builds a new fixture object per test, so the sandbox
// is new each time, while the boards are found by name outside it and have to be reset. A test
// that rewrites the table must call DpcInit again before the new content counts.
class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this, journal entries and register values from an earlier test would still be on
    // Bench's board, and the exact journal counts below would be off.
    tarnwick::dpc::sim::resetBoards();
    // The order of the sections gives the device indexes: Bench is 0, Flaky is 1, Sixteen_chars_ok
    // is 2. The last name is exactly 16 characters, so with its NUL it fills the 17 bytes of a
    // name buffer. Flaky fails reads of register 29 only.
    sandbox.writeTable(
        "default=Bench\n\n[Bench]\nuri=sim:?reg29=0x45\n[Flaky]\nuri=sim:?fail=getreg:29\n"
        "[Sixteen_chars_ok]\nuri=sim:\n");
    ASSERT_TRUE(DpcInit(nullptr));
  }

  // With a null trid the channel is ready on return; with one, the caller has to wait for it
  // before any transfer. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value, so a failed open is reported and the test goes on with whatever the handle
  // holds, 0 if it was not written.
  DpcHandle open(const char* name = "Bench", DpcTrid* trid = nullptr) {
    DpcHandle handle = 0;
    DpcErc erc = -1;
    EXPECT_TRUE(DpcOpenData(&handle, name, &erc, trid)) << "erc " << erc;
    EXPECT_EQ(erc, ercNoError);
    return handle;
  }
  // Counts Bench only, and gives 0 both when that board does not exist yet and when nothing has
  // accessed it. Traffic to Flaky never shows here.
  std::size_t journalSize() const {
    const auto* board = tarnwick::dpc::sim::findBoard("Bench");
    return board ? board->journal().size() : 0;
  }

  tarnwick::testing::Sandbox sandbox;
};

// The panel's read: open, transfer, close; false at the first failed step.
bool readRegister(const char* name, std::uint8_t address) {
  DpcHandle handle = 0;
  if (!DpcOpenData(&handle, name, nullptr, nullptr)) return false;
  std::uint8_t value = 0;
  // The outcome is kept before the close, so that a failed read still gives its channel back to
  // the pool and the close does not change the answer.
  const bool ok = DpcGetReg(handle, address, &value, nullptr, nullptr) != 0;
  DpcCloseData(handle, nullptr);
  return ok;
}

// Walks one device through failure, reset and recovery on a hand-driven clock: failures at 5 s and
// 7 s, a success at 8 s. The record is kept per device name and outlives both the channels and a
// DpcInit.
TEST_F(OperationsTest, EachDeviceKeepsItsLastFailureItsTimeAndTheFailuresSinceASuccess) {
  using namespace std::chrono_literals;
  using tarnwick::dpc::linkStatus;
  // Declared before the ScopedClock that takes it, so it is destroyed after it.
  tarnwick::ManualClock clock;
  tarnwick::ScopedClock installed(clock);
  sandbox.writeTable(
      "[Bench]\nuri=sim:\n[Flaky]\nuri=sim:?fail=getreg:29\n[Broken]\nuri=sim:?reg30=x\n");
  ASSERT_TRUE(DpcInit(nullptr));
  EXPECT_FALSE(linkStatus("Nobody").has_value()) << "only devices of the table";
  const auto fresh = linkStatus("Flaky");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->failures, 0u);
  // Both times are empty until something happens, which tells a device never used from one whose
  // last access succeeded: both have 0 failures.
  EXPECT_FALSE(fresh->lastFailureAt || fresh->lastSuccessAt);

  clock.advance(5s);
  EXPECT_FALSE(readRegister("Flaky", 29));
  clock.advance(2s);
  EXPECT_FALSE(readRegister("Flaky", 29));
  auto link = linkStatus("Flaky");
  EXPECT_EQ(link->failures, 2u);
  EXPECT_EQ(link->lastError, ercInjectedFault);
  EXPECT_EQ(link->lastFailure, "a fault its uri asks for (fail=getreg at register 29)");
  EXPECT_EQ(link->lastFailureAt, 7s);

  // A Reset is no success: the count goes on.
  ASSERT_TRUE(DpcInit(nullptr));
  EXPECT_EQ(linkStatus("Flaky")->failures, 2u);
  clock.advance(1s);
  // Flaky's fault is tied to register 29, so register 30 goes through and supplies the success
  // that sets the count back to 0.
  EXPECT_TRUE(readRegister("Flaky", 30));
  link = linkStatus("Flaky");
  EXPECT_EQ(link->failures, 0u);
  EXPECT_EQ(link->lastSuccessAt, 8s);
  EXPECT_EQ(link->lastFailureAt, 7s) << "the last failure stays known";

  // DpcInit accepted the table although this uri has a bad value, so one unusable entry does not
  // keep the other devices from loading. The reason shows up in the device's own record.
  EXPECT_FALSE(readRegister("Broken", 30));
  EXPECT_EQ(linkStatus("Broken")->lastFailure,
            "the uri cannot be used: bad value for reg30: \"x\" (0..255, decimal or 0x hex)");
  EXPECT_EQ(linkStatus("Bench")->failures, 0u) << "each device has its own record";
}

TEST_F(OperationsTest, DpcInitRereadsTheTableEvenWhenItsSizeIsUnchanged) {
  // QSettings caches a file by size and mtime; equal sizes in one millisecond must
  // still be read afresh.
  for (int round = 0; round < 20; ++round) {
    const std::string pick = round % 2 ? "BBBB" : "AAAA";
    // Both names have four characters, so every round writes the same number of bytes and only the
    // content differs. AAAA is index 0 and BBBB index 1, which is round % 2: round 3 names BBBB
    // and expects 1, where a cached copy of round 2 would give 0.
    sandbox.writeTable("default=" + pick + "\n[AAAA]\nuri=sim:\n[BBBB]\nuri=sim:\n");
    ASSERT_TRUE(DpcInit(nullptr));
    ASSERT_EQ(DvmgGetDefaultDev(nullptr), round % 2) << "round " << round;
  }
}

TEST_F(OperationsTest, TheTableIsReadByDpcInitNotByEachAccess) {
  sandbox.writeTable("[Elsewhere]\nuri=sim:\n");
  // The file no longer lists Bench, but the table loaded in SetUp still does, so this open has to
  // succeed.
  DpcHandle handle = open("Bench");
  EXPECT_TRUE(DpcCloseData(handle, nullptr));

  ASSERT_TRUE(DpcInit(nullptr));
  DpcErc erc = 0;
  EXPECT_FALSE(DpcOpenData(&handle, "Bench", &erc, nullptr));
  EXPECT_EQ(erc, ercNoSuchDevice);
  DpcCloseData(open("Elsewhere"), nullptr);
}

TEST_F(OperationsTest, AFailedInitKeepsTheLastTableUntilAReadSucceeds) {
  // A directory at the table's path makes the read itself fail, which is a different case from a
  // table that lacks a device. The file has to go first, since mkpath cannot create a directory
  // where a file stands.
  QFile::remove(sandbox.tableFile());
  ASSERT_TRUE(QDir().mkpath(sandbox.tableFile()));
  DpcErc erc = 0;
  EXPECT_FALSE(DpcInit(&erc));
  EXPECT_EQ(erc, ercTableUnreadable);

  EXPECT_EQ(DvmgGetDefaultDev(&erc), 0);
  char name[kDpcNameCapacity] = {};
  EXPECT_TRUE(DvmgGetDevName(0, name, &erc));
  EXPECT_STREQ(name, "Bench");
  DpcCloseData(open("Bench"), nullptr);

  // The directory must be gone before a table can be written at that path again.
  ASSERT_TRUE(QDir().rmdir(sandbox.tableFile()));
  sandbox.useSim("Other");
  EXPECT_TRUE(DpcInit(&erc));
  EXPECT_EQ(erc, ercNoError);
  ASSERT_TRUE(DvmgGetDevName(DvmgGetDefaultDev(nullptr), name, nullptr));
  EXPECT_STREQ(name, "Other");
}

TEST_F(OperationsTest, DvmgGetDevNameWritesTheNameAndNulWithinSeventeenBytes) {
  // Both members are char arrays, so the canary follows the name with no padding, and an
  // eighteenth byte written would change its first character.
  struct {
    char name[kDpcNameCapacity];
    char canary[8];
  } buffer;
  std::memset(&buffer, '#', sizeof buffer);
  DpcErc erc = -1;
  ASSERT_TRUE(DvmgGetDevName(2, buffer.name, &erc));
  EXPECT_EQ(erc, ercNoError);
  EXPECT_EQ(std::string(buffer.name), "Sixteen_chars_ok");
  EXPECT_EQ(std::string(buffer.canary, sizeof buffer.canary), "########");

  // The buffer still holds the longer name, so this also checks that the NUL is written: without
  // it the text would read "Benchen_chars_ok".
  ASSERT_TRUE(DvmgGetDevName(0, buffer.name, nullptr));
  EXPECT_STREQ(buffer.name, "Bench");
}

TEST_F(OperationsTest, DvmgGetDevNameRefusesABadIndexAndLeavesTheBufferAlone) {
  // The table has three devices, so 3 is the first index past the end and -1 the first before it;
  // the extremes would expose arithmetic that overflows before the range check.
  for (std::int32_t index : {-1, 3, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(index);
    char name[kDpcNameCapacity] = "untouched";
    DpcErc erc = 0;
    EXPECT_FALSE(DvmgGetDevName(index, name, &erc));
    EXPECT_EQ(erc, ercNoSuchDevice);
    EXPECT_STREQ(name, "untouched");
  }
  DpcErc erc = 0;
  // Index 0 is valid, so only the null buffer can be the reason for this refusal.
  EXPECT_FALSE(DvmgGetDevName(0, nullptr, &erc));
  EXPECT_EQ(erc, ercNullArgument);
}

TEST_F(OperationsTest, DpcOpenDataRefusesBadArgumentsAndLeavesTheOutputsAlone) {
  // Seventeen characters and no NUL: must not be read past its end.
  char unterminated[kDpcNameCapacity];
  std::memset(unterminated, 'B', sizeof unterminated);
  struct Case {
    const char* what;
    bool nullHandle;
    const char* name;
    DpcErc erc;
  };
  const Case cases[] = {
      {"null handle", true, "Bench", ercNullArgument},
      {"null name", false, nullptr, ercNullArgument},
      {"empty name", false, "", ercNoSuchDevice},
      {"unknown name", false, "Nope", ercNoSuchDevice},
      {"names are case-sensitive", false, "bench", ercNoSuchDevice},
      {"no trimming", false, "Bench ", ercNoSuchDevice},
      {"unterminated", false, unterminated, ercNoSuchDevice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Opening with and without a trid are both tried, because a refusal must write neither the
    // handle nor the trid. The odd starting values make any write visible.
    for (bool withTrid : {false, true}) {
      DpcHandle handle = 12345;
      DpcTrid trid = 777;
      DpcErc erc = 0;
      EXPECT_FALSE(
          DpcOpenData(c.nullHandle ? nullptr : &handle, c.name, &erc, withTrid ? &trid : nullptr));
      EXPECT_EQ(erc, c.erc);
      EXPECT_EQ(handle, 12345u);
      EXPECT_EQ(trid, 777);
    }
  }
  EXPECT_EQ(journalSize(), 0u);
}

TEST_F(OperationsTest, AChannelOpenedWithoutTridIsReadyAtOnce) {
  const DpcHandle handle = open();
  std::uint8_t value = 0;
  DpcErc erc = -1;
  EXPECT_TRUE(DpcGetReg(handle, 29, &value, &erc, nullptr));
  EXPECT_EQ(erc, ercNoError);
  EXPECT_EQ(value, 0x45);
  EXPECT_TRUE(DpcPutReg(handle, 29, 0x46, &erc, nullptr));
  EXPECT_EQ(erc, ercNoError);
  EXPECT_EQ(DpcGetFirstError(handle), ercNoError);
  EXPECT_TRUE(DpcCloseData(handle, &erc));
}

TEST_F(OperationsTest, AChannelOpenedWithTridIsReadyOnlyOnceTheTransactionIsWaitedFor) {
  DpcTrid trid = 0;
  const DpcHandle handle = open("Bench", &trid);
  std::uint8_t value = 0x5A;
  DpcErc erc = 0;
  // The open's own transaction is still pending, so both transfers are refused before the board
  // sees them, and the read leaves its destination at 0x5A.
  EXPECT_FALSE(DpcPutReg(handle, 0, 1, &erc, nullptr));
  EXPECT_EQ(erc, ercChannelNotReady);
  EXPECT_FALSE(DpcGetReg(handle, 29, &value, &erc, nullptr));
  EXPECT_EQ(erc, ercChannelNotReady);
  EXPECT_EQ(value, 0x5A);
  EXPECT_EQ(journalSize(), 0u);

  // A wrong trid is refused without using up the pending one, as the next wait with the right trid
  // shows.
  EXPECT_FALSE(DpcWaitForTransaction(handle, static_cast<DpcTrid>(trid + 1), &erc));
  EXPECT_EQ(erc, ercBadTransaction);
  EXPECT_TRUE(DpcWaitForTransaction(handle, trid, &erc));
  EXPECT_EQ(erc, ercNoError);
  EXPECT_FALSE(DpcWaitForTransaction(handle, trid, &erc)) << "a transaction is consumed";
  EXPECT_EQ(erc, ercBadTransaction);

  EXPECT_TRUE(DpcPutReg(handle, 0, 1, &erc, nullptr));
  EXPECT_EQ(journalSize(), 1u);
  DpcCloseData(handle, nullptr);
}

TEST_F(OperationsTest, ATransferWithTridMustBeWaitedForBeforeTheNext) {
  const DpcHandle handle = open();
  DpcTrid first = 0, second = 0;
  std::uint8_t value = 0;
  ASSERT_TRUE(DpcGetReg(handle, 29, &value, nullptr, &first));
  // The value is in place before the wait; until that wait the channel just refuses the next
  // transfer.
  EXPECT_EQ(value, 0x45);
  EXPECT_NE(first, 0);
  EXPECT_FALSE(DpcPutReg(handle, 29, 1, nullptr, nullptr));
  ASSERT_TRUE(DpcWaitForTransaction(handle, first, nullptr));
  ASSERT_TRUE(DpcPutReg(handle, 29, 1, nullptr, &second));
  EXPECT_NE(second, first);
  EXPECT_TRUE(DpcWaitForTransaction(handle, second, nullptr));
  DpcCloseData(handle, nullptr);
}

TEST_F(OperationsTest, TransfersRefuseANullDestination) {
  const DpcHandle handle = open();
  DpcErc erc = 0;
  EXPECT_FALSE(DpcGetReg(handle, 29, nullptr, &erc, nullptr));
  EXPECT_EQ(erc, ercNullArgument);
  EXPECT_EQ(journalSize(), 0u);
  DpcCloseData(handle, nullptr);
}

TEST_F(OperationsTest, AClosedHandleIsRefusedEvenWhenItsSlotIsReused) {
  DpcTrid trid = 0;
  // Opened with a trid and closed without waiting, so a transaction was still pending. Its trid is
  // used below to show that a wait on the old handle fails on the handle, whatever the trid.
  const DpcHandle stale = open("Bench", &trid);
  ASSERT_TRUE(DpcCloseData(stale, nullptr));
  const DpcHandle fresh = open();
  ASSERT_NE(fresh, stale);

  // Besides the closed handle, this tries zero, all bits set and a near miss of the live handle.
  // Each operation must refuse them all, and DpcGetFirstError gives ercBadHandle as its result,
  // since there is no channel to ask.
  for (DpcHandle bad : {stale, DpcHandle{0}, ~DpcHandle{0}, fresh + 1}) {
    SCOPED_TRACE(bad);
    std::uint8_t value = 0x5A;
    DpcErc erc = 0;
    EXPECT_FALSE(DpcWaitForTransaction(bad, trid, &erc));
    EXPECT_EQ(erc, ercBadHandle);
    EXPECT_FALSE(DpcGetReg(bad, 29, &value, &erc, nullptr));
    EXPECT_EQ(erc, ercBadHandle);
    EXPECT_EQ(value, 0x5A);
    EXPECT_FALSE(DpcPutReg(bad, 29, 0, &erc, nullptr));
    EXPECT_EQ(erc, ercBadHandle);
    EXPECT_EQ(DpcGetFirstError(bad), ercBadHandle);
    EXPECT_FALSE(DpcCloseData(bad, &erc));
    EXPECT_EQ(erc, ercBadHandle);
  }
  EXPECT_EQ(journalSize(), 0u);
  // The refusals did not disturb the channel that holds the slot now.
  std::uint8_t value = 0;
  EXPECT_TRUE(DpcGetReg(fresh, 29, &value, nullptr, nullptr));
  EXPECT_EQ(DpcGetFirstError(fresh), ercNoError);
  EXPECT_TRUE(DpcCloseData(fresh, nullptr));
}

TEST_F(OperationsTest, ThePoolHoldsAFixedNumberOfChannels) {
  std::vector<DpcHandle> handles;
  for (int i = 0; i < kDpcMaxChannels; ++i) handles.push_back(open());
  EXPECT_EQ(std::set<DpcHandle>(handles.begin(), handles.end()).size(), handles.size());

  DpcHandle extra = 0;
  DpcErc erc = 0;
  EXPECT_FALSE(DpcOpenData(&extra, "Bench", &erc, nullptr));
  EXPECT_EQ(erc, ercNoChannel);

  ASSERT_TRUE(DpcCloseData(handles[10], nullptr));
  // One close makes room for one open. The new handle replaces the closed one in the list so that
  // the loop below closes only live handles; the index needs a pool of more than 10 channels.
  handles[10] = open();
  for (DpcHandle handle : handles) EXPECT_TRUE(DpcCloseData(handle, nullptr));
}

TEST_F(OperationsTest, DpcGetFirstErrorKeepsTheFirstFailureOfTheChannel) {
  const DpcHandle handle = open("Flaky");
  EXPECT_EQ(DpcGetFirstError(handle), ercNoError);
  std::uint8_t value = 0;
  EXPECT_TRUE(DpcGetReg(handle, 30, &value, nullptr, nullptr));
  EXPECT_EQ(DpcGetFirstError(handle), ercNoError);

  DpcErc erc = 0;
  EXPECT_FALSE(DpcGetReg(handle, 29, &value, &erc, nullptr));
  EXPECT_EQ(erc, ercInjectedFault);
  // No transaction is pending, so this gives a second failure with a different code, which is what
  // tells keeping the first error from keeping the latest.
  EXPECT_FALSE(DpcWaitForTransaction(handle, 1, &erc));
  EXPECT_EQ(erc, ercBadTransaction);
  EXPECT_EQ(DpcGetFirstError(handle), ercInjectedFault);
  EXPECT_TRUE(DpcGetReg(handle, 30, &value, nullptr, nullptr)) << "the channel stays usable";
  DpcCloseData(handle, nullptr);

  const DpcHandle next = open("Flaky");
  EXPECT_EQ(DpcGetFirstError(next), ercNoError) << "a new channel starts clean";
  DpcCloseData(next, nullptr);
}

TEST_F(OperationsTest, ChannelsToOneNameShareItsBoard) {
  const DpcHandle writer = open();
  const DpcHandle reader = open();
  // Bench's uri sets no register 30, so 0x81 can reach the reader only through the board both
  // channels share.
  ASSERT_TRUE(DpcPutReg(writer, 30, 0x81, nullptr, nullptr));
  std::uint8_t value = 0;
  ASSERT_TRUE(DpcGetReg(reader, 30, &value, nullptr, nullptr));
  EXPECT_EQ(value, 0x81);
  DpcCloseData(writer, nullptr);
  DpcCloseData(reader, nullptr);
}

}  // namespace

namespace {

// The batch read on a sim: board: one journaled read per register, the values only
// when every read went through, and a count or order it does not take refused before
// anything reaches the board.
TEST_F(OperationsTest, ABatchReadReadsEachRegisterOrFailsWithTheValuesUntouched) {
  // Register 3 is left out of the uri and reads 0x00. Flaky fails at register 2, the second
  // address of the batch, so register 0 has already been read when the batch fails.
  sandbox.writeTable(
      "default=Bench\n\n[Bench]\nuri=sim:?reg0=0x11&reg2=0x22&reg48=0x48\n"
      "[Flaky]\nuri=sim:?fail=getreg:2\n");
  ASSERT_TRUE(DpcInit(nullptr));
  const std::uint8_t addresses[] = {0, 2, 3, 48};
  {
    const DpcHandle handle = open();
    std::uint8_t values[4] = {};
    DpcErc erc = -1;
    DpcTrid trid = 0;
    ASSERT_TRUE(DpcGetRegs(handle, addresses, 4, values, &erc, &trid)) << "erc " << erc;
    EXPECT_EQ(erc, ercNoError);
    EXPECT_EQ(std::vector<std::uint8_t>(values, values + 4),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x00, 0x48}));
    EXPECT_TRUE(DpcWaitForTransaction(handle, trid, nullptr)) << "a trid as DpcGetReg gives";
    DpcCloseData(handle, nullptr);
    // Journal entries are reduced to kind and address, so the comparison checks that there was one
    // read per address, in the order given, and nothing else.
    std::vector<std::pair<tarnwick::dpc::sim::Access, int>> seen;
    for (const auto& entry : tarnwick::dpc::sim::findBoard("Bench")->journal())
      seen.emplace_back(entry.kind, entry.address);
    using tarnwick::dpc::sim::Access;
    EXPECT_EQ(seen,
              (std::vector<std::pair<Access, int>>{
                  {Access::Read, 0}, {Access::Read, 2}, {Access::Read, 3}, {Access::Read, 48}}));
  }

  struct Refused {
    const char* what;
    std::vector<std::uint8_t> addresses;
    // Kept apart from the size of the list, so that 0 and -1 can be passed with valid pointers and
    // only the count is at fault.
    int count;
  };
  const Refused refused[] = {
      {"no registers", {0}, 0},
      {"a negative count", {0}, -1},
      {"more than there are", std::vector<std::uint8_t>(257), 257},
      {"descending", {3, 2}, 2},
      {"one twice", {5, 5}, 2},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    const DpcHandle handle = open();
    std::vector<std::uint8_t> values(r.addresses.size(), 0xEE);
    DpcErc erc = 0;
    EXPECT_FALSE(DpcGetRegs(handle, r.addresses.data(), r.count, values.data(), &erc, nullptr));
    EXPECT_EQ(erc, ercBadArgument);
    EXPECT_EQ(values, std::vector<std::uint8_t>(r.addresses.size(), 0xEE));
    DpcCloseData(handle, nullptr);
  }
  // The four entries are the reads of the successful batch above; opening and closing channels
  // adds none.
  EXPECT_EQ(journalSize(), 4u) << "nothing refused reached the board";

  // A read that fails fails the batch; nothing is written, the link keeps why.
  const DpcHandle flaky = open("Flaky");
  std::uint8_t values[4] = {9, 9, 9, 9};
  DpcErc erc = 0;
  EXPECT_FALSE(DpcGetRegs(flaky, addresses, 4, values, &erc, nullptr));
  EXPECT_EQ(erc, ercInjectedFault);
  // Register 0 was read before the fault, yet even its slot keeps the 9: the values are handed
  // over all together or not at all.
  EXPECT_EQ(std::vector<std::uint8_t>(values, values + 4), (std::vector<std::uint8_t>{9, 9, 9, 9}));
  EXPECT_EQ(DpcGetFirstError(flaky), ercInjectedFault);
  DpcCloseData(flaky, nullptr);
  // The whole batch counts as one failure of the device, not one per register asked for.
  EXPECT_EQ(tarnwick::dpc::linkStatus("Flaky")->failures, 1u);

  // A channel whose transaction is still pending is not ready for it either.
  DpcTrid trid = 0;
  const DpcHandle pending = open("Bench", &trid);
  EXPECT_FALSE(DpcGetRegs(pending, addresses, 4, values, &erc, nullptr));
  EXPECT_EQ(erc, ercChannelNotReady);
  DpcCloseData(pending, nullptr);
}

}  // namespace
