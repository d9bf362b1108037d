// The serial: backend: its uris, and the library against the real tarnwick-board on a
// pseudo-terminal and against a scripted line that stays silent, answers short, sends
// garbage or goes away, and against paths that are no serial line.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boardpeer.h"
#include "platform/dpc/backend.h"
#include "platform/dpc/dpcutil.h"
#include "platform/dpc/library.h"
#include "platform/dpc/serialbackend.h"
#include "platform/dpc/simboard.h"
#include "platform/dpc/uartbone.h"
#include "support/clock.h"
#include "support/support.h"

namespace {

namespace ub = tarnwick::dpc::uartbone;
using namespace std::chrono_literals;
using tarnwick::testing::Access;
using tarnwick::testing::accesses;
using tarnwick::testing::BoardProcess;
using tarnwick::testing::fullPush;
using tarnwick::testing::readVia;
using tarnwick::testing::writeVia;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The far end of a pty: a board that answers each read as its script says (given the
// right reply, the bytes to send), register n holding 0x40 + n. It records when each
// command arrived and how many words each read asked for.
class ScriptedLine {
 public:
  using Script = std::function<Bytes(int read, const Bytes& right)>;

  explicit ScriptedLine(Script script) : script_(std::move(script)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
      return;
    }
    path_ = name;
    // Held open and never read, so that the master sees no hang-up between opens.
    terminal_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(terminal_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(terminal_, TCSANOW, &t);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedLine() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    unplug();
  }
  ScriptedLine(const ScriptedLine&) = delete;
  ScriptedLine& operator=(const ScriptedLine&) = delete;

  const std::string& path() const { return path_; }
  std::string uri(const std::string& query = "") const { return "serial:" + path_ + query; }
  // Closes both ends of the pair the fixture holds, as a cable pulled out.
  void unplug() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    if (terminal_ >= 0) ::close(terminal_);
    master_ = terminal_ = -1;
  }
  void send(const Bytes& bytes) {
    const std::lock_guard lock(mutex_);
    (void)!::write(master_, bytes.data(), bytes.size());
  }
  // Bytes from the board's side that nobody asked for, as a late reply; returns once
  // they wait on the line (the pty passes them on in its own time); false if they never do.
  bool leave(const Bytes& bytes) {
    send(bytes);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int waiting = 0;
    while (::ioctl(terminal_, FIONREAD, &waiting) == 0) {
      if (waiting >= static_cast<int>(bytes.size())) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::vector<Clock::time_point> commandTimes() const {
    const std::lock_guard lock(mutex_);
    return times_;
  }
  std::vector<std::size_t> readCounts() const {
    const std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  void run() {
    Bytes rx;
    int reads = 0;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 2) <= 0 || !(p.revents & POLLIN)) continue;
      std::uint8_t chunk[256];
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) continue;
      rx.insert(rx.end(), chunk, chunk + n);
      for (;;) {
        const auto scan = ub::scanCommand(rx);
        if (scan.status == ub::Status::NeedMore) break;
        if (scan.status == ub::Status::Fault) {
          rx.erase(rx.begin());
          continue;
        }
        rx.erase(rx.begin(), rx.begin() + static_cast<long>(scan.consumed));
        {
          const std::lock_guard lock(mutex_);
          times_.push_back(Clock::now());
        }
        if (scan.command.write) continue;
        std::vector<std::uint32_t> words;
        for (std::uint32_t i = 0; i < scan.command.count; ++i)
          words.push_back(0x40 + scan.command.wordAddress + i);
        {
          const std::lock_guard lock(mutex_);
          counts_.push_back(scan.command.count);
        }
        send(script_(reads++, ub::readReply(words)));
      }
    }
  }

  Script script_;
  int master_ = -1;
  int terminal_ = -1;
  std::string path_;
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> times_;
  std::vector<std::size_t> counts_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Bytes answer(int, const Bytes& right) { return right; }

// The reason the library keeps for the device's last failed access.
std::string lastFailure(const char* name = "Lab") {
  const auto link = tarnwick::dpc::linkStatus(name);
  return link ? link->lastFailure : "(no such device)";
}

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override { tarnwick::dpc::sim::resetBoards(); }
  void TearDown() override { DpcInit(nullptr); }  // closes the line

