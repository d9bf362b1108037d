// The udp: backend: its uris, and the library against the real tarnwick-board over
// loopback (the board on 127.0.0.2, the panel's end on 127.0.0.1, one port) and against
// a scripted peer that loses, repeats, delays and misaddresses its replies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boardpeer.h"
#include "peers.h"
#include "platform/dpc/backend.h"
#include "platform/dpc/dpcutil.h"
#include "platform/dpc/etherbone.h"
#include "platform/dpc/library.h"
#include "platform/dpc/simboard.h"
#include "platform/dpc/udpbackend.h"
#include "support/clock.h"
#include "support/support.h"

namespace {

namespace eb = tarnwick::dpc::etherbone;
using namespace std::chrono_literals;
using tarnwick::testing::Access;
using tarnwick::testing::accesses;
using tarnwick::testing::BoardProcess;
using tarnwick::testing::boundUdp;
using tarnwick::testing::freePortOnBoth;
using tarnwick::testing::fullPush;
using tarnwick::testing::portOf;
using tarnwick::testing::readVia;
using tarnwick::testing::writeVia;
using Clock = std::chrono::steady_clock;

// The query brings its own question mark, as in "?base=0"; left out, the uri ends with the port.
std::string uriFor(int port, const std::string& query = "") {
  return "udp://127.0.0.2:" + std::to_string(port) + query;
}

// The reason the library keeps for the device's last failed access.
std::string lastFailure(const char* name = "Lab") {
  // An unknown device gives a text instead of an empty optional being read, so a wrong name shows
  // up as a plain mismatch.
  const auto link = tarnwick::dpc::linkStatus(name);
  return link ? link->lastFailure : "(no such device)";
}

// A board on 127.0.0.2 that answers probes and reads by a script: for the n-th read
// request (each try is one), the delays of the replies it sends, and whether they
// come from 127.0.0.3 instead. Register n holds 0x40 + n. It records how many reads
// each request asks for.
class ScriptedPeer {
 public:
  // The defaults make an empty brace pair one prompt reply from the right address. So a script's
  // {{}} answers once, while {} does not answer at all.
  struct Reply {
    std::chrono::milliseconds delay{0};
    bool fromElsewhere = false;
  };
  using Script = std::function<std::vector<Reply>(int request)>;

