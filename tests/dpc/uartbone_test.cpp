// UARTBone, LiteX's serial bridge, byte for byte: commands and replies both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dpc/uartbone.h"
#include "support/support.h"

namespace {

namespace ub = tarnwick::dpc::uartbone;
using Bytes = std::vector<std::uint8_t>;

using tarnwick::testing::hex;

// Copies whatever has begin and end into a Bytes, so that a command can be compared with hex's
// result and fed to scanCommand.
template <typename Container>
Bytes bytes(const Container& c) {
  return Bytes(c.begin(), c.end());
}

TEST(UartboneTest, CommandsAndRepliesByteForByte) {
  const std::vector<std::uint32_t> one{0xab};
  // On the wire come the code, the count of words, then address and words, high byte first. The
  // address is a word address: 0x10 goes out as 00000010, not multiplied by four.
  EXPECT_EQ(ub::writeCommand(0x10, one), hex("01 01 00000010 000000ab"));
  EXPECT_EQ(bytes(ub::readCommand(0x12345678, 1)), hex("02 01 12345678"));
  EXPECT_EQ(ub::readReply(one), hex("000000ab"));

  // The board reads the panel's commands back as what was sent.
  const auto write = ub::scanCommand(ub::writeCommand(0x10, std::vector<std::uint32_t>{1, 2}));
  ASSERT_EQ(write.status, ub::Status::Complete) << write.problem;
  EXPECT_TRUE(write.command.write);
  EXPECT_EQ(write.command.wordAddress, 0x10u);
  EXPECT_EQ(write.command.words, (std::vector<std::uint32_t>{1, 2}));
  // One byte of code, one of count, four of address and two words of four: 1 + 1 + 4 + 8 = 14.
  EXPECT_EQ(write.consumed, 14u);
  const auto read = ub::scanCommand(bytes(ub::readCommand(0x20, 3)));
  ASSERT_EQ(read.status, ub::Status::Complete);
  EXPECT_FALSE(read.command.write);
  EXPECT_EQ(read.command.count, 3u);
  // A read ends with its address, so a count of 3 adds no bytes: 1 + 1 + 4 = 6.
  EXPECT_EQ(read.consumed, 6u);
}

TEST(UartboneTest, ParsersNeedMoreOrFaultWithAReason) {
  struct Case {
    const char* what;
    std::string bytes;
    ub::Status status;
  };
  // Input that could still grow into a command is NeedMore. A byte past a whole write stays
  // Complete, since it may begin the next command.
  const Case commands[] = {
      {"nothing", "", ub::Status::NeedMore},
      {"a write's header", "01 01 00000010", ub::Status::NeedMore},
      {"a write short of a byte", "01 01 00000010 000000", ub::Status::NeedMore},
      {"a read's header short", "02 01 000000", ub::Status::NeedMore},
      {"a write and a byte more", "01 01 00000010 000000ab 02", ub::Status::Complete},
      {"an unknown code", "03 01 00000010", ub::Status::Fault},
      {"a read of no words", "02 00 00000010", ub::Status::Fault},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.what);
    const auto scan = ub::scanCommand(hex(c.bytes));
    EXPECT_EQ(scan.status, c.status);
    if (c.status == ub::Status::Fault) {
      EXPECT_FALSE(scan.problem.empty());
    }
  }
  // Here a surplus byte is a Fault: the caller asked for one word, so exactly four bytes are due
  // and nothing may follow them.
  const Case replies[] = {
      {"nothing yet", "", ub::Status::NeedMore},
      {"three of four bytes", "000000", ub::Status::NeedMore},
      {"the word", "0000002a", ub::Status::Complete},
      {"a byte more than the word", "0000002a 00", ub::Status::Fault},
  };
  for (const auto& c : replies) {
    SCOPED_TRACE(c.what);
    const auto scan = ub::scanReadReply(hex(c.bytes), 1);
    EXPECT_EQ(scan.status, c.status);
    if (c.status == ub::Status::Complete) {
      EXPECT_EQ(scan.words, std::vector<std::uint32_t>{0x2a});
    }
    if (c.status == ub::Status::Fault) {
      EXPECT_FALSE(scan.problem.empty());
    }
  }
}

}  // namespace
