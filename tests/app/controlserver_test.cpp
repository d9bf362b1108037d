// The control socket's own rules, with a stand-in for the window behind it: who may
// connect, how many, how long a line and how long half of one may be, and what becomes
// of a client that stops reading. None of them may hold up another client.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/ControlServer.h"
#include "control_client.h"

namespace tarnwick::testing {
namespace {

using app::ControlServer;
using namespace std::chrono_literals;

class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0700), 0);
    path = dir.path().toStdString() + "/panel.sock";
  }
  void Listen() {
    server = std::make_unique<ControlServer>(
        [this](const remote::Request& r, bool& watch) {
          watch = r.op == remote::Op::Watch;
          if (r.op == remote::Op::Set) QTest::qSleep(5);  // a latch's worth of work
          return remote::OkReply(r.id, {{"payload", std::string(payload, 'x')}});
        },
        nullptr, halfLine);
    ASSERT_EQ(server->listen(path), "");
  }

  QTemporaryDir dir;
  std::string path;
  std::size_t payload = 0;
  std::chrono::milliseconds halfLine = app::kHalfLineTimeout;
  std::unique_ptr<ControlServer> server;
};

TEST_F(ControlServerTest, ServesLinesInOrderAndSurvivesBadOnes) {
  Listen();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ControlClient c(path);
  ASSERT_TRUE(c.connected());
  // Two requests in one write, a CRLF, a blank line and bad JSON between them.
  ASSERT_TRUE(c.Send("{\"op\":\"ping\",\"id\":1}\r\n\n{oops\n{\"op\":\"ping\",\"id\":2}\n"));
  EXPECT_EQ(c.ReadLine(), R"({"ok":true,"id":1,"payload":""})");
  EXPECT_NE(c.ReadLine().find(R"("ok":false,"error":"bad JSON at byte 1)"), std::string::npos);
  EXPECT_EQ(c.ReadLine(), R"({"ok":true,"id":2,"payload":""})");
}

TEST_F(ControlServerTest, ANinthClientIsRefusedUntilOneLeaves) {
  Listen();
  std::vector<std::unique_ptr<ControlClient>> clients;
  for (int k = 0; k < 8; ++k) {
    clients.push_back(std::make_unique<ControlClient>(path));
    EXPECT_EQ(clients.back()->Exchange(R"({"op":"ping"})"), R"({"ok":true,"payload":""})");
  }
  ControlClient ninth(path);
  EXPECT_EQ(ninth.ReadLine(),
            R"({"ok":false,"error":"refused: the panel serves at most 8 clients at once"})");
  EXPECT_EQ(ninth.ReadLine(), "EOF");
  clients.pop_back();
  QTRY_COMPARE(server->clients(), 7u);
  ControlClient next(path);
  EXPECT_EQ(next.Exchange(R"({"op":"ping"})"), R"({"ok":true,"payload":""})");
}

// Scripts that connect while the window is busy (a push runs on its thread) wait in the
// kernel's queue, and each is served or told why not once the window is back: none is
// turned away by a short queue, nor held in its connect.
TEST_F(ControlServerTest, ABurstOfClientsWhileTheWindowIsBusyIsAnsweredWhole) {
  Listen();
  std::vector<std::unique_ptr<ControlClient>> clients;
  for (int k = 0; k < 20; ++k) {  // no event runs meanwhile
    clients.push_back(std::make_unique<ControlClient>(path, false));
    ASSERT_TRUE(clients.back()->connected()) << k << ": " << std::strerror(clients.back()->error());
  }
  for (std::size_t k = 0; k < clients.size(); ++k) {
    SCOPED_TRACE(k);
    clients[k]->Send("{\"op\":\"ping\"}\n");  // a refused one may be closed already
    EXPECT_EQ(
        clients[k]->ReadLine(),
        k < 8 ? R"({"ok":true,"payload":""})"
              : R"({"ok":false,"error":"refused: the panel serves at most 8 clients at once"})");
  }
}

TEST_F(ControlServerTest, AClientWithManyRequestsWaitingTakesOnePerRound) {
  Listen();
  ControlClient busy(path);
  std::string requests;
  for (int k = 0; k < 200; ++k) requests += "{\"op\":\"set\",\"values\":{\"PIDPiezoP\":1}}\n";
  ASSERT_TRUE(busy.Send(requests));  // a second of work queued at once
  QCoreApplication::processEvents();
  ControlClient other(path);
  EXPECT_EQ(other.Exchange(R"({"op":"ping"})"), R"({"ok":true,"payload":""})");
  // Served long before the other's queue is through.
  int answered = 0;
  ::fcntl(busy.fd(), F_SETFL, O_NONBLOCK);
  char buf[65536];
  for (ssize_t n; (n = ::recv(busy.fd(), buf, sizeof buf, 0)) > 0;)
    answered += static_cast<int>(std::count(buf, buf + n, '\n'));
  EXPECT_LT(answered, 100);
}

TEST_F(ControlServerTest, ALineOverTheLimitIsRefusedAndTheConnectionClosed) {
  Listen();
  ControlClient c(path);
  ASSERT_TRUE(c.Send(std::string(5000, ' ')));
  EXPECT_EQ(
      c.ReadLine(),
      R"({"ok":false,"error":"a request line holds at most 4096 bytes; the connection is closed"})");
  EXPECT_EQ(c.ReadLine(), "EOF");
  // A whole line over the limit is refused, and the connection kept.
  ControlClient d(path);
  EXPECT_NE(d.Exchange(R"({"op":"ping"})" + std::string(4100, ' ')).find("at most 4096"),
            std::string::npos);
  EXPECT_EQ(d.Exchange(R"({"op":"ping"})"), R"({"ok":true,"payload":""})");
}

// The half-line bound, shortened: a client that sends half a line is served nothing
// and dropped once the bound passes, while another is served throughout.
TEST_F(ControlServerTest, HalfALineIsDroppedAfterItsTimeoutWhileOthersAreServed) {
  halfLine = 400ms;
  Listen();
  ControlClient slow(path);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(slow.Send(R"({"op":)"));
  ControlClient other(path);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(other.Exchange(R"({"op":"ping"})"), R"({"ok":true,"payload":""})");
    QTest::qWait(50);
  }
  EXPECT_EQ(
      slow.ReadLine(5000),
      R"({"ok":false,"error":"a request line was not finished within 400 ms; the connection is closed"})");
  // Not before its time, however long the other's exchanges took.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, halfLine) << "dropped before its time";
  EXPECT_EQ(slow.ReadLine(), "EOF");
  EXPECT_EQ(other.Exchange(R"({"op":"ping"})"), R"({"ok":true,"payload":""})");
}