  // Both sockets are bound before the thread starts, because run() uses them without a lock. A
  // failed bind does not throw; a test has to ask up() before it relies on the peer.
  ScriptedPeer(int port, Script script) : port_(port), script_(std::move(script)) {
    fd_ = boundUdp("127.0.0.2", port);
    // The same port on another address, so that a reply sent from here differs from a proper one
    // in its source address alone.
    other_ = boundUdp("127.0.0.3", port);
    thread_ = std::thread([this] { run(); });
  }
  // The thread must have ended before the sockets close, since run() polls and sends on them. It
  // sees stop_ soon, as its poll waits 2 ms at most.
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::close(other_);
  }
  // The thread holds this object's address, so a copy would leave it working on the original's
  // sockets and counters.
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  bool up() const { return fd_ >= 0 && other_ >= 0; }
  int requests() const { return requests_; }
  int writes() const { return writes_; }
  // Returns a copy made under the lock, as the peer's thread may be appending while the test asks.
  std::vector<std::size_t> records() const {
    const std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  struct Pending {
    Clock::time_point at;
    std::vector<std::uint8_t> bytes;
    bool fromElsewhere;
  };

  // One thread does it all: each round sends the replies that are due, then waits briefly for one
  // datagram. A delayed reply is queued, not slept for, so retries are still received and numbered
  // while an earlier reply is pending.
  void run() {
    sockaddr_in panel{};
    // Replies go to this fixed address and not to a datagram's sender, so the panel's end has to
    // be bound to the same port on 127.0.0.1.
    panel.sin_family = AF_INET;
    panel.sin_port = htons(static_cast<std::uint16_t>(port_));
    ::inet_pton(AF_INET, "127.0.0.1", &panel.sin_addr);
    std::vector<Pending> pending;
    while (!stop_) {
      const auto now = Clock::now();
      // Replies not yet due are stepped over rather than ending the pass, because the queue is in
      // order of request and a later entry may be due first.
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->at > now) {
          ++it;
          continue;
        }
        ::sendto(it->fromElsewhere ? other_ : fd_, it->bytes.data(), it->bytes.size(), 0,
                 reinterpret_cast<sockaddr*>(&panel), sizeof panel);
        it = pending.erase(it);
      }
      pollfd p{fd_, POLLIN, 0};
      // The short timeout bounds both how late a queued reply leaves and how long the destructor
      // waits. A longer one would blur the delays the scripts rely on.
      if (::poll(&p, 1, 2) <= 0) continue;
      std::uint8_t buffer[2048];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      const std::span<const std::uint8_t> datagram(buffer, static_cast<std::size_t>(n));
      // Probes are answered at once, outside the script and the counts. So opening the device
      // works even when the script leaves every read unanswered, and request 0 is the first read.
      if (eb::classifyDatagram(datagram).kind == eb::Datagram::Kind::Probe) {
        const auto reply = eb::probeReplyPacket(datagram);
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&panel),
                 sizeof panel);
        continue;
      }
      const auto scan = eb::scanRequest(datagram);
      if (scan.status != eb::RequestScan::Status::Complete) continue;
      // Writes are counted before the check for reads, so a datagram of writes alone counts too,
      // though it gets no reply and no request number.
      writes_ += static_cast<int>(scan.request.writes.size());
      if (scan.request.reads.empty()) continue;
      std::vector<std::uint32_t> values;
      // Requests carry byte addresses, four to a register: register 29 is asked for at 116, and
      // 116 / 4 = 29 gives 0x40 + 29 = 0x5d. Each register has its own value, so a reply taken for
      // the wrong read shows.
      for (const std::uint32_t address : scan.request.reads) values.push_back(0x40 + address / 4);
      {
        const std::lock_guard lock(mutex_);
        records_.push_back(values.size());
      }
      // The reply carries the return address of its own request. All replies scripted for one
      // request share these bytes, so a duplicate is an exact one.
      const auto bytes = eb::replyPacket(scan.request.returnAddress, values);
      // The script runs on this thread, and whatever it captures must bear that. Numbers start at
      // 0 and count each try, so a retry gets the next number.
      for (const Reply& r : script_(requests_++)) {
        pending.push_back({Clock::now() + r.delay, {bytes.begin(), bytes.end()}, r.fromElsewhere});
      }
    }
  }

  int port_;
  Script script_;
  int fd_ = -1;
  int other_ = -1;
  // The flag and the counters are atomic because the test's thread and the peer's both use them;
  // records_ needs the mutex instead.
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> writes_{0};
  mutable std::mutex mutex_;
  std::vector<std::size_t> records_;
  std::thread thread_;
};

class UdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarnwick::dpc::sim::resetBoards();
    port = freePortOnBoth();
    ASSERT_GT(port, 0);
  }
  void TearDown() override { DpcInit(nullptr); }  // lets go of the shared socket

  std::string dir() const { return sandbox.work().toStdString(); }
  // Writes the device table first and then has the library start anew from it. A board or peer
  // that should answer has to be up before the first access, not before this call.
  void useUri(const std::string& uri) {
    sandbox.useSim("Lab", uri);
    ASSERT_TRUE(DpcInit(nullptr));
  }

  tarnwick::testing::Sandbox sandbox;
  int port = 0;
};

TEST(UdpUriTest, TheGrammarOfTcpAfterItsOwnScheme) {
  // Nothing listens at these addresses: making a backend only judges the uri and must succeed
  // without a board.
  for (const char* good : {"udp://192.168.1.50", "udp://127.0.0.2:1234?base=0x40", "udp://[::1]:9",
                           "udp://board.lab"}) {
    EXPECT_TRUE(tarnwick::dpc::makeBackend("x", good).backend) << good;
  }
  // An option of another scheme is refused as well: baud is taken by serial uris, not by udp ones.
  // Each refusal must come with a reason.
  for (const char* bad : {"udp:", "udp://", "udp://h:0", "udp://h?base=2", "udp://h?baud=9600",
                          "udp:/h", "tcp://h?base=4&x"}) {
    const auto made = tarnwick::dpc::makeBackend("x", bad);
    EXPECT_FALSE(made.backend) << bad;
    EXPECT_FALSE(made.problem.empty()) << bad;
  }
}

