// The real binary from exec to its window mapped, and its peak memory when it has stood
// idle for 2 s, each against two peers started the same way: a bare Qt window, and a
// plain text window (a main window with the panel's menus, a label and an edit in its
// fonts), the three taken in turn so that all meet the same load. The floor of the
// start-up is a peer plus the sleeps the panel's construction asks for (the start-up
// push); beside it, the same sleeps as this machine sleeps them. Needs an X server:
// scripts/bench runs the benchmarks under Xvfb.
#include <benchmark/benchmark.h>

#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "app/TarnwickMain.h"
#include "bench/benchenv.h"
#include "bench/board.h"
#include "bench/launch.h"
#include "platform/dpc/simboard.h"
#include "platform/win/clock.h"

namespace {

using namespace std::chrono;
using tarnwick::bench::Launch;
using tarnwick::bench::MapWatch;
using tarnwick::bench::Run;

// The sleeps the panel's construction asks for, each in turn, counted without sleeping.
class AskedSleeps final : public tarnwick::Clock {
 public:
  nanoseconds now() override { return tarnwick::systemClock().now(); }
  void sleepFor(milliseconds d) override { each.push_back(d); }
  std::vector<milliseconds> each;
};

std::vector<milliseconds> StartUpSleeps() {
  tarnwick::dpc::sim::resetBoards();
  AskedSleeps clock;
  tarnwick::ScopedClock scoped(clock);
  TForm3 form;
  return clock.each;
}

void BM_ExecToWindowMapped(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  sandbox.useDevice("Bench", "sim:");
  MapWatch x;
  if (!x.ok()) {
    state.SkipWithError("no X server: run under Xvfb");
    return;
  }
  // The sleeps as slept here end late by the kernel's wake-up, which no window can
  // shorten and the floor of asked sleeps leaves out.
  const std::vector<milliseconds> asked = StartUpSleeps();
  const nanoseconds sleeps = std::accumulate(asked.begin(), asked.end(), nanoseconds{0});
  nanoseconds panel{0}, bare{0}, text{0}, slept{0};
  nanoseconds panelCpu{0}, bareCpu{0}, textCpu{0};
  for (auto _ : state) {
    const Run p = Launch(x, tarnwick::bench::PanelBinary(), milliseconds(0));
    const Run b = Launch(x, TARNWICK_BARE_WINDOW, milliseconds(0));
    const Run t = Launch(x, TARNWICK_TEXT_WINDOW, milliseconds(0));
    if (!p.ok || !b.ok || !t.ok) {
      state.SkipWithError("a window did not show");
      return;
    }
    slept += tarnwick::bench::SleepBare(asked);
    panel += p.toMapped;
    bare += b.toMapped;
    text += t.toMapped;
    panelCpu += p.cpuToMapped;
    bareCpu += b.cpuToMapped;
    textCpu += t.cpuToMapped;
    state.SetIterationTime(duration<double>(p.toMapped).count());
  }
  const double n = static_cast<double>(state.iterations());
  const auto ms = [n](nanoseconds t) { return duration<double, std::milli>(t).count() / n; };
  const double sleepsMs = duration<double, std::milli>(sleeps).count();
  state.counters["bare_ms"] = ms(bare);
  state.counters["text_ms"] = ms(text);
  state.counters["sleeps_ms"] = sleepsMs;
  state.counters["start_over_bare"] = duration<double>(panel) / duration<double>(bare);
  state.counters["start_over_floor"] =
      duration<double>(panel) / (duration<double>(bare) + n * duration<double>(sleeps));
  state.counters["excess_over_bare_ms"] = ms(panel) - ms(bare) - sleepsMs;
  state.counters["excess_over_text_ms"] = ms(panel) - ms(text) - sleepsMs;
  // The same against the sleeps as slept here, in the same run: the window's own excess.
  state.counters["slept_ms"] = ms(slept);
  state.counters["excess_over_text_slept_ms"] = ms(panel) - ms(text) - ms(slept);
  // CPU before the map, which the sleeps do not add to.
  state.counters["cpu_ms"] = ms(panelCpu);
  state.counters["cpu_over_bare"] = duration<double>(panelCpu) / duration<double>(bareCpu);
  state.counters["cpu_over_text"] = duration<double>(panelCpu) / duration<double>(textCpu);
  state.counters["cpu_minus_text_ms"] = ms(panelCpu) - ms(textCpu);
}
BENCHMARK(BM_ExecToWindowMapped)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(8)
    ->Apply(tarnwick::bench::MedianAndRange);

void BM_PeakMemoryIdle2s(benchmark::State& state) {
  const auto kind = static_cast<tarnwick::bench::BoardKind>(state.range(0));
  state.SetLabel(tarnwick::bench::BoardLabel(kind));
  tarnwick::bench::Sandbox sandbox;
  std::optional<tarnwick::bench::Board> board;
  if (!tarnwick::bench::UseBoard(sandbox, kind, board))
    return state.SkipWithError("tarnwick-board did not start");
  MapWatch x;
  if (!x.ok()) {
    state.SkipWithError("no X server: run under Xvfb");
    return;
  }
  double panel = 0, bare = 0, text = 0;
  for (auto _ : state) {
    const Run p = Launch(x, tarnwick::bench::PanelBinary(), seconds(2));
    const Run b = Launch(x, TARNWICK_BARE_WINDOW, seconds(2));
    const Run t = Launch(x, TARNWICK_TEXT_WINDOW, seconds(2));
    if (!p.ok || !b.ok || !t.ok) {
      state.SkipWithError("a window did not show");
      return;
    }
    panel = std::max(panel, p.peakMiB);
    bare = std::max(bare, b.peakMiB);
    text = std::max(text, t.peakMiB);
  }
  state.counters["peak_MiB"] = panel;
  state.counters["bare_peak_MiB"] = bare;
  state.counters["text_peak_MiB"] = text;
  state.counters["peak_over_bare"] = panel / bare;
  state.counters["peak_over_text"] = panel / text;
}
BENCHMARK(BM_PeakMemoryIdle2s)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Apply(tarnwick::bench::MedianAndRange);

}  // namespace
