// The control socket over a held connection, from the request's send to its reply's
// last byte: a set of one parameter against its floor (the latch's two 10 ms waits),
// and a get of every setting against a ping, the channel's own round trip.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <string>

#include "app/TarnwickMain.h"
#include "bench/benchenv.h"
#include "platform/dpc/simboard.h"

namespace {

using namespace std::chrono;

// A script's end, in this thread: the kernel takes the request at once, and the panel's
// event loop is turned until the reply line is in.
class Script {
 public:
  explicit Script(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Script() { ::close(fd_); }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;
  bool ok() const { return ok_; }

  // The reply to one request line; empty when the panel closed the connection.
  std::string Ask(const std::string& line) {
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      return {};
    std::string reply;
    for (;;) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return {};
      reply.append(buf, static_cast<std::size_t>(n));
      if (reply.back() == '\n') return reply;
    }
  }

 private:
  int fd_;
  bool ok_ = false;
};

struct ControlledPanel {
  ControlledPanel() {
    sandbox.useDevice("Bench", "sim:");
    tarnwick::dpc::sim::resetBoards();
    form = std::make_unique<TForm3>();
    path = dir.path().toStdString() + "/panel.sock";
    problem = form->OpenControlSocket(path);
  }
  tarnwick::bench::Sandbox sandbox;
  QTemporaryDir dir;
  std::unique_ptr<TForm3> form;
  std::string path;
  std::string problem;
};

void BM_ControlSetOverFloor(benchmark::State& state) {
  ControlledPanel panel;
  if (!panel.problem.empty()) return state.SkipWithError(panel.problem.c_str());
  Script script(panel.path);
  tarnwick::bench::CountingClock clock;
  tarnwick::ScopedClock scoped(clock);
  nanoseconds wall{0};
  int value = 12;
  for (auto _ : state) {
    // A value that differs each time, so each is a commit that reaches the board.
    const std::string line =
        "{\"op\":\"set\",\"values\":{\"PIDPiezoP\":" + std::to_string(value ^= 1) + "}}\n";
    const auto start = steady_clock::now();
    const std::string reply = script.Ask(line);
    wall += steady_clock::now() - start;
    if (reply.rfind("{\"ok\":true", 0) != 0) return state.SkipWithError(reply.c_str());
  }
  tarnwick::bench::ReportAgainstFloor(state, "set", wall, clock);
}
BENCHMARK(BM_ControlSetOverFloor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(50)
    ->Repetitions(7)
    ->Apply(tarnwick::bench::MedianAndRange);

// Alternated on one connection, so a slow moment of the machine falls on both alike.
void BM_ControlGetAllOverPing(benchmark::State& state) {
  ControlledPanel panel;
  if (!panel.problem.empty()) return state.SkipWithError(panel.problem.c_str());
  Script script(panel.path);
  nanoseconds ping{0};
  nanoseconds get{0};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto start = steady_clock::now();
    const std::string pong = script.Ask("{\"op\":\"ping\"}\n");
    ping += steady_clock::now() - start;
    start = steady_clock::now();
    const std::string all = script.Ask("{\"op\":\"get\"}\n");
    get += steady_clock::now() - start;
    if (pong.empty() || all.rfind("{\"ok\":true", 0) != 0) return state.SkipWithError("no reply");
    bytes = all.size();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ping_us"] = duration<double, std::micro>(ping).count() / n;
  state.counters["get_all_us"] = duration<double, std::micro>(get).count() / n;
  state.counters["get_all_over_ping"] = duration<double>(get) / duration<double>(ping);
  state.counters["get_all_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ControlGetAllOverPing)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(2000)
    ->Repetitions(7)
    ->Apply(tarnwick::bench::MedianAndRange);

}  // namespace