TEST_F(UdpTest, EveryNthWriteDatagramIsDroppedAndJournaledAsDropped) {
  const std::string journal = dir() + "/board.journal";
  BoardProcess board(dir(), {"--udp", std::to_string(port), "--address", "127.0.0.2",
                             "--drop-writes", "3", "--journal", journal});
  ASSERT_TRUE(board.running()) << board.output();
  useUri(uriFor(port));
  // The loss is checked from both sides: what the registers hold afterwards, and what the board
  // wrote in its journal.
  EXPECT_EQ(tarnwick::testing::writeSevenAndReadBack("Lab"),
            tarnwick::testing::kEveryThirdWriteLostReads);
  EXPECT_EQ(accesses(journal), tarnwick::testing::kEveryThirdWriteLostJournal);
}

// Writes that come faster than a held-up board reads them are lost in the kernel; the
// board says how many, so that no write goes missing without a trace.
TEST_F(UdpTest, DatagramsLostPastTheReceiveBufferAreCountedAndSaid) {
  const std::string journal = dir() + "/board.journal";
  BoardProcess board(
      dir(), {"--udp", std::to_string(port), "--address", "127.0.0.2", "--journal", journal});
  ASSERT_TRUE(board.running()) << board.output();
  // The test sends its own datagrams here, without the library, which has not been initialised
  // with a device and so does not hold this port.
  const int panel = boundUdp("127.0.0.1", port);
  ASSERT_GE(panel, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
  // Success means only that the kernel took the whole datagram. UDP reports nothing to the sender
  // when the receiver's buffer is full, so the losses have to be found at the board.
  auto send = [&](const auto& packet) {
    return ::sendto(panel, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(packet.size());
  };
  // While the board is held it reads nothing, so the datagrams fill its receive buffer and the
  // rest are dropped.
  board.pause();
  constexpr int kWrites = 20000;  // more than any receive buffer holds
  for (int k = 0; k < kWrites; ++k) ASSERT_TRUE(send(eb::writePacket(0, 0x01)));
  board.resume();
  // A read after them, until one is answered: all before it were served. Those sent
  // while the buffer was still full are lost too.
  int reads = 0;
  // The loop's increment also runs after the answered try, so reads counts each read sent:
  // answered at the third try, it ends at 3. Each try waits up to 200 ms.
  for (bool answered = false; !answered && reads < 50; ++reads) {
    ASSERT_TRUE(send(eb::readPacket(4 * 30)));
    pollfd p{panel, POLLIN, 0};
    answered = ::poll(&p, 1, 200) == 1;
  }
  ::close(panel);
  board.stop();

  // Each datagram held one access, so journal lines count datagrams. Register 30 was never set and
  // reads 0x00.
  const auto taken = accesses(journal);
  const auto served = std::count(taken.begin(), taken.end(), "put 0 0x01") +
                      std::count(taken.begin(), taken.end(), "get 30 0x00");
  long lost = 0;
  std::istringstream out(board.output());
  // The losses may be told in several lines, which are added up. The number stands between a
  // prefix of 13 characters and the phrase searched for; a change to the board's wording must be
  // followed here.
  for (std::string line; std::getline(out, line);) {
    const auto at = line.find(" datagrams lost: they came while the receive buffer was full");
    if (at != std::string::npos) lost += std::stol(line.substr(13, at - 13));
  }
  EXPECT_GT(lost, 0);
  // Nothing may vanish uncounted: with 3 reads sent, the served and the lost must add up to 20003.
  EXPECT_EQ(served + lost, kWrites + reads) << board.output().substr(0, 2000);
}

// Two devices and the window's Test probe on one local port share its socket.
TEST_F(UdpTest, DevicesOnOneLocalPortShareItsSocket) {
  BoardProcess board(dir(),
                     {"--udp", std::to_string(port), "--address", "127.0.0.2", "--reg", "30=0x5a"});
  ASSERT_TRUE(board.running()) << board.output();
  // The two uris differ in text but mean the same registers, so A and B are separate devices that
  // need the same local address and port.
  sandbox.writeTable("[A]\nuri=" + uriFor(port) + "\n[B]\nuri=" + uriFor(port, "?base=0") + "\n");
  ASSERT_TRUE(DpcInit(nullptr));
  // A is read again after B has opened, to show that B's opening did not take the socket away from
  // it.
  for (const char* name : {"A", "B", "A"}) {
    const Access read = readVia(name, 30);
    ASSERT_TRUE(read.ok) << name << " erc " << read.erc;
    EXPECT_EQ(read.value, 0x5a);
  }
  ASSERT_TRUE(writeVia("B", 30, 0x21).ok);
  // The value written through B comes back through A, so both reach the one board.
  EXPECT_EQ(readVia("A", 30).value, 0x21);
}

TEST_F(UdpTest, RepliesAreMatchedToTheirReadNeverToALaterOne) {
  using Reply = ScriptedPeer::Reply;
  struct Case {
    const char* what;
    ScriptedPeer::Script script;
    bool succeeds;  // the reads of 29 then 30, each with its own value
    int requests;   // read requests the peer saw in all
  };
  // In the third case the copy of register 29's reply comes at 60 ms, while the read of 30 waits
  // for its own at 150 ms; taken by mistake, it would give 0x5d instead of 0x5e. In the fourth, if
  // the retry goes out at 333 ms, the first try's reply at 450 ms falls into the second read,
  // which is answered at about 533 ms.
  const Case cases[] = {
      {"healthy", [](int) { return std::vector<Reply>{{}}; }, true, 2},
      {"the first try's reply lost, the retry answered",
       [](int n) { return n == 0 ? std::vector<Reply>{} : std::vector<Reply>{{}}; }, true, 3},
      {"each reply sent twice, the second late",
       [](int n) {
         return n == 0 ? std::vector<Reply>{{0ms}, {60ms}} : std::vector<Reply>{{150ms}};
       },
       true, 2},
      {"the first try answered after the retry went out, the retry at once; its reply "
       "arrives during the next read",
       [](int n) {
         if (n == 0) return std::vector<Reply>{{450ms}};
         if (n == 1) return std::vector<Reply>{{0ms}, {250ms}};
         return std::vector<Reply>{{200ms}};
       },
       true, 3},
      {"every reply lost", [](int) { return std::vector<Reply>{}; }, false, 3},
      {"every reply from another address",
       [](int) {
         return std::vector<Reply>{{0ms, true}};
       },
       false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new peer for each case starts the request numbers at 0 again, and its destructor frees the
    // port for the next one.
    ScriptedPeer peer(port, c.script);
    ASSERT_TRUE(peer.up());
    // Initialising again also has to clear the back-off of a failed case: the last case follows
    // another failure and still expects its three tries to take their full time.
    useUri(uriFor(port));
    const auto start = Clock::now();
    const Access first = readVia("Lab", 29);
    const auto took = Clock::now() - start;
    EXPECT_LT(took, 1500ms) << "one deadline of 1 s for a read and its retries";
    EXPECT_EQ(first.ok, c.succeeds) << "erc " << first.erc;
    if (!c.succeeds) {
      EXPECT_EQ(first.erc, ercBackend);
      EXPECT_EQ(lastFailure(), "no answer within 1 s (127.0.0.2:" + std::to_string(port) + ")");
      EXPECT_GE(took, 900ms) << "all three tries had their time";
      EXPECT_EQ(peer.requests(), c.requests) << "a read is tried three times";
      // A second read would meet the back-off instead of the script, so a failing case ends here.
      continue;
    }
    EXPECT_EQ(first.value, 0x40 + 29);
    const Access second = readVia("Lab", 30);
    ASSERT_TRUE(second.ok) << "erc " << second.erc;
    EXPECT_EQ(second.value, 0x40 + 30) << "a stray reply taken for the next read";
    EXPECT_EQ(peer.requests(), c.requests) << "a try is repeated only when its time is up";
  }
}

// The peer answers no read until the third try: the write before it went out once.
TEST_F(UdpTest, AWriteIsSentOnceWhileAReadIsRetried) {
  // Requests 0 and 1 stay unanswered, so the read succeeds on its third and last try.
  ScriptedPeer peer(port, [](int n) {
    return n < 2 ? std::vector<ScriptedPeer::Reply>{} : std::vector<ScriptedPeer::Reply>{{}};
  });
  ASSERT_TRUE(peer.up());
  useUri(uriFor(port));
  ASSERT_TRUE(writeVia("Lab", 29, 0x81).ok);
  ASSERT_TRUE(readVia("Lab", 29).ok);
  EXPECT_EQ(peer.requests(), 3);
  // The peer takes datagrams in order, so by the time the read was answered the write had been
  // counted. Had it been repeated along with the retries, the count would be above 1.
  EXPECT_EQ(peer.writes(), 1);
}

TEST_F(UdpTest, NoBoardFailsTheOpenWithinItsDeadlineAndBacksOff) {
  // Nothing is bound at the board's address, so the probe itself goes unanswered. That gives
  // another reason than a read that fails on an open link.
  useUri(uriFor(port));
  const auto start = Clock::now();
  const Access read = readVia("Lab", 29);
  const auto took = Clock::now() - start;
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.erc, ercBackend);
  EXPECT_LT(took, 1500ms);
  EXPECT_GE(took, 900ms) << "the probe was tried for its whole second";
  EXPECT_EQ(lastFailure(), "no Etherbone board at 127.0.0.2:" + std::to_string(port));
  const auto again = Clock::now();
  // Within the back-off the access must fail at once, without another second of probing.
  EXPECT_FALSE(readVia("Lab", 29).ok);
  EXPECT_LT(Clock::now() - again, 100ms) << "the back-off holds";
}

// One datagram of at most 16 reads each, the words in the order asked.
TEST_F(UdpTest, ABatchReadGoesOutInDatagramsOfAtMostSixteenReads) {
  ScriptedPeer peer(port, [](int) { return std::vector<ScriptedPeer::Reply>{{}}; });
  ASSERT_TRUE(peer.up());
  useUri(uriFor(port, "?verify=all"));
  std::vector<std::uint8_t> addresses;
  // Registers 0 to 48 without 28 are 48, and 200 makes 49: three full datagrams of 16 and one with
  // a single read.
  for (std::uint8_t a = 0; a <= 48; ++a) {
    if (a != 28) addresses.push_back(a);
  }
  addresses.push_back(200);
  std::vector<std::uint8_t> values(addresses.size());
  DpcHandle handle = 0;
  DpcErc erc = 0;
  ASSERT_TRUE(DpcOpenData(&handle, "Lab", &erc, nullptr)) << lastFailure();
  ASSERT_TRUE(DpcGetRegs(handle, addresses.data(), static_cast<int>(addresses.size()),
                         values.data(), &erc, nullptr))
      << lastFailure();
  DpcCloseData(handle, nullptr);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // The peer answers with whole words but a register's value is a byte: for 200, 0x40 + 200 =
    // 264 is cut to 8.
    EXPECT_EQ(values[i], static_cast<std::uint8_t>(0x40 + addresses[i])) << i;
  }
  EXPECT_EQ(peer.records(), (std::vector<std::size_t>{16, 16, 16, 1}));
}

// A board that answers again after its reads went unanswered is a link made anew.
TEST_F(UdpTest, ABoardThatAnswersAgainAfterFailuresCountsALinkMadeAnew) {
  // The library's back-off follows this clock, so the test can pass it without waiting. The
  // scripted peer keeps to the steady clock.
  tarnwick::ManualClock clock;
  tarnwick::ScopedClock installed(clock);
  // Atomic, because the script reads it on the peer's thread while the test changes it.
  std::atomic<bool> silent{false};
  ScriptedPeer peer(port, [&](int) {
    return silent ? std::vector<ScriptedPeer::Reply>{} : std::vector<ScriptedPeer::Reply>{{}};
  });
  ASSERT_TRUE(peer.up());
  useUri(uriFor(port));
  ASSERT_TRUE(readVia("Lab", 29).ok) << lastFailure();
  silent = true;
  EXPECT_FALSE(readVia("Lab", 29).ok);
  // The failure alone counts nothing; the link is counted as remade only when the board has
  // answered again.
  EXPECT_EQ(tarnwick::dpc::linkStatus("Lab")->linksRemade, 0u);
  silent = false;
  // Moves past the back-off; before that the read would be refused without asking the board.
  clock.advance(2s);
  ASSERT_TRUE(readVia("Lab", 29).ok) << lastFailure();
  const auto link = tarnwick::dpc::linkStatus("Lab");
  EXPECT_EQ(link->linksRemade, 1u);
  EXPECT_TRUE(link->lostAt.has_value());
}

// The program that holds the port is named when this user can see it.
TEST_F(UdpTest, ALocalPortTakenByAnotherProgramFailsTheOpenAndNamesIt) {
  BoardProcess holder(dir(), {"--udp", std::to_string(port), "--address", "127.0.0.1"});
  ASSERT_TRUE(holder.running()) << holder.output();
  // A working board on the other address makes sure that the failure comes from the local port and
  // not from a missing board.
  BoardProcess board(dir(), {"--udp", std::to_string(port), "--address", "127.0.0.2"});
  ASSERT_TRUE(board.running());
  useUri(uriFor(port));
  const auto start = Clock::now();
  EXPECT_FALSE(readVia("Lab", 29).ok);
  EXPECT_LT(Clock::now() - start, 200ms) << "no probe without a socket";
  EXPECT_EQ(lastFailure(), "local UDP port " + std::to_string(port) +
                               " is in use by tarnwick-board (process " +
                               std::to_string(holder.pid()) +
                               "); only one program on this computer can talk to the board "
                               "over UDP");
}

// The sockets of a port, from the kernel's table: any local address, v4 or v6, and
// nothing from a line that is not a socket's.
TEST(UdpPortHolderTest, TheSocketsOfAPortComeFromTheKernelsTable) {
  // The table gives ports in hexadecimal: 04D2 is 1234 and 04D3 is 1235. The last row contains
  // 04D2, but not as the port of a local address, and must add nothing.
  const std::string table =
      "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode ref pointer drops\n"
      "  120: 0100007F:04D2 00000000:0000 07 00000000:00000000 00:00000000 00000000     0"
      "        0 31337 2 0000000000000000 0\n"
      "  121: 0200007F:04D3 00000000:0000 07 00000000:00000000 00:00000000 00000000     0"
      "        0 4242 2 0000000000000000 0\n"
      "  122: 00000000000000000000000001000000:04D2 00000000000000000000000000000000:0000 07 "
      "00000000:00000000 00:00000000 00000000  1000        0 777 2 0000000000000000 0\n"
      "garbage 04D2\n";
  // The IPv4 and the IPv6 row both match, whatever their address, and the inodes come in the order
  // of the table.
  EXPECT_EQ(tarnwick::dpc::udpSocketInodes(table, 1234), (std::vector<std::uint64_t>{31337, 777}));
  EXPECT_EQ(tarnwick::dpc::udpSocketInodes(table, 1235), (std::vector<std::uint64_t>{4242}));
  // A port without a row, or a table without text, gives an empty list and not an error.
  EXPECT_TRUE(tarnwick::dpc::udpSocketInodes(table, 80).empty());
  EXPECT_TRUE(tarnwick::dpc::udpSocketInodes("", 1234).empty());
}

}  // namespace