  std::string dir() const { return sandbox.work().toStdString(); }
  void useUri(const std::string& uri) {
    sandbox.useSim("Lab", uri);
    ASSERT_TRUE(DpcInit(nullptr));
  }

  tarnwick::testing::Sandbox sandbox;
};

TEST(SerialUriTest, PathBaudAndBaseInAnyOrder) {
  struct Case {
    const char* uri;
    const char* path;
    long baud;
    std::uint32_t base;
  };
  const Case cases[] = {
      {"serial:/dev/ttyUSB0", "/dev/ttyUSB0", 115200, 0},
      {"serial:/dev/ttyACM1?baud=9600", "/dev/ttyACM1", 9600, 0},
      {"serial:/dev/ttyUSB0?base=0x40&baud=1000000", "/dev/ttyUSB0", 1000000, 0x40},
      {"serial:/dev/serial/by-id/usb-x:y-if00?baud=115200&base=16",
       "/dev/serial/by-id/usb-x:y-if00", 115200, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    tarnwick::dpc::SerialUri uri;
    std::string problem;
    ASSERT_TRUE(tarnwick::dpc::parseSerialUri(c.uri, uri, &problem)) << problem;
    EXPECT_EQ(uri.path, c.path);
    EXPECT_EQ(uri.baud, c.baud);
    EXPECT_EQ(uri.base, c.base);
  }
  for (const char* bad :
       {"serial:", "serial:dev/ttyUSB0", "serial:/", "serial:/dev/ttyUSB0?",
        "serial:/d?baud=", "serial:/d?baud=12345", "serial:/d?baud=0x1c200",
        "serial:/d?baud=9600&baud=9600", "serial:/d?base=2", "serial:/d?base=4&base=4",
        "serial:/d?parity=even", "serial:/d?baud=9600&", "Serial:/dev/ttyUSB0"}) {
    tarnwick::dpc::SerialUri uri;
    std::string problem;
    EXPECT_FALSE(tarnwick::dpc::parseSerialUri(bad, uri, &problem)) << bad;
    EXPECT_FALSE(problem.empty()) << bad;
  }
}

// An end of the line that reads nothing (a panel hung or gone) never holds the board:
// replies past what the pty holds are lost, as on a line without flow control, and the
// board goes on serving; a reader that comes back gets its own reply.
TEST_F(SerialTest, ALineNobodyReadsNeverHoldsTheBoard) {
  const std::string journal = dir() + "/board.journal";
  BoardProcess board(dir(),
                     {"--serial", "--baud", "4000000", "--reg", "30=0x5a", "--journal", journal});
  ASSERT_TRUE(board.running()) << board.output();
  const int fd = ::open(board.where().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  ::cfmakeraw(&t);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
  // 100 reads of 255 words: 102 kB of replies, more than a pty holds.
  std::vector<std::uint8_t> commands;
  for (int k = 0; k < 100; ++k) {
    const auto c = ub::readCommand(0, 255);
    commands.insert(commands.end(), c.begin(), c.end());
  }
  ASSERT_EQ(::write(fd, commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (accesses(journal).size() < 100u * 255 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(accesses(journal).size(), 100u * 255) << "the board stopped serving";
  // The last reply takes its time on the line before the board says what was lost.
  const std::string lost = " reply bytes lost: the other end reads nothing\n";
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       board.output().find(lost) == std::string::npos && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(board.output().find(lost), std::string::npos) << board.output();

  ASSERT_EQ(::tcflush(fd, TCIFLUSH), 0);
  const auto read = ub::readCommand(30, 1);
  ASSERT_EQ(::write(fd, read.data(), read.size()), static_cast<ssize_t>(read.size()));
  std::vector<std::uint8_t> got;
  for (const auto until = std::chrono::steady_clock::now() + 2s;
       got.size() < 4 && std::chrono::steady_clock::now() < until;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) != 1) continue;
    std::uint8_t buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
  }
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0, 0, 0, 0x5a}));
  ::close(fd);
}

