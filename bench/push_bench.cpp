// The full push against its floor: the sleeps it must make (twenty latches of 20 ms), and
// against the same sleeps made bare, one after another, right after each push: what the
// push costs beyond the sleep function itself. Also the time from building the window
// to its being shown, which includes the start-up push.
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
  tarnwick::ScopedClock scoped(clock);
  tarnwick::bench::SleptOperations pushes(clock);
  for (auto _ : state) {
    pushes.measure([&] { form.ApplyAllSettings(); });
    pushes.sleepBare(state);
  }
  pushes.report(state, "push");
}
BENCHMARK(BM_FullPush)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(7)
    ->Apply(tarnwick::bench::MedianAndRange);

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
