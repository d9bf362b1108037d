// The full push against its floor: the sleeps it must make (twenty latches of 20 ms).
// Everything above the floor is the panel's own cost. Also the time from building the
// window to its being shown, which includes the start-up push.
#include <benchmark/benchmark.h>

#include <QTest>
#include <chrono>

#include "app/TarnwickMain.h"
#include "bench/benchenv.h"
#include "platform/dpc/simboard.h"
#include "platform/win/clock.h"

namespace {

using namespace std::chrono;

void BM_FullPush(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  sandbox.useDevice("Bench", "sim:");
  tarnwick::dpc::sim::resetBoards();
  TForm3 form;
  tarnwick::bench::CountingClock clock;
  tarnwick::bench::ClockInstalled scoped(clock);
  nanoseconds wall{0};
  for (auto _ : state) {
    const auto start = steady_clock::now();
    form.ApplyAllSettings();
    wall += steady_clock::now() - start;
  }
  tarnwick::bench::ReportAgainstFloor(state, "push", wall, clock);
}
BENCHMARK(BM_FullPush)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_StartToWindowShown(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  sandbox.useDevice("Bench", "sim:");
  for (auto _ : state) {
    tarnwick::dpc::sim::resetBoards();
    auto form = std::make_unique<TForm3>();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) state.SkipWithError("window never shown");
    state.PauseTiming();
    form.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToWindowShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
