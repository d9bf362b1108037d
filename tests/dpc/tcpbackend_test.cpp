// The tcp: backend: Etherbone packets byte for byte, its uris, and the library against
// the real tarnwick-board process on loopback, healthy and in each of its fault modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "boardpeer.h"
#include "device/BoardLink.h"
#include "device/DeviceAccess.h"
#include "peers.h"
#include "platform/dpc/dpcutil.h"
#include "platform/dpc/etherbone.h"
#include "platform/dpc/library.h"
#include "platform/dpc/simboard.h"
#include "platform/dpc/tcpbackend.h"
#include "support/clock.h"
#include "support/support.h"

namespace {

namespace eb = tarnwick::dpc::etherbone;
using namespace std::chrono_literals;
using tarnwick::testing::Access;
using tarnwick::testing::accesses;
using tarnwick::testing::BoardProcess;
using tarnwick::testing::closedPort;
using tarnwick::testing::DeadHost;
using tarnwick::testing::fullPush;
using tarnwick::testing::readVia;
using tarnwick::testing::writeVia;
using Bytes = std::vector<std::uint8_t>;
using Status = eb::ReplyScan::Status;

using tarnwick::testing::hex;

template <std::size_t N>
Bytes bytes(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// --- the packets ----------------------------------------------------------------

TEST(EtherboneTest, TheThreeExchangesByteForByte) {
  EXPECT_EQ(bytes(eb::writePacket(0x4, 0xAB)), hex("4e6f1044 00000000 000f0100 00000004 000000ab"));
  EXPECT_EQ(bytes(eb::readPacket(0x4)), hex("4e6f1044 00000000 000f0001 00000000 00000004"));
  const Bytes reply = hex("4e6f1044 00000000 000f0100 00000000 000000ab");
  EXPECT_EQ(bytes(eb::readReplyPacket(0xAB)), reply);
  const auto scan = eb::scanReadReply(reply, false);
  ASSERT_EQ(scan.status, Status::Complete) << scan.problem;
  EXPECT_EQ(scan.value, 0xABu);
  EXPECT_EQ(scan.consumed, reply.size());

  // The server reads the client's packets back as the same requests.
  const auto write = eb::scanRequest(bytes(eb::writePacket(0x4, 0xAB)));
  ASSERT_EQ(write.status, eb::RequestScan::Status::Complete);
  EXPECT_EQ(write.request.writeAddress, 0x4u);
  EXPECT_EQ(write.request.writes, std::vector<std::uint32_t>{0xAB});
  EXPECT_TRUE(write.request.reads.empty());
  const auto read = eb::scanRequest(bytes(eb::readPacket(0x4)));
  ASSERT_EQ(read.status, eb::RequestScan::Status::Complete);
  EXPECT_EQ(read.request.reads, std::vector<std::uint32_t>{0x4});
  EXPECT_TRUE(read.request.writes.empty());
}

TEST(EtherboneTest, ReplyScanningInEveryPrefixAndFault) {
  const std::string reply = "4e6f1044 00000000 000f0100 00000000 0000002a";
  const std::string banner = "4c69746558 0a";  // "LiteX\n"
  struct Case {
    const char* what;
    std::string bytes;
    bool start;
    Status status;
  };
  const Case cases[] = {
      {"the reply", reply, false, Status::Complete},
      {"banner, then the reply", banner + reply, true, Status::Complete},
      {"banner later is garbage", banner + reply, false, Status::Fault},
      {"banner holding a partial magic", "4e6f 0a" + reply, true, Status::Complete},
      {"banner alone", banner, true, Status::NeedMore},
      {"banner and part of a magic", banner + "4e6f10", true, Status::NeedMore},
      {"nothing yet", "", false, Status::NeedMore},
      {"half a reply", reply.substr(0, 24), false, Status::NeedMore},
      {"bad magic", "4e6f1045 00000000 000f0100 00000000 0000002a", false, Status::Fault},
      {"nonzero header padding", "4e6f1044 00000001 000f0100 00000000 0000002a", false,
       Status::Fault},
      {"other byte enable", "4e6f1044 00000000 00030100 00000000 0000002a", false, Status::Fault},
      {"counts 0/1", "4e6f1044 00000000 000f0001 00000000 0000002a", false, Status::Fault},
      {"counts 2/0", "4e6f1044 00000000 000f0200 00000000 0000002a 0000002a", false, Status::Fault},
      {"another return address", "4e6f1044 00000000 000f0100 00000008 0000002a", false,
       Status::Fault},
      {"a byte too many", reply + "00", false, Status::Fault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto scan = eb::scanReadReply(hex(c.bytes), c.start);
    EXPECT_EQ(scan.status, c.status) << scan.problem;
    if (c.status == Status::Complete) {
      EXPECT_EQ(scan.value, 0x2Au);
      EXPECT_EQ(scan.consumed, hex(c.bytes).size());
    }
    if (c.status == Status::Fault) {
      EXPECT_FALSE(scan.problem.empty());
    }
  }

  Bytes endless(eb::kMaxBanner + 1, 'x');
  EXPECT_EQ(eb::scanReadReply(endless, true).status, Status::Fault) << "a banner has a limit";
}

// --- uris -----------------------------------------------------------------------

TEST(TcpUriTest, WellFormedUrisGiveHostPortAndBase) {
  struct Case {
    const char* uri;
    const char* host;
    std::uint16_t port;
    std::uint32_t base;
  };
  const Case cases[] = {
      {"tcp://127.0.0.1", "127.0.0.1", 1234, 0},
      {"tcp://127.0.0.1:1234", "127.0.0.1", 1234, 0},
      {"tcp://board.lab:65535?base=0x1000", "board.lab", 65535, 0x1000},
      {"tcp://[::1]:99?base=16", "::1", 99, 16},
      {"tcp://[fe80::1]", "fe80::1", 1234, 0},
      {"tcp://h?base=0xFFFFFC00", "h", 1234, 0xFFFFFC00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    tarnwick::dpc::HostUri uri;
    std::string problem;
    ASSERT_TRUE(tarnwick::dpc::parseTcpUri(c.uri, uri, &problem)) << problem;
    EXPECT_EQ(uri.host, c.host);
    EXPECT_EQ(uri.port, c.port);
    EXPECT_EQ(uri.base, c.base);
  }
}

TEST(TcpUriTest, MalformedUrisAreRefusedWithAReason) {
  const char* cases[] = {
      "tcp:",
      "tcp://",
      "tcp://:1234",
      "tcp:127.0.0.1",
      "tcp://host:",
      "tcp://host:0",
      "tcp://host:65536",
      "tcp://host:12a",
      "tcp://host:0x10",
      "tcp://host:-1",
      "tcp://ho st",
      "tcp://host/path",
      "tcp://user@host",
      "tcp://[::1",
      "tcp://[nothex]",
      "tcp://[::1]x",
      "tcp://host?base=",
      "tcp://host?base=3",
      "tcp://host?base=0x100000000",
      "tcp://host?base=0xFFFFFC04",
      "tcp://host?size=4",
      "tcp://host?base=4&base=8",
      "TCP://host",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    tarnwick::dpc::HostUri uri;
    std::string problem;
    EXPECT_FALSE(tarnwick::dpc::parseTcpUri(text, uri, &problem));
    EXPECT_FALSE(problem.empty());
  }
}

// --- against the real server ------------------------------------------------------

// An Etherbone bridge on loopback that records how many reads each record asks for and
// answers register n with 0x40 + n (base 0); it closes a connection at the record
// closeAt (0: never).
class RecordingBridge {
 public:
  explicit RecordingBridge(std::size_t closeAt = 0) : closeAt_(closeAt) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    socklen_t length = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~RecordingBridge() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  RecordingBridge(const RecordingBridge&) = delete;
  RecordingBridge& operator=(const RecordingBridge&) = delete;
  int port() const { return port_; }
  std::vector<std::size_t> records() const {
    const std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  void run() {
    int client = -1;
    Bytes rx;
    while (!stop_) {
      pollfd p{client >= 0 ? client : listener_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      if (client < 0) {
        client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        rx.clear();
        continue;
      }
      std::uint8_t chunk[4096];
      const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) {
        ::close(client);
        client = -1;
        continue;
      }
      rx.insert(rx.end(), chunk, chunk + n);
      for (;;) {
        const auto scan = eb::scanRequest(rx);
        if (scan.status != eb::RequestScan::Status::Complete) break;
        rx.erase(rx.begin(), rx.begin() + static_cast<long>(scan.consumed));
        std::size_t count = 0;
        {
          const std::lock_guard lock(mutex_);
          records_.push_back(scan.request.reads.size());
          count = records_.size();
        }
        if (count == closeAt_) {
          ::close(client);
          client = -1;
          break;
        }
        std::vector<std::uint32_t> values;
        for (const std::uint32_t address : scan.request.reads) values.push_back(0x40 + address / 4);
        const auto reply = eb::replyPacket(scan.request.returnAddress, values);
        (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    if (client >= 0) ::close(client);
  }

  std::size_t closeAt_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::size_t> records_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Registers 0 to 48 but 28: what the idle check reads back.
std::vector<std::uint8_t> readBackAddresses() {
  std::vector<std::uint8_t> out;
  for (std::uint8_t a = 0; a <= 48; ++a) {
    if (a != 28) out.push_back(a);
  }
  return out;
}

struct Batch {
  bool ok;
  DpcErc erc;
  std::vector<std::uint8_t> values;
};

// The idle check's batch: open, wait, DpcGetRegs, close.
Batch batchVia(const char* name, const std::vector<std::uint8_t>& addresses) {
  Batch out{false, 0, std::vector<std::uint8_t>(addresses.size(), 0xEE)};
  DpcHandle handle = 0;
  DpcTrid trid = 0;
  if (!DpcOpenData(&handle, name, &out.erc, &trid)) return out;
  out.ok = DpcWaitForTransaction(handle, trid, &out.erc) &&
           DpcGetRegs(handle, addresses.data(), static_cast<int>(addresses.size()),
                      out.values.data(), &out.erc, nullptr);
  DpcCloseData(handle, nullptr);
  return out;
}

class TcpTest : public ::testing::Test {
 protected:
  void SetUp() override { tarnwick::dpc::sim::resetBoards(); }

  std::string dir() const { return sandbox.work().toStdString(); }
  void useUri(const std::string& uri) {
    sandbox.useSim("Lab", uri);
    ASSERT_TRUE(DpcInit(nullptr));
  }
  static std::string local(int port, const std::string& query = "") {
    return "tcp://127.0.0.1:" + std::to_string(port) + query;
  }

  tarnwick::testing::Sandbox sandbox;
};

TEST_F(TcpTest, ReadsAndWritesReachTheBoardAtBasePlusFourN) {
  const std::string journal = dir() + "/board.journal";
  BoardProcess board(dir(), {"--base", "0x40", "--reg", "29=0x45", "--journal", journal});
  ASSERT_GT(board.port(), 0) << board.output();
  useUri(local(board.port(), "?base=0x40"));

  const Access first = readVia("Lab", 29);
  ASSERT_TRUE(first.ok) << "erc " << first.erc;
  EXPECT_EQ(first.value, 0x45);
  ASSERT_TRUE(writeVia("Lab", 30, 0xC2).ok);
  ASSERT_TRUE(writeVia("Lab", 0, 0x07).ok);
  const Access back = readVia("Lab", 30);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.value, 0xC2);
  EXPECT_EQ(accesses(journal),
            (std::vector<std::string>{"get 29 0x45", "put 30 0xc2", "put 0 0x07", "get 30 0xc2"}));
}

// Reads never count towards N, and the journal shows each lost write where it would be.
TEST_F(TcpTest, EveryNthWriteRequestIsDroppedAndJournaledAsDropped) {
  const std::string journal = dir() + "/board.journal";
  BoardProcess board(dir(), {"--drop-writes", "3", "--journal", journal});
  ASSERT_GT(board.port(), 0) << board.output();
  useUri(local(board.port()));
  EXPECT_EQ(tarnwick::testing::writeSevenAndReadBack("Lab"),
            tarnwick::testing::kEveryThirdWriteLostReads);
  EXPECT_EQ(accesses(journal), tarnwick::testing::kEveryThirdWriteLostJournal);
  EXPECT_NE(board.output().find("put 5 0x15 dropped\n"), std::string::npos) << board.output();
}

// A board without readback: the data registers read 0, the control registers and the
// addresses past the settings read what was written; the journal has what left the board.
TEST_F(TcpTest, AWriteOnlyBoardReadsBackOnlyItsControlRegisters) {
  const std::string journal = dir() + "/board.journal";
  BoardProcess board(dir(), {"--write-only", "--journal", journal});
  ASSERT_GT(board.port(), 0) << board.output();
  useUri(local(board.port()));
  const struct {
    std::uint8_t address;
    std::uint8_t reads;
  } cases[] = {{0, 0}, {28, 0}, {29, 0x5a}, {30, 0x5a}, {31, 0}, {48, 0}, {49, 0x5a}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.address});
    ASSERT_TRUE(writeVia("Lab", c.address, 0x5a).ok);
    const Access read = readVia("Lab", c.address);
    ASSERT_TRUE(read.ok) << "erc " << read.erc;
    EXPECT_EQ(read.value, c.reads);
    char line[32];
    std::snprintf(line, sizeof line, "get %u 0x%02x", unsigned{c.address}, unsigned{c.reads});
    expected.push_back("put " + std::to_string(c.address) + " 0x5a");
    expected.push_back(line);
  }
  EXPECT_EQ(accesses(journal), expected);
}

// What an operator watches: one line per parameter a latch takes, each starting with
// the time of day, and no line for the latch strobe itself.
TEST_F(TcpTest, TheBoardPrintsOneTimedLinePerLatchedParameter) {
  BoardProcess board(dir(), {});
  ASSERT_GT(board.port(), 0);
  useUri(local(board.port()));
  tarnwick::device::BoardLink link("Lab");
  link.writeField(tarnwick::control::PIDPiezoP.field, 12);
  link.writeField(tarnwick::control::InputOffset.field, -5);
  link.latch();
  link.write(29, tarnwick::regs::LockBit);
  ASSERT_TRUE(readVia("Lab", 29).ok);  // every write before it was served
  board.stop();

  // "HH:MM:SS.mmm " with every digit a digit.
  auto timed = [](const std::string& line) {
    const std::string_view shape = "00:00:00.000 ";
    if (line.size() <= shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                          : line[i] != shape[i])
        return false;
    }
    return true;
  };
  std::vector<std::string> said;
  std::istringstream out(board.output());
  for (std::string line; std::getline(out, line);) {
    ASSERT_TRUE(timed(line)) << line;
    const std::string what = line.substr(13);
    // What the board takes, without its connections and its start.
    if (what.rfind("client ", 0) != 0 && what.rfind("tarnwick-board: ", 0) != 0)
      said.push_back(what);
  }
  EXPECT_EQ(said, (std::vector<std::string>{"PIDPiezoP = 12", "InputOffset = -5", "LockBit = 1"}));
}

TEST_F(TcpTest, ABannerAtTheStartOfTheConnectionIsSkipped) {
  BoardProcess board(dir(), {"--banner", "LiteX Etherbone bridge", "--reg", "30=0x11"});
  ASSERT_GT(board.port(), 0);
  useUri(local(board.port()));
  for (int i = 0; i < 3; ++i) {
    const Access read = readVia("Lab", 30);
    ASSERT_TRUE(read.ok) << "read " << i << " erc " << read.erc;
    EXPECT_EQ(read.value, 0x11);
  }
}

TEST_F(TcpTest, EveryFaultFailsTheAccessCleanlyWithinTheDeadline) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // empty: no server at all
    std::string uri;                // instead of the server's, when set
    int goodReadsFirst;
    bool succeeds;
    // The reason the library keeps, before the peer; alternatives split by '|' (how a
    // missing name is reported depends on the machine's resolver).
    std::string reason;
  };
  const Case cases[] = {
      {"connection refused", {}, local(closedPort()), 0, false, "connection refused"},
      {"accepts, never answers", {"--stall"}, "", 0, false, "no answer within 1 s"},
      {"garbage after a good reply",
       {"--garbage", "--fault-after", "1"},
       "",
       1,
       false,
       "bad reply: "},
      // At a connection's start the bytes pass for a banner; then nothing comes.
      {"garbage as the first reply", {"--garbage"}, "", 0, false, "no answer within 1 s"},
      {"closes mid-reply", {"--close-mid-reply"}, "", 0, false, "closed by the board"},
      {"wrong counts", {"--wrong-counts"}, "", 0, false, "bad reply: "},
      {"slow, byte by byte", {"--slow", "20"}, "", 0, true, ""},
      {"each reply late, within the deadline", {"--delay", "300"}, "", 0, true, ""},
      {"each reply later than the deadline",
       {"--delay", "1500"},
       "",
       0,
       false,
       "no answer within 1 s"},
      {"name that does not resolve",
       {},
       "tcp://no-such-board.invalid:1234",
       0,
       false,
       "no such host|name lookup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<BoardProcess> board;
    std::string uri = c.uri;
    if (!c.args.empty()) {
      auto args = c.args;
      args.insert(args.end(), {"--reg", "30=0x5a"});
      board = std::make_unique<BoardProcess>(dir(), args);
      ASSERT_GT(board->port(), 0);
      uri = local(board->port());
    }
    useUri(uri);
    for (int i = 0; i < c.goodReadsFirst; ++i) ASSERT_TRUE(readVia("Lab", 30).ok);
    const auto start = std::chrono::steady_clock::now();
    const Access read = readVia("Lab", 30);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(read.ok, c.succeeds) << "erc " << read.erc;
    if (c.succeeds) {
      EXPECT_EQ(read.value, 0x5a);
    } else {
      EXPECT_EQ(read.erc, ercBackend);
      const auto link = tarnwick::dpc::linkStatus("Lab");
      ASSERT_TRUE(link.has_value());
      const std::string peer = uri.substr(uri.find("//") + 2);
      bool named = false;
      for (const auto& part : QString::fromStdString(c.reason).split('|'))
        named = named || link->lastFailure.starts_with(part.toStdString());
      EXPECT_TRUE(named) << link->lastFailure;
      EXPECT_NE(link->lastFailure.find("(" + peer + ")"), std::string::npos) << link->lastFailure;
      // The next open fails at once: the back-off holds, and says why.
      const auto again = std::chrono::steady_clock::now();
      EXPECT_FALSE(readVia("Lab", 30).ok);
      EXPECT_LT(std::chrono::steady_clock::now() - again, 100ms);
      EXPECT_NE(tarnwick::dpc::linkStatus("Lab")->lastFailure.find("; next try in 1 s"),
                std::string::npos);
      EXPECT_EQ(tarnwick::dpc::linkStatus("Lab")->failures, 2u);
    }
    EXPECT_LT(took, 1500ms) << "a deadline of 1 s per connect and per request";
  }
}

// The new connection is a link made anew: the board may have restarted. The first
// connection and a Reset's are not.
TEST_F(TcpTest, AfterTheServerRestartsTheNextAccessReconnectsAndCountsALinkMadeAnew) {
  const std::string journal = dir() + "/board.journal";
  auto board = std::make_unique<BoardProcess>(dir(), std::vector<std::string>{});
  const int port = board->port();
  ASSERT_GT(port, 0);
  useUri(local(port));
  ASSERT_TRUE(writeVia("Lab", 29, 0x81).ok);
  ASSERT_TRUE(readVia("Lab", 29).ok);
  ASSERT_TRUE(DpcInit(nullptr));
  ASSERT_TRUE(readVia("Lab", 29).ok);
  EXPECT_EQ(tarnwick::dpc::linkStatus("Lab")->linksRemade, 0u);
  EXPECT_FALSE(tarnwick::dpc::linkStatus("Lab")->lostAt.has_value());
  board.reset();

  BoardProcess restarted(dir(), {"--journal", journal, "--reg", "29=0x33"}, port);
  ASSERT_EQ(restarted.port(), port) << restarted.output();
  const auto before = std::chrono::system_clock::now();
  const Access read = readVia("Lab", 29);
  ASSERT_TRUE(read.ok) << "erc " << read.erc;
  EXPECT_EQ(read.value, 0x33) << "a new board";
  EXPECT_EQ(accesses(journal), std::vector<std::string>{"get 29 0x33"});
  const auto link = tarnwick::dpc::linkStatus("Lab");
  EXPECT_EQ(link->linksRemade, 1u);
  ASSERT_TRUE(link->lostAt.has_value());
  EXPECT_LE(*link->lostAt, std::chrono::system_clock::now());
  EXPECT_GE(*link->lostAt, before - 1s) << "the loss was seen at this access's open";
  ASSERT_TRUE(readVia("Lab", 29).ok);
  EXPECT_EQ(tarnwick::dpc::linkStatus("Lab")->linksRemade, 1u) << "one remake, counted once";
}

// A server stopped under an open connection: the fault and the back-off, then the
// connection made after it counts too.
TEST_F(TcpTest, AConnectionMadeAfterAFailedAccessCountsALinkMadeAnew) {
  tarnwick::ManualClock clock;
  tarnwick::ScopedClock installed(clock);
  auto board = std::make_unique<BoardProcess>(dir(), std::vector<std::string>{});
  const int port = board->port();
  ASSERT_GT(port, 0);
  useUri(local(port));
  ASSERT_TRUE(readVia("Lab", 29).ok);
  board.reset();
  EXPECT_FALSE(readVia("Lab", 29).ok);
  EXPECT_FALSE(readVia("Lab", 29).ok) << "refused, then backing off";
  BoardProcess restarted(dir(), {}, port);
  ASSERT_EQ(restarted.port(), port) << restarted.output();
  clock.advance(2s);
  ASSERT_TRUE(readVia("Lab", 29).ok);
  EXPECT_EQ(tarnwick::dpc::linkStatus("Lab")->linksRemade, 1u);
}

// Records of at most 16 reads, each answered before the next goes out; the values in
// the order asked; a record that gets no answer fails the batch and writes nothing.
TEST_F(TcpTest, ABatchReadGoesOutInRecordsOfAtMostSixteenReads) {
  RecordingBridge bridge;
  useUri(local(bridge.port()));
  const std::vector<std::uint8_t> all = readBackAddresses();
  const Batch whole = batchVia("Lab", all);
  ASSERT_TRUE(whole.ok) << "erc " << whole.erc;
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(whole.values[i], 0x40 + all[i]) << i;
  EXPECT_EQ(bridge.records(), (std::vector<std::size_t>{16, 16, 16}));

  const std::vector<std::uint8_t> seventeen(all.begin(), all.begin() + 17);
  ASSERT_TRUE(batchVia("Lab", seventeen).ok);
  const std::vector<std::uint8_t> one{30};
  const Batch single = batchVia("Lab", one);
  ASSERT_TRUE(single.ok);
  EXPECT_EQ(single.values, std::vector<std::uint8_t>{0x40 + 30});
  EXPECT_EQ(bridge.records(), (std::vector<std::size_t>{16, 16, 16, 16, 1, 1}));

  RecordingBridge closing(2);
  useUri(local(closing.port()));
  const Batch cut = batchVia("Lab", all);
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cut.erc, ercBackend);
  EXPECT_EQ(cut.values, std::vector<std::uint8_t>(all.size(), 0xEE));
  EXPECT_EQ(tarnwick::dpc::linkStatus("Lab")->lastFailure,
            "closed by the board (127.0.0.1:" + std::to_string(closing.port()) + ")");
}

// The real board takes the records at base + 4n and journals each read.
TEST_F(TcpTest, TheBoardAnswersABatchReadAtBasePlusFourN) {
  const std::string journal = dir() + "/board.journal";
  BoardProcess board(dir(), {"--base", "0x40", "--reg", "0=0x10", "--reg", "27=0x27", "--reg",
                             "48=0x48", "--journal", journal});
  ASSERT_GT(board.port(), 0);
  useUri(local(board.port(), "?base=0x40&verify=all"));
  const std::vector<std::uint8_t> all = readBackAddresses();
  const Batch read = batchVia("Lab", all);
  ASSERT_TRUE(read.ok) << "erc " << read.erc;
  EXPECT_EQ(read.values.front(), 0x10);
  EXPECT_EQ(read.values[27], 0x27);
  EXPECT_EQ(read.values.back(), 0x48);
  const auto journaled = accesses(journal);
  ASSERT_EQ(journaled.size(), all.size());
  EXPECT_EQ(journaled.front(), "get 0 0x10");
  EXPECT_EQ(journaled[27], "get 27 0x27");
  EXPECT_EQ(journaled[28], "get 29 0x00");
  EXPECT_EQ(journaled.back(), "get 48 0x48");
}

// The lock names the address the connection uses, before and after it is made; only
// tcp and udp boards of the table have one.
TEST_F(TcpTest, TheBoardsLockKeyNamesSchemeAddressPortAndBase) {
  BoardProcess board(dir(), {});
  ASSERT_GT(board.port(), 0);
  const std::string port = std::to_string(board.port());
  sandbox.writeTable("[Lab]\nuri=" + local(board.port(), "?base=0x1000") +
                     "\n[V6]\nuri=udp://[::1]:99?verify=all\n[Sim]\nuri=sim:\n"
                     "[Line]\nuri=serial:/dev/ttyUSB0\n[Bad]\nuri=tcp://h:0\n");
  ASSERT_TRUE(DpcInit(nullptr));
  const std::string expected = "tcp-127.0.0.1-" + port + "-0x1000";
  EXPECT_EQ(tarnwick::dpc::boardLockKey("Lab"), expected) << "resolved, nothing sent";
  ASSERT_TRUE(readVia("Lab", 30).ok);
  EXPECT_EQ(tarnwick::dpc::boardLockKey("Lab"), expected) << "the connected peer";
  EXPECT_EQ(tarnwick::dpc::boardLockKey("V6"), "udp-__1-99-0x0");
  for (const char* none : {"Sim", "Line", "Bad", "Nobody"}) {
    EXPECT_EQ(tarnwick::dpc::boardLockKey(none), "") << none;
  }
}

// Each reply valid but late: every read keeps its 1 s deadline, and the time by which
// one operation's replies exceed the 250 ms allowance gets 3 s; then its remaining
// accesses fail at once, with the reason.
TEST_F(TcpTest, AnOperationOnABoardThatAnswersSlowlyEndsOnceItsBudgetIsSpent) {
  BoardProcess board(dir(), {"--delay", "900"});
  ASSERT_GT(board.port(), 0);
  useUri(local(board.port()));
  const auto start = std::chrono::steady_clock::now();
  {
    const tarnwick::dpc::OperationScope push;
    fullPush("Lab");  // 32 reads: 29 s at 900 ms a read
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // 650 ms late a read: the fifth read spends the budget; then the strobes' sleeps.
  EXPECT_LT(took, 5 * 900ms + 1500ms);
  const auto link = tarnwick::dpc::linkStatus("Lab");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->lastError, ercTooSlow);
  EXPECT_TRUE(link->lastFailure.starts_with("answers too slowly: 9")) << link->lastFailure;
  EXPECT_TRUE(link->lastFailure.ends_with(" ms per read")) << link->lastFailure;

  // The next operation starts with the whole budget: its read waits, and succeeds.
  const tarnwick::dpc::OperationScope next;
  const Access read = readVia("Lab", 30);
  EXPECT_TRUE(read.ok) << "erc " << read.erc;
}

// A board that answers every access within the allowance is never cut off, however
// long the operation: here longer than the whole budget.
TEST_F(TcpTest, AnOperationOnABoardThatAnswersWithinTheAllowanceIsNeverCutOff) {
  BoardProcess board(dir(), {"--delay", "200", "--reg", "30=0x5a"});
  ASSERT_GT(board.port(), 0);
  useUri(local(board.port()));
  const auto start = std::chrono::steady_clock::now();
  const tarnwick::dpc::OperationScope push;
  for (int i = 0; i < 16; ++i) {
    const Access read = readVia("Lab", 30);
    ASSERT_TRUE(read.ok) << "read " << i << " erc " << read.erc;
    EXPECT_EQ(read.value, 0x5a);
  }
  EXPECT_GT(std::chrono::steady_clock::now() - start, tarnwick::dpc::kOperationBudget);
}

TEST_F(TcpTest, APushToADeadHostEndsWithinThreeSeconds) {
  DeadHost dead;
  useUri(local(dead.port()));
  const auto start = std::chrono::steady_clock::now();
  fullPush("Lab");  // on the real clock: the strobes really sleep
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 3s) << "one connect timeout, then opens fail at once while backing off";
  EXPECT_FALSE(readVia("Lab", 29).ok);
}

TEST_F(TcpTest, TheBackOffDoublesUpToTheIdleIntervalAndDpcInitClearsIt) {
  tarnwick::ManualClock clock;
  tarnwick::ScopedClock installed(clock);
  const int port = closedPort();
  useUri(local(port));
  // Each refused try is followed by a back-off twice the last, up to the 2 s of the
  // panel's idle check.
  for (const auto backoff : {1s, 2s, 2s, 2s}) {
    ASSERT_FALSE(readVia("Lab", 29).ok);
    clock.advance(backoff - 1ms);
    BoardProcess board(dir(), {}, port);
    ASSERT_EQ(board.port(), port);
    EXPECT_FALSE(readVia("Lab", 29).ok) << "still backing off " << backoff.count() << " s";
    board.stop();
    clock.advance(1ms);
  }

  ASSERT_FALSE(readVia("Lab", 29).ok);  // backing off again
  BoardProcess board(dir(), {"--reg", "29=0x24"}, port);
  ASSERT_EQ(board.port(), port);
  EXPECT_FALSE(readVia("Lab", 29).ok);
  ASSERT_TRUE(DpcInit(nullptr));
  const Access read = readVia("Lab", 29);
  ASSERT_TRUE(read.ok) << "erc " << read.erc;
  EXPECT_EQ(read.value, 0x24);
}

// --- one client never holds up another -------------------------------------------

// A plain TCP connection to the board, outside the library.
// The reason the library keeps for the device's last failed access.
std::string lastFailure(const char* name = "Lab") {
  const auto link = tarnwick::dpc::linkStatus(name);
  return link ? link->lastFailure : "(no such device)";
}

class RawClient {
 public:
  // With wait false the connection is only begun: it completes in the kernel's queue.
  explicit RawClient(int port, int receiveBuffer = 0, bool wait = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ||
                 (!wait && errno == EINPROGRESS);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // True once the board has closed the connection, false if it is still open at the end.
  bool closedWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char c[256];
      const ssize_t n = ::recv(fd_, c, sizeof c, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(TcpTest, AClientThatNeverReadsItsRepliesIsDroppedAndOthersAreServed) {
  BoardProcess board(dir(), {"--reg", "30=0x5a"});
  ASSERT_GT(board.port(), 0);
  useUri(local(board.port()));
  ASSERT_TRUE(readVia("Lab", 30).ok);

  // Reads sent as fast as the board takes them, replies never read: enough to fill
  // every socket buffer on the way, many times over.
  RawClient hog(board.port(), 4096);
  ASSERT_TRUE(hog.connected());
  Bytes reads;
  while (reads.size() < 64 * 1024) {
    const auto one = eb::readPacket(4 * 30);
    reads.insert(reads.end(), one.begin(), one.end());
  }
  std::size_t sent = 0;
  bool dropped = false;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (sent < 32u * 1024 * 1024 && !dropped && std::chrono::steady_clock::now() < end) {
    const ssize_t n = ::send(hog.fd(), reads.data(), reads.size(), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{hog.fd(), POLLOUT, 0};
      ::poll(&p, 1, 50);
    } else {
      dropped = true;
    }
  }
  EXPECT_TRUE(dropped || hog.closedWithin(5s))
      << "still connected after " << sent << " bytes of reads\n"
      << board.output();
  EXPECT_NE(board.output().find("of replies unread; dropped"), std::string::npos) << board.output();

  const Access read = readVia("Lab", 30);
  ASSERT_TRUE(read.ok) << "erc " << read.erc << "\n" << board.output();
  EXPECT_EQ(read.value, 0x5a);
}

TEST_F(TcpTest, IdleConnectionsNeverKeepAPanelOut) {
  BoardProcess board(dir(), {"--reg", "30=0x5a", "--idle-seconds", "2"});
  ASSERT_GT(board.port(), 0);
  useUri(local(board.port()));

  // A full table of connections that send nothing: the longest idle gives way.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 70; ++i) {
    idle.push_back(std::make_unique<RawClient>(board.port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  const Access read = readVia("Lab", 30);
  ASSERT_TRUE(read.ok) << "erc " << read.erc << ": " << lastFailure() << "\n" << board.output();
  EXPECT_EQ(read.value, 0x5a);
  EXPECT_TRUE(idle.front()->closedWithin(1s)) << "the first to connect was idle longest";

  // And every connection idle past the limit is closed, whether the table is full or not.
  EXPECT_TRUE(idle.back()->closedWithin(10s)) << board.output();
  EXPECT_NE(board.output().find("idle for 2 s; closed"), std::string::npos) << board.output();
}

// A board that cannot run while connections arrive, as on a busy machine, finds them
// all waiting when it runs again, the panel's last: a short accept queue would drop the
// handshakes past it, and a dropped one is tried again only after the panel's 1 s.
TEST_F(TcpTest, ABurstOfConnectionsWhileTheBoardCannotRunKeepsNoPanelOut) {
  BoardProcess board(dir(), {"--reg", "30=0x5a"});
  ASSERT_GT(board.port(), 0);
  useUri(local(board.port()));
  board.pause();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 70; ++i) {
    idle.push_back(std::make_unique<RawClient>(board.port(), 0, false));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  const std::jthread wake([&board] {
    std::this_thread::sleep_for(300ms);
    board.resume();
  });
  const Access read = readVia("Lab", 30);
  ASSERT_TRUE(read.ok) << "erc " << read.erc << ": " << lastFailure() << "\n" << board.output();
  EXPECT_EQ(read.value, 0x5a);
  EXPECT_TRUE(idle.front()->closedWithin(1s)) << "the first to connect was idle longest";
}

// Out of descriptors, the board leaves the waiting connection in the kernel's queue and
// rests its listener rather than failing accept on every poll; once a descriptor is
// free it takes the connection and serves it within the panel's deadline.
TEST_F(TcpTest, ABoardOutOfDescriptorsRestsItsListenerAndServesOnceOneIsFree) {
  BoardProcess board(dir(), {"--reg", "30=0x5a"});
  ASSERT_GT(board.port(), 0);
  useUri(local(board.port()));
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // Room for two connections more than it holds now: two free descriptor numbers below
  // the limit.
  std::set<int> open;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(board.pid()) + "/fd"))
    open.insert(std::stoi(fd.path().filename().string()));
  int below = 0;
  for (int gaps = 0; gaps < 2; ++below)
    if (!open.contains(below)) ++gaps;
  rlimit limit{};
  ASSERT_EQ(::prlimit(board.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = static_cast<rlim_t>(below);
  ASSERT_EQ(::prlimit(board.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 2; ++i) held.push_back(std::make_unique<RawClient>(board.port()));
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       count(board.output(), ": connected\n") < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(count(board.output(), ": connected\n"), 2u) << board.output();

  std::atomic<std::size_t> failedAccepts{0};
  const std::jthread freeOne([&] {
    std::this_thread::sleep_for(300ms);
    failedAccepts = count(board.output(), "accept: ");
    held.front().reset();
  });
  const Access read = readVia("Lab", 30);
  ASSERT_TRUE(read.ok) << "erc " << read.erc << ": " << lastFailure() << "\n" << board.output();
  EXPECT_EQ(read.value, 0x5a);
  EXPECT_GE(failedAccepts.load(), 1u) << board.output();
  EXPECT_LE(failedAccepts.load(), 10u) << "one a rest of 100 ms, not one a poll";
}

TEST_F(TcpTest, LateAndSlowRepliesHoldUpOnlyTheirOwnClient) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::chrono::milliseconds each;  // what one reply takes
  };
  const Case cases[] = {
      {"late", {"--delay", "1000"}, 1000ms},
      {"slow, byte by byte", {"--slow", "60"}, 60ms * 19},  // 20 bytes, 19 gaps
  };
  constexpr std::size_t kClients = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoardProcess board(dir(), c.args);
    ASSERT_GT(board.port(), 0);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<RawClient>(board.port()));
      ASSERT_TRUE(clients.back()->connected());
    }
    const auto start = std::chrono::steady_clock::now();
    const auto request = eb::readPacket(4 * 30);
    for (auto& client : clients) {
      ASSERT_EQ(::send(client->fd(), request.data(), request.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(request.size()));
    }
    // Served one after another, the last would wait kClients times as long: the bound
    // lies half a reply short of that, and kClients - 1.5 replies beyond the sound case.
    std::vector<std::size_t> got(kClients, 0);
    std::vector<std::chrono::steady_clock::duration> took(kClients);
    const auto end = start + c.each * (2 * kClients - 1) / 2;
    std::size_t done = 0;
    while (done < kClients && std::chrono::steady_clock::now() < end) {
      for (std::size_t i = 0; i < kClients; ++i) {
        if (got[i] == request.size()) continue;
        std::uint8_t buffer[64];
        const ssize_t n = ::recv(clients[i]->fd(), buffer, sizeof buffer, 0);
        if (n > 0) got[i] += static_cast<std::size_t>(n);
        if (got[i] == request.size()) {
          took[i] = std::chrono::steady_clock::now() - start;
          ++done;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(done, kClients) << "replies held up by other clients";
    for (const auto t : took) EXPECT_GE(t, c.each * 9 / 10) << "the reply was not held";
  }
}

}  // namespace
