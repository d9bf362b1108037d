// An idle panel against an idle bare window and text window started the same way, in
// turn: how often its threads wake and how much CPU they take, per minute. Each program
// first stands 3 s after its map (the start-up and the first idle check are over), then
// is sampled for 15 s, scaled up to a minute to keep scripts/bench short. Needs an X
// server: scripts/bench runs the benchmarks under Xvfb.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <thread>

#include "bench/benchenv.h"
#include "bench/board.h"
#include "bench/launch.h"

namespace {

using namespace std::chrono;
using tarnwick::bench::Activity;
using tarnwick::bench::ActivityOf;

constexpr seconds kSettle{3};
constexpr seconds kSample{15};
constexpr double kPerMinute = 60.0 / 15.0;

// What the program's threads did over the sample.
bool SampleIdle(tarnwick::bench::MapWatch& x, const char* program, Activity& out) {
  const tarnwick::bench::Run run = tarnwick::bench::Launch(x, program, [&out](pid_t pid) {
    std::this_thread::sleep_for(kSettle);
    const Activity before = ActivityOf(pid);
    std::this_thread::sleep_for(kSample);
    out = ActivityOf(pid) - before;
  });
  return run.ok;
}

void BM_IdleMinute(benchmark::State& state) {
  const auto kind = static_cast<tarnwick::bench::BoardKind>(state.range(0));
  state.SetLabel(tarnwick::bench::BoardLabel(kind));
  tarnwick::bench::Sandbox sandbox;
  std::optional<tarnwick::bench::Board> board;
  if (!tarnwick::bench::UseBoard(sandbox, kind, board))
    return state.SkipWithError("tarnwick-board did not start");
  tarnwick::bench::MapWatch x;
  if (!x.ok()) return state.SkipWithError("no X server: run under Xvfb");
  Activity panel, bare, text;
  for (auto _ : state) {
    Activity p, b, t;
    if (!SampleIdle(x, tarnwick::bench::PanelBinary(), p) ||
        !SampleIdle(x, TARNWICK_BARE_WINDOW, b) || !SampleIdle(x, TARNWICK_TEXT_WINDOW, t))
      return state.SkipWithError("a window did not show");
    panel = Activity{panel.wakeups + p.wakeups, panel.mainWakeups + p.mainWakeups,
                     panel.cpu + p.cpu, panel.mainCpu + p.mainCpu};
    bare = Activity{bare.wakeups + b.wakeups, 0, bare.cpu + b.cpu, {}};
    text = Activity{text.wakeups + t.wakeups, 0, text.cpu + t.cpu, {}};
  }
  const double n = static_cast<double>(state.iterations());
  const auto perMin = [n](long long count) { return static_cast<double>(count) / n * kPerMinute; };
  const auto msPerMin = [n](nanoseconds t) {
    return duration<double, std::milli>(t).count() / n * kPerMinute;
  };
  state.counters["wakeups_per_min"] = perMin(panel.wakeups);
  state.counters["main_wakeups_per_min"] = perMin(panel.mainWakeups);
  state.counters["bare_wakeups_per_min"] = perMin(bare.wakeups);
  state.counters["text_wakeups_per_min"] = perMin(text.wakeups);
  state.counters["wakeups_minus_bare"] = perMin(panel.wakeups) - perMin(bare.wakeups);
  state.counters["cpu_ms_per_min"] = msPerMin(panel.cpu);
  state.counters["main_cpu_ms_per_min"] = msPerMin(panel.mainCpu);
  state.counters["bare_cpu_ms_per_min"] = msPerMin(bare.cpu);
  state.counters["text_cpu_ms_per_min"] = msPerMin(text.cpu);
  // The bare window may take no CPU at all: the ratio is then left out.
  if (bare.cpu > nanoseconds(0))
    state.counters["cpu_over_bare"] = duration<double>(panel.cpu) / duration<double>(bare.cpu);
}
BENCHMARK(BM_IdleMinute)
    ->Arg(static_cast<int>(tarnwick::bench::BoardKind::Sim))
    ->Arg(static_cast<int>(tarnwick::bench::BoardKind::Tcp))
    ->Arg(static_cast<int>(tarnwick::bench::BoardKind::TcpVerifyAll))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Apply(tarnwick::bench::MedianAndRange);

}  // namespace
