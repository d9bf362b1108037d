// The tcp: backend on loopback against tarnwick-board: single register accesses, one
// channel per access as the window makes them, and the full push against its floor
// (the sleeps it must make). A push over TCP should cost little beyond the floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/TarnwickMain.h"
#include "bench/benchenv.h"
#include "platform/dpc/dpcutil.h"
#include "platform/win/clock.h"

extern char** environ;

namespace {

using namespace std::chrono;

// tarnwick-board on a free loopback port, for the life of one benchmark.
class Board {
 public:
  explicit Board(const std::string& dir) {
    const std::string portFile = dir + "/board.port";
    std::vector<std::string> argv{TARNWICK_BOARD_PATH, "--quiet", "--port", "0",
                                  "--port-file",       portFile};
    // posix_spawn takes mutable char pointers ended by a null. These point into the strings of
    // argv, so argv must neither change nor go away before the call returns.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    // posix_spawn reports failure by its return value and may leave the pid unspecified, so a
    // failed start puts back the -1 that the destructor tests for.
    if (posix_spawn(&pid_, raw[0], nullptr, nullptr, raw.data(), environ) != 0) {
      pid_ = -1;
      return;
    }
    // The port file is polled every 5 ms for up to 10 s. If no number turns up, port_ stays 0 and
    // up() is false, while the destructor still ends the process that was started.
    const auto giveUp = steady_clock::now() + seconds(10);
    while (steady_clock::now() < giveUp) {
      std::ifstream in(portFile);
      if (in >> port_) return;
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  ~Board() {
    // With no child there is nothing to end, and kill with a pid of -1 would signal every process
    // this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child, so it is gone before the sandbox, declared earlier in each
    // benchmark and so destroyed later, is torn down.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A copy would signal and wait for the same process a second time.
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  std::string uri() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  bool up() const { return port_ > 0; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Opens a channel, reads one register and closes it again, so a timed read includes all three. A
// failed open returns before there is a handle to close; a failed read still closes.
bool readOnce(const char* name, std::uint8_t address, std::uint8_t& value) {
  DpcHandle handle = 0;
  DpcErc erc = 0;
  if (!DpcOpenData(&handle, name, &erc, nullptr)) return false;
  const bool ok = DpcGetReg(handle, address, &value, &erc, nullptr) != 0;
  DpcGetFirstError(handle);
  DpcCloseData(handle, &erc);
  return ok;
}

bool writeOnce(const char* name, std::uint8_t address, std::uint8_t value) {
  DpcHandle handle = 0;
  DpcErc erc = 0;
  DpcTrid trid = 0;
  if (!DpcOpenData(&handle, name, &erc, &trid)) return false;
  // The register is written only if the wait for the open's transaction succeeds; otherwise the &&
  // skips the write. The channel is closed either way.
  const bool ok =
      DpcWaitForTransaction(handle, trid, &erc) && DpcPutReg(handle, address, value, &erc, nullptr);
  DpcGetFirstError(handle);
  DpcCloseData(handle, &erc);
  return ok;
}

void BM_TcpRegisterRead(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  Board board(sandbox.work().toStdString());
  if (!board.up()) return state.SkipWithError("tarnwick-board did not start");
  // The address holds the port read from the port file, so the device can be entered only once the
  // board is up, and DpcInit comes after that.
  sandbox.useDevice("Lab", board.uri());
  if (!DpcInit(nullptr)) return state.SkipWithError("DpcInit failed");
  std::uint8_t value = 0;
  for (auto _ : state) {
    if (!readOnce("Lab", 30, value)) return state.SkipWithError("read failed");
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
  sandbox.useDevice("Lab", board.uri());
  if (!DpcInit(nullptr)) return state.SkipWithError("DpcInit failed");
  std::uint8_t value = 0;
  for (auto _ : state) {
    // Each write sends a value different from the one before. The 8 bits wrap from 255 to 0, so
    // after 300 writes the value is 44.
    if (!writeOnce("Lab", 0, ++value)) return state.SkipWithError("write failed");
  }
  std::uint8_t last = 0;
  if (!readOnce("Lab", 0, last) || last != value) state.SkipWithError("writes lost");
  state.SetItemsProcessed(state.iterations());
  DpcInit(nullptr);
}
BENCHMARK(BM_TcpRegisterWrite)->UseRealTime();

void BM_TcpFullPush(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  Board board(sandbox.work().toStdString());
  if (!board.up()) return state.SkipWithError("tarnwick-board did not start");
  sandbox.useDevice("Lab", board.uri());
  // Built before the counting clock is installed, so the sleeps of its construction stay out of
  // the count.
  TForm3 form;
  tarnwick::bench::CountingClock clock;
  tarnwick::bench::ClockInstalled scoped(clock);
  std::uint8_t value = 0;
  if (!readOnce("Lab", 29, value)) return state.SkipWithError("the board does not answer");
  nanoseconds wall{0};
  for (auto _ : state) {
    const auto start = steady_clock::now();
    form.ApplyAllSettings();
    wall += steady_clock::now() - start;
  }
  tarnwick::bench::ReportAgainstFloor(state, "push", wall, clock);
  DpcInit(nullptr);
}
BENCHMARK(BM_TcpFullPush)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