TEST_F(SerialTest, EveryBadReplyFailsTheAccessWithinItsDeadline) {
  struct Case {
    const char* what;
    ScriptedLine::Script script;
    bool succeeds;
    std::string reason;  // how the kept reason starts; the line's path follows
  };
  const Case cases[] = {
      {"healthy", answer, true, ""},
      {"a silent line", [](int, const Bytes&) { return Bytes{}; }, false, "no answer within 1 s"},
      {"a short reply",
       [](int, const Bytes& right) { return Bytes(right.begin(), right.begin() + 2); }, false,
       "short reply: 2 of 4 bytes within 1 s"},
      {"garbage", [](int, const Bytes&) { return Bytes(8, 0xa5); }, false, "garbage on the line"},
      {"the reply and more",
       [](int, const Bytes& right) {
         Bytes more = right;
         more.push_back(0);
         return more;
       },
       false, "garbage on the line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedLine line(c.script);
    ASSERT_FALSE(line.path().empty());
    useUri(line.uri());
    const auto start = Clock::now();
    const Access read = readVia("Lab", 29);
    const auto took = Clock::now() - start;
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(read.ok, c.succeeds) << "erc " << read.erc;
    if (c.succeeds) {
      EXPECT_EQ(read.value, 0x40 + 29);
    } else {
      EXPECT_EQ(read.erc, ercBackend);
      const std::string why = lastFailure();
      EXPECT_TRUE(why.starts_with(c.reason)) << why;
      EXPECT_NE(why.find("(" + line.path() + ")"), std::string::npos) << why;
      const auto again = Clock::now();
      EXPECT_FALSE(readVia("Lab", 29).ok);
      EXPECT_LT(Clock::now() - again, 100ms) << "the back-off holds";
    }
  }
}

// Bytes waiting on the line are no reply: each access starts on an empty line, and after
// a failed exchange the line stays silent long enough for the gateware to drop it.
TEST_F(SerialTest, EachAccessDrainsTheLineAndAFailureIsFollowedBySilence) {
  std::atomic<bool> silent{true};
  ScriptedLine line([&](int, const Bytes& right) { return silent ? Bytes{} : right; });
  ASSERT_FALSE(line.path().empty());
  useUri(line.uri());
  ASSERT_FALSE(readVia("Lab", 29).ok);
  const auto failed = Clock::now();
  silent = false;
  ASSERT_TRUE(DpcInit(nullptr));  // no back-off, but the gateware's timer still runs
  const Access after = readVia("Lab", 30);
  ASSERT_TRUE(after.ok) << "erc " << after.erc;
  EXPECT_EQ(after.value, 0x40 + 30);
  const auto times = line.commandTimes();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(times[1] - failed, 100ms);

  ASSERT_TRUE(line.leave(Bytes{0x00, 0x00, 0x00, 0x2a, 0x17}));  // stale: not what follows asks
  const Access drained = readVia("Lab", 29);
  ASSERT_TRUE(drained.ok) << "erc " << drained.erc;
  EXPECT_EQ(drained.value, 0x40 + 29);
  // A write gets no reply and goes out once.
  ASSERT_TRUE(writeVia("Lab", 29, 0x81).ok);
  ASSERT_TRUE(readVia("Lab", 29).ok);
  EXPECT_EQ(line.commandTimes().size(), 5u);
}

TEST_F(SerialTest, ALinePulledOutFailsTheAccessAndTheNextOpen) {
  auto line = std::make_unique<ScriptedLine>(answer);
  ASSERT_FALSE(line->path().empty());
  useUri(line->uri());
  ASSERT_TRUE(readVia("Lab", 29).ok);
  const std::string path = line->path();
  line->unplug();
  const auto start = Clock::now();
  EXPECT_FALSE(readVia("Lab", 29).ok);
  EXPECT_EQ(lastFailure(), path + " is gone (unplugged?)");
  EXPECT_FALSE(writeVia("Lab", 29, 1).ok);
  EXPECT_LT(Clock::now() - start, 1500ms);
  ASSERT_TRUE(DpcInit(nullptr));
  EXPECT_FALSE(readVia("Lab", 29).ok) << "the device is gone";
  EXPECT_EQ(lastFailure(), "no such device: " + path);
}

TEST_F(SerialTest, APathThatIsNoSerialLineFailsTheOpenAtOnce) {
  const std::string file = dir() + "/regular";
  std::ofstream(file) << "not a line";
  const std::string fifo = dir() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {file, file + " is not a serial device (a regular file)"},
      {fifo, fifo + " is not a serial device (a FIFO)"},
      {dir() + "/missing", "no such device: " + dir() + "/missing"},
      {"/dev/null", "/dev/null is not a serial line"},
      {dir(), "cannot open " + dir() + ": Is a directory"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    useUri("serial:" + path);
    const auto start = Clock::now();
    const Access read = readVia("Lab", 29);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.erc, ercBackend);
    EXPECT_EQ(lastFailure(), reason);
    EXPECT_LT(Clock::now() - start, 200ms) << "a FIFO's open must not wait for a writer";
  }
}

