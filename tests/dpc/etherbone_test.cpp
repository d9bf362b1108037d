// Etherbone as a LiteX Ethernet core answers it in UDP datagrams, byte for byte: the
// probe, what a datagram is, and the matcher that pairs a read with its reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dpc/etherbone.h"
#include "support/support.h"

namespace {

namespace eb = tarnwick::dpc::etherbone;
using Bytes = std::vector<std::uint8_t>;
using Kind = eb::Datagram::Kind;

using tarnwick::testing::hex;

template <typename Container>
Bytes bytes(const Container& c) {
  return Bytes(c.begin(), c.end());
}

TEST(EtherboneDatagramTest, TheProbeAndItsReply) {
  const Bytes probe = bytes(eb::probePacket());
  EXPECT_EQ(probe, hex("4e6f1144 00000000 00000000"));
  EXPECT_EQ(eb::classifyDatagram(probe).kind, Kind::Probe);
  const Bytes reply = eb::probeReplyPacket(probe);
  EXPECT_EQ(reply, hex("4e6f1244 00000000 00000000"));
  EXPECT_EQ(eb::classifyDatagram(reply).kind, Kind::ProbeReply);
  // A core that answers with the header alone is still a board.
  EXPECT_EQ(eb::classifyDatagram(hex("4e6f1244 00000000")).kind, Kind::ProbeReply);
}

TEST(EtherboneDatagramTest, EveryDatagramIsOneThingOrAStrayWithAReason) {
  const std::string reply = "4e6f1044 00000000 000f0100 00000010 0000002a";
  struct Case {
    const char* what;
    std::string bytes;
    Kind kind;
  };
  const Case cases[] = {
      {"a read reply", reply, Kind::ReadReply},
      {"a read request", "4e6f1044 00000000 000f0001 00000010 00000004", Kind::Request},
      {"empty", "", Kind::Stray},
      {"half a header", "4e6f1044", Kind::Stray},
      {"bad magic", "4e6e1044 00000000 000f0100 00000010 0000002a", Kind::Stray},
      {"version 2", "4e6f2044 00000000 000f0100 00000010 0000002a", Kind::Stray},
      {"64-bit bus", "4e6f1088 00000000 000f0100 00000010 0000002a", Kind::Stray},
      {"the no-reads flag", "4e6f1444 00000000 000f0100 00000010 0000002a", Kind::Stray},
      {"header without a record", "4e6f1044 00000000", Kind::Stray},
      {"truncated record", reply.substr(0, 30), Kind::Stray},
      {"a byte after the record", reply + "00", Kind::Stray},
      {"a reply of two words", "4e6f1044 00000000 000f0200 00000010 0000002a 0000002b",
       Kind::ReadReply},
      {"record flags", "4e6f1044 00000000 010f0100 00000010 0000002a", Kind::Stray},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = eb::classifyDatagram(hex(c.bytes));
    EXPECT_EQ(d.kind, c.kind) << d.problem;
    if (c.kind == Kind::Stray) {
      EXPECT_FALSE(d.problem.empty());
    }
    if (c.kind == Kind::ReadReply) {
      EXPECT_EQ(d.returnAddress, 0x10u);
      EXPECT_EQ(d.value, 0x2au);
    }
  }
}

// Each try has its own return address; a reply is taken only for a try of the read in
// progress, so duplicates and late replies never answer a later read.
TEST(EtherboneDatagramTest, TheMatcherTakesOnlyRepliesToTheReadInProgress) {
  eb::ReadMatcher matcher;
  auto replyTo = [](std::uint32_t returnAddress, std::uint32_t value) {
    return bytes(eb::readReplyPacket(value, returnAddress));
  };
  std::uint32_t value = 0;
  std::string why;

  matcher.startRead();
  const std::uint32_t first = matcher.nextTry();
  const std::uint32_t retry = matcher.nextTry();
  EXPECT_NE(first, retry);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(first % 4, 0u) << "a word address";
  // The reply to the first try, arriving while the retry waits, answers the same read.
  ASSERT_TRUE(matcher.offer(replyTo(first, 0x11), value));
  EXPECT_EQ(value, 0x11u);

  matcher.startRead();
  const std::uint32_t next = matcher.nextTry();
  EXPECT_NE(next, first);
  EXPECT_NE(next, retry);
  value = 0;
  EXPECT_FALSE(matcher.offer(replyTo(first, 0x11), value, &why)) << "a duplicate";
  EXPECT_FALSE(matcher.offer(replyTo(retry, 0x11), value, &why)) << "a late reply to a retry";
  EXPECT_EQ(why, "a reply to an earlier read");
  EXPECT_FALSE(matcher.offer(replyTo(0, 0x11), value)) << "a reply to an unnumbered read";
  EXPECT_FALSE(matcher.offer(bytes(eb::probeReplyPacket(eb::probePacket())), value, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(value, 0u);
  ASSERT_TRUE(matcher.offer(replyTo(next, 0x22), value));
  EXPECT_EQ(value, 0x22u);
}

}  // namespace

namespace {

// A record of several reads, its reply, and the matcher taking only a reply with as
// many words as the read asked for.
TEST(EtherboneDatagramTest, ARecordOfSeveralReadsAndItsReply) {
  const std::uint32_t addresses[] = {0x40, 0x44, 0xC0};
  EXPECT_EQ(eb::readsPacket(addresses, 0x8),
            hex("4e6f1044 00000000 000f0003 00000008 00000040 00000044 000000c0"));
  const std::uint32_t words[] = {1, 2, 3};
  const Bytes reply = eb::replyPacket(0x8, words);
  const auto d = eb::classifyDatagram(reply);
  ASSERT_EQ(d.kind, Kind::ReadReply);
  EXPECT_EQ(d.values, (std::vector<std::uint32_t>{1, 2, 3}));

  const auto whole = eb::scanReadsReply(reply, false, 3, 0x8);
  ASSERT_EQ(whole.status, eb::ReplyScan::Status::Complete) << whole.problem;
  EXPECT_EQ(whole.values, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(eb::scanReadsReply(Bytes(reply.begin(), reply.end() - 1), false, 3, 0x8).status,
            eb::ReplyScan::Status::NeedMore);
  const auto fewer = eb::scanReadsReply(reply, false, 2, 0x8);
  EXPECT_EQ(fewer.status, eb::ReplyScan::Status::Fault);
  EXPECT_EQ(fewer.problem, "reply counts 3/0, expected 2/0");

  eb::ReadMatcher matcher;
  matcher.startRead();
  const std::uint32_t attempt = matcher.nextTry();
  const Bytes answer = eb::replyPacket(attempt, words);
  std::vector<std::uint32_t> two(2), three(3);
  std::string why;
  EXPECT_FALSE(matcher.offer(answer, std::span(two), &why));
  EXPECT_EQ(why, "a reply of 3 words to a read of 2");
  std::uint32_t one = 0;
  EXPECT_FALSE(matcher.offer(answer, one)) << "a single read takes one word only";
  ASSERT_TRUE(matcher.offer(answer, std::span(three)));
  EXPECT_EQ(three, (std::vector<std::uint32_t>{1, 2, 3}));
}

}  // namespace
