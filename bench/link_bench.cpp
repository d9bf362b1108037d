// The links to tarnwick-board: over TCP on loopback, single register accesses, one
// channel per access as the window makes them; and the full push against its floor
// (the sleeps it must make) over TCP, over UDP on loopback (the board on 127.0.0.2),
// and over a pty at 115200 baud, where the line's own pace is reported beside it. A
// push over a network link should cost little beyond the floor.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "app/TarnwickMain.h"
#include "bench/benchenv.h"
#include "bench/board.h"
#include "device/DeviceAccess.h"
#include "device/map/RegisterMap.h"
#include "platform/dpc/dpcutil.h"
#include "platform/dpc/tcpbackend.h"
#include "platform/dpc/uartbone.h"
#include "platform/win/clock.h"

namespace {

using namespace std::chrono;

using tarnwick::bench::Board;

std::string tcpUri(const Board& board) { return "tcp://127.0.0.1:" + board.where(); }

using tarnwick::device::ReadRegister;
using tarnwick::device::WriteRegister;
using tarnwick::regs::ControlRegisterA;
using tarnwick::regs::ControlRegisterB;

void BM_TcpRegisterRead(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  Board board(sandbox.work().toStdString());
  if (!board.up()) return state.SkipWithError("tarnwick-board did not start");
  sandbox.useDevice("Lab", tcpUri(board));
  if (!DpcInit(nullptr)) return state.SkipWithError("DpcInit failed");
  std::uint8_t value = 0;
  for (auto _ : state) {
    if (!ReadRegister("Lab", ControlRegisterB, value)) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
  DpcInit(nullptr);  // drops the connection before the board goes
}
BENCHMARK(BM_TcpRegisterRead)->UseRealTime();

// A write gets no reply; the read after the loop makes sure the board took them all.
void BM_TcpRegisterWrite(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  Board board(sandbox.work().toStdString());
  if (!board.up()) return state.SkipWithError("tarnwick-board did not start");
  sandbox.useDevice("Lab", tcpUri(board));
  if (!DpcInit(nullptr)) return state.SkipWithError("DpcInit failed");
  std::uint8_t value = 0;
  for (auto _ : state) {
    if (!WriteRegister("Lab", 0, ++value)) return state.SkipWithError("write failed");
  }
  std::uint8_t last = 0;
  if (!ReadRegister("Lab", 0, last) || last != value) state.SkipWithError("writes lost");
  state.SetItemsProcessed(state.iterations());
  DpcInit(nullptr);
}
BENCHMARK(BM_TcpRegisterWrite)->UseRealTime();

// One push after another on the window's own path; the wall time and the sleeps.
bool pushes(benchmark::State& state, nanoseconds& wall, tarnwick::bench::CountingClock& clock) {
  TForm3 form;
  tarnwick::ScopedClock scoped(clock);
  std::uint8_t value = 0;
  if (!ReadRegister("Lab", ControlRegisterA, value)) {
    state.SkipWithError("the board does not answer");
    return false;
  }
  for (auto _ : state) {
    const auto start = steady_clock::now();
    form.ApplyAllSettings();
    wall += steady_clock::now() - start;
  }
  return true;
}

void BM_TcpFullPush(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  Board board(sandbox.work().toStdString());
  if (!board.up()) return state.SkipWithError("tarnwick-board did not start");
  sandbox.useDevice("Lab", tcpUri(board));
  tarnwick::bench::CountingClock clock;
  nanoseconds wall{0};
  if (pushes(state, wall, clock)) tarnwick::bench::ReportAgainstFloor(state, "push", wall, clock);
  DpcInit(nullptr);
}
BENCHMARK(BM_TcpFullPush)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A UDP port free on 127.0.0.1 and 127.0.0.2: the panel's end and the board's.
int freePortOnBoth() {
  auto bound = [](const char* address, int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    tarnwick::dpc::SocketAddress a;
    tarnwick::dpc::numericAddress(address, static_cast<std::uint16_t>(port), a);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  for (int i = 0; i < 100; ++i) {
    const int panel = bound("127.0.0.1", 0);
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(panel, reinterpret_cast<sockaddr*>(&a), &length);
    const int port = ntohs(a.sin_port);
    const int board = bound("127.0.0.2", port);
    ::close(panel);
    if (board >= 0) {
      ::close(board);
      return port;
    }
  }
  return 0;
}

void BM_UdpFullPush(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  const int port = freePortOnBoth();
  Board board(sandbox.work().toStdString(),
              {"--udp", std::to_string(port), "--address", "127.0.0.2"});
  if (port == 0 || !board.up()) return state.SkipWithError("tarnwick-board did not start");
  sandbox.useDevice("Lab", "udp://127.0.0.2:" + std::to_string(port));
  tarnwick::bench::CountingClock clock;
  nanoseconds wall{0};
  if (pushes(state, wall, clock)) tarnwick::bench::ReportAgainstFloor(state, "push", wall, clock);
  DpcInit(nullptr);
}
BENCHMARK(BM_UdpFullPush)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// At 115200 baud the line, not the panel, sets the pace: wire_ms is what the bytes of
// one push take on it (10 bits a byte, both ways), counted from the board's journal.
void BM_SerialFullPush(benchmark::State& state) {
  constexpr double kBaud = 115200;
  tarnwick::bench::Sandbox sandbox;
  const std::string journal = sandbox.work().toStdString() + "/board.journal";
  Board board(sandbox.work().toStdString(), {"--serial", "--baud", "115200", "--journal", journal});
  if (!board.up()) return state.SkipWithError("tarnwick-board did not start");
  sandbox.useDevice("Lab", "serial:" + board.where() + "?baud=115200");
  tarnwick::bench::CountingClock clock;
  nanoseconds wall{0};
  if (!pushes(state, wall, clock)) return;
  tarnwick::bench::ReportAgainstFloor(state, "push", wall, clock);
  DpcInit(nullptr);
  // A put is the command's header (code, length, address) and one word; a get the header
  // out and one word back: 10 bytes each. The first get is the check before the pushes;
  // the window pushed once as it was made.
  namespace ub = tarnwick::dpc::uartbone;
  constexpr double kPut = ub::kCommandHeaderSize + 4;
  constexpr double kGet = ub::kCommandHeaderSize + 4;
  double bytes = -kGet;
  std::ifstream in(journal);
  for (std::string line; std::getline(in, line);) {
    bytes += line.find(" put ") != std::string::npos ? kPut : kGet;
  }
  const double n = static_cast<double>(state.iterations()) + 1;
  const double wireMs = bytes / n * 10 / kBaud * 1000;
  state.counters["wire_ms"] = wireMs;
}
BENCHMARK(BM_SerialFullPush)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