TEST_F(SerialTest, ALineOpenElsewhereOrForbiddenIsRefused) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root opens an exclusive terminal and a forbidden file anyway";
  }
  ScriptedLine line(answer);
  ASSERT_FALSE(line.path().empty());
  sandbox.writeTable("[A]\nuri=" + line.uri() + "\n[B]\nuri=" + line.uri("?baud=115200") + "\n");
  ASSERT_TRUE(DpcInit(nullptr));
  ASSERT_TRUE(readVia("A", 29).ok);
  EXPECT_FALSE(readVia("B", 29).ok) << "A holds the line exclusively";
  EXPECT_EQ(lastFailure("B"), line.path() + " is in use by another program");
  ASSERT_TRUE(DpcInit(nullptr));  // closes A's line
  ASSERT_EQ(::chmod(line.path().c_str(), 0), 0);
  EXPECT_FALSE(readVia("A", 29).ok);
  EXPECT_EQ(lastFailure("A"),
            "permission denied: " + line.path() + " (is the user in the dialout group?)");
}

// One burst per run of consecutive registers, the words in the order asked; a short
// reply fails the batch and writes nothing.
TEST_F(SerialTest, ABatchReadSendsOneBurstPerRunOfConsecutiveRegisters) {
  std::atomic<bool> shortReply{false};
  ScriptedLine line([&](int, const Bytes& right) {
    return shortReply ? Bytes(right.begin(), right.end() - 1) : right;
  });
  ASSERT_FALSE(line.path().empty());
  useUri(line.uri("?baud=115200&verify=all"));
  struct Case {
    std::vector<std::uint8_t> addresses;
    std::vector<std::size_t> bursts;
  };
  std::vector<std::uint8_t> readBack;
  for (std::uint8_t a = 0; a <= 48; ++a) {
    if (a != 28) readBack.push_back(a);
  }
  std::vector<std::uint8_t> every(256);
  for (std::size_t a = 0; a < every.size(); ++a) every[a] = static_cast<std::uint8_t>(a);
  const Case cases[] = {
      {readBack, {28, 20}}, {{1, 3, 4, 5, 9}, {1, 3, 1}}, {{30}, {1}}, {{254, 255}, {2}},
      {every, {255, 1}},
  };
  std::vector<std::size_t> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addresses.size());
    std::vector<std::uint8_t> values(c.addresses.size());
    DpcHandle handle = 0;
    DpcErc erc = 0;
    ASSERT_TRUE(DpcOpenData(&handle, "Lab", &erc, nullptr)) << lastFailure();
    EXPECT_TRUE(DpcGetRegs(handle, c.addresses.data(), static_cast<int>(c.addresses.size()),
                           values.data(), &erc, nullptr))
        << lastFailure();
    DpcCloseData(handle, nullptr);
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i], static_cast<std::uint8_t>(0x40 + c.addresses[i])) << i;
    }
    expected.insert(expected.end(), c.bursts.begin(), c.bursts.end());
    EXPECT_EQ(line.readCounts(), expected);
  }

  shortReply = true;
  std::vector<std::uint8_t> values(readBack.size(), 0xEE);
  DpcHandle handle = 0;
  DpcErc erc = 0;
  ASSERT_TRUE(DpcOpenData(&handle, "Lab", &erc, nullptr));
  EXPECT_FALSE(DpcGetRegs(handle, readBack.data(), static_cast<int>(readBack.size()), values.data(),
                          &erc, nullptr));
  DpcCloseData(handle, nullptr);
  EXPECT_EQ(erc, ercBackend);
  EXPECT_EQ(values, std::vector<std::uint8_t>(readBack.size(), 0xEE));
  EXPECT_TRUE(lastFailure().starts_with("short reply: 111 of 112 bytes")) << lastFailure();
}