// docs/control.md promises clients 10 s for a line.
TEST(ControlServer, TheHalfLineBoundIsTenSeconds) {
  EXPECT_EQ(app::kHalfLineTimeout, std::chrono::seconds(10));
}

TEST_F(ControlServerTest, AClientThatStopsReadingIsDroppedAtOneMebibyte) {
  payload = 64 * 1024;
  Listen();
  ControlClient deaf(path);
  std::string requests;
  for (int k = 0; k < 40; ++k) requests += "{\"op\":\"ping\"}\n";  // 2.5 MiB of replies
  ASSERT_TRUE(deaf.Send(requests));
  ControlClient other(path);
  QTRY_COMPARE_WITH_TIMEOUT(server->clients(), 1u, 20000);
  EXPECT_NE(other.Exchange(R"({"op":"ping"})").find(R"("ok":true)"), std::string::npos);
  // The deaf client finds its connection closed once it reads what was sent.
  std::string last;
  for (int k = 0; k < 100 && last != "EOF"; ++k) last = deaf.ReadLine();
  EXPECT_EQ(last, "EOF");
}

TEST_F(ControlServerTest, AStaleSocketIsReplacedAndOursRemovedAtTheEnd) {
  {
    // A dead panel's socket: bound, never unlinked.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  Listen();
  ControlClient c(path);
  EXPECT_EQ(c.Exchange(R"({"op":"ping"})"), R"({"ok":true,"payload":""})");
  server.reset();
  EXPECT_NE(::access(path.c_str(), F_OK), 0);

  // Anything but a socket under the name is left alone, and said so.
  const int file = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ::close(file);
  ControlServer other([](const remote::Request&, bool&) { return std::string(); });
  EXPECT_EQ(other.listen(path), path + " exists and is not a socket");
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
}

// The directory and the socket are opened to everyone, so only the peer check is left
// to refuse a stranger: a child of this process that has become another user connects.
TEST_F(ControlServerTest, AnotherUserIsRefusedByThePeerCheck) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  Listen();
  ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0711), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  // The child enters the directory through a descriptor, so no directory above it (a
  // private temporary directory, say) needs to let the other user through.
  const int dirFd = ::open(dir.path().toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here: the parent's threads are gone in the child.
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0 || ::fchdir(dirFd) != 0)
      ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, "panel.sock", sizeof "panel.sock");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(4);
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
      if (::write(out[1], buf, static_cast<std::size_t>(n)) != n) ::_exit(5);
    ::_exit(0);
  }
  ::close(out[1]);
  ::close(dirFd);
  std::string seen;
  int status = 0;
  QElapsedTimer t;
  t.start();
  while (::waitpid(child, &status, WNOHANG) == 0 && t.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  char buf[512];
  ssize_t n;
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) seen.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(seen,
            "{\"ok\":false,\"error\":\"refused: this panel serves only its own user (uid 0)\"}\n");
}

}  // namespace
}  // namespace tarnwick::testing