// A line reopened after it failed is a link made anew; a Reset's reopen is not.
TEST_F(SerialTest, ALineReopenedAfterAFailureCountsALinkMadeAnew) {
  tarnwick::ManualClock clock;
  tarnwick::ScopedClock installed(clock);
  std::atomic<bool> silent{false};
  ScriptedLine line([&](int, const Bytes& right) { return silent ? Bytes{} : right; });
  ASSERT_FALSE(line.path().empty());
  useUri(line.uri());
  ASSERT_TRUE(readVia("Lab", 29).ok) << lastFailure();
  ASSERT_TRUE(DpcInit(nullptr));
  ASSERT_TRUE(readVia("Lab", 29).ok) << lastFailure();
  EXPECT_EQ(tarnwick::dpc::linkStatus("Lab")->linksRemade, 0u);
  silent = true;
  EXPECT_FALSE(readVia("Lab", 29).ok);
  silent = false;
  clock.advance(2s);
  ASSERT_TRUE(readVia("Lab", 29).ok) << lastFailure();
  const auto link = tarnwick::dpc::linkStatus("Lab");
  EXPECT_EQ(link->linksRemade, 1u);
  EXPECT_TRUE(link->lostAt.has_value());
}

// What a plain user meets: a line opened exclusively, closed and opened again, five
// times, by every path that closes it (a failure, a Reset, the backend's end). The
// pty stays open at its far end, as a board's does, so its exclusive flag would
// outlive each close. Runs as this user when not root, else in a child that drops to
// the user nobody first. Returns what failed; empty when every open went through.
std::string openFiveTimesAsAPlainUser() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128] = {};
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    return std::string("no pty: ") + std::strerror(errno);
  }
  const int far = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::string problem;
  const std::string uri = std::string("serial:") + name;
  for (int round = 0; round < 5 && problem.empty(); ++round) {
    const std::string which = "round " + std::to_string(round) + ": ";
    auto made = tarnwick::dpc::makeBackend("Line", uri);
    if (!made.backend) return "the uri cannot be used: " + made.problem;
    if (auto opened = made.backend->open(); !opened.ok()) {
      problem = which + "open: " + opened.reason;
    } else if (round == 1) {
      made.backend->reset();
      if (auto again = made.backend->open(); !again.ok())
        problem = which + "open after a reset: " + again.reason;
    } else if (round == 2) {
      std::uint8_t value = 0;  // nothing answers at the far end: a fault closes the line
      if (made.backend->getReg(30, value).ok()) problem = which + "an answer from nowhere";
    }
    // The backend's end closes the line.
  }
  if (far >= 0) ::close(far);
  ::close(master);
  return problem;
}

TEST(SerialPlainUserTest, ALineOpensAgainAfterEveryClose) {
  if (::geteuid() != 0) {
    EXPECT_EQ(openFiveTimesAsAPlainUser(), "");
    return;
  }
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    constexpr uid_t kNobody = 65534;
    std::string problem;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      problem = std::string("cannot become nobody: ") + std::strerror(errno);
    } else if (::geteuid() != kNobody) {
      problem = "still root";
    } else {
      problem = openFiveTimesAsAPlainUser();
    }
    (void)!::write(report[1], problem.data(), problem.size());
    ::_exit(problem.empty() ? 0 : 1);
  }
  ::close(report[1]);
  std::string problem;
  char chunk[512];
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;)
    problem.append(chunk, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
