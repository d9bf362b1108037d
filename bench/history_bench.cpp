// The change record's costs. An undo of a commit against the commit's own floor (the
// sleeps of its latch): the record adds the snapshot, the entry and its journal line.
// The journal's append per entry; its reload of the last 200 entries from a full file,
// as the start-up does; and the memory the record holds after 10,000 entries, when undo
// keeps 1,000 and History 1,200, against what it held after 1,000.
#include <benchmark/benchmark.h>

#include <QAction>
#include <chrono>
#include <fstream>
#include <string>

#include "app/TarnwickMain.h"
#include "bench/benchenv.h"
#include "history/Journal.h"
#include "platform/dpc/simboard.h"
#include "platform/vcl/core/strtoint.h"
#include "platform/vcl/edit.h"
#include "platform/win/clock.h"
#include "ui_TarnwickMain.h"

namespace {

using namespace std::chrono;
namespace h = tarnwick::history;

// A clock whose sleeps pass at once: thousands of commits in seconds.
class InstantClock final : public tarnwick::Clock {
 public:
  nanoseconds now() override { return now_; }
  void sleepFor(milliseconds d) override { now_ += d; }

 private:
  nanoseconds now_{0};
};

void Commit(TForm3& form, std::int32_t value) {
  form.ui->PIDPiezoPEdit->SetText(tarnwick::IntToStr(value));
  form.ui->PIDPiezoPEdit->OnExit();
}

void BM_UndoOfACommit(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  sandbox.useDevice("Bench", "sim:");
  tarnwick::dpc::sim::resetBoards();
  TForm3 form;
  tarnwick::bench::CountingClock clock;
  tarnwick::ScopedClock scoped(clock);
  nanoseconds undoWall{0}, undoFloor{0}, commitWall{0}, commitFloor{0};
  std::int32_t value = 2;
  for (auto _ : state) {
    auto floor = clock.requested;
    auto start = steady_clock::now();
    Commit(form, value++);
    commitWall += steady_clock::now() - start;
    commitFloor += clock.requested - floor;
    floor = clock.requested;
    start = steady_clock::now();
    form.Undo1->trigger();  // the menu item's own path
    undoWall += steady_clock::now() - start;
    undoFloor += clock.requested - floor;
  }
  if (form.UndoEntries.canUndo() || !form.UndoEntries.canRedo())
    state.SkipWithError("the undo did not run");
  const double n = static_cast<double>(state.iterations());
  state.counters["undo_ms"] = duration<double, std::milli>(undoWall).count() / n;
  state.counters["commit_ms"] = duration<double, std::milli>(commitWall).count() / n;
  state.counters["floor_ms"] = duration<double, std::milli>(commitFloor).count() / n;
  state.counters["undo_over_commit_floor"] =
      duration<double>(undoWall).count() / duration<double>(commitFloor).count();
  // What the undo costs beyond the same commit by the operator's own path.
  state.counters["undo_over_commit"] =
      duration<double>(undoWall).count() / duration<double>(commitWall).count();
  state.counters["commit_over_floor"] =
      duration<double>(commitWall).count() / duration<double>(commitFloor).count();
  state.counters["undo_floor_equal"] = undoFloor == commitFloor ? 1 : 0;
}
BENCHMARK(BM_UndoOfACommit)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(7)
    ->Apply(tarnwick::bench::MedianAndRange);

// What the record adds to any change: the snapshot, the comparison of every setting, the
// entry, its journal line, the undo list and the menu's text; against a commit's floor.
void BM_RecordPerEntry(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  sandbox.useDevice("Bench", "sim:");
  tarnwick::dpc::sim::resetBoards();
  TForm3 form;
  nanoseconds wall{0};
  for (auto _ : state) {
    const auto start = steady_clock::now();
    form.BeginRecord({}, {}, false);
    ++form.ControllerSettings.PIDPiezoP;  // a change, as a commit makes it
    form.EndRecord();
    wall += steady_clock::now() - start;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["record_us"] = duration<double, std::micro>(wall).count() / n;
  state.counters["record_over_commit_floor"] =
      duration<double>(wall).count() / n / duration<double>(milliseconds(20)).count();
}
BENCHMARK(BM_RecordPerEntry)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(2000)
    ->Repetitions(7)
    ->Apply(tarnwick::bench::MedianAndRange);

h::Entry TypicalEntry(std::int64_t seq) {
  h::Entry e;
  e.run = "4242-1798203787000";
  e.seq = seq;
  e.unixSeconds = 1798203787;
  e.zoneSeconds = 3600;
  e.changes = {{"PIDPiezoP", 27, 12, false}};
  return e;
}

// One line appended per entry, against the floor of the commit it records (a 20 ms latch).
void BM_JournalAppendPerCommit(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  h::JournalFile journal;
  journal.setPlace(sandbox.state().toStdString() + "/tarnwick", {"/home/lab/laser", 2049, 131});
  std::int64_t seq = 0;
  nanoseconds wall{0};
  for (auto _ : state) {
    const auto start = steady_clock::now();
    if (!journal.append(TypicalEntry(seq++)).empty()) state.SkipWithError("append failed");
    wall += steady_clock::now() - start;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["append_us"] = duration<double, std::micro>(wall).count() / n;
  state.counters["append_over_commit_floor"] =
      duration<double>(wall).count() / n / duration<double>(milliseconds(20)).count();
}
BENCHMARK(BM_JournalAppendPerCommit)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(2000)
    ->Repetitions(7)
    ->Apply(tarnwick::bench::MedianAndRange);

// The start-up's reload: the last 200 entries of a journal at its 1 MiB bound.
void BM_JournalReloadOf200(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  const std::string dir = sandbox.state().toStdString() + "/tarnwick";
  const h::Place place{"/home/lab/laser", 2049, 131};
  h::JournalFile journal;
  journal.setPlace(dir, place);
  const std::size_t line = h::EncodeEntry(TypicalEntry(0), place).size();
  for (std::size_t i = 0; i < h::kJournalLimit / line; ++i)
    journal.append(TypicalEntry(static_cast<std::int64_t>(i)));
  nanoseconds wall{0};
  for (auto _ : state) {
    const auto start = steady_clock::now();
    const auto entries = h::ReadJournal(dir, place.path, h::kReloadedEntries);
    wall += steady_clock::now() - start;
    if (entries.size() != h::kReloadedEntries) state.SkipWithError("not 200 entries");
  }
  state.counters["reload_ms"] =
      duration<double, std::milli>(wall).count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_JournalReloadOf200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(50)
    ->Repetitions(7)
    ->Apply(tarnwick::bench::MedianAndRange);

double RssMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Memory after 10,000 commits, each an entry, against after 1,000: the record is bounded.
void BM_RssAfter10000Entries(benchmark::State& state) {
  for (auto _ : state) {
    tarnwick::bench::Sandbox sandbox;
    sandbox.useDevice("Bench", "sim:");
    tarnwick::dpc::sim::resetBoards();
    InstantClock clock;
    tarnwick::ScopedClock scoped(clock);
    TForm3 form;
    const double start = RssMiB();
    for (std::int32_t i = 1; i <= 1000; ++i) Commit(form, i + 1);
    const double after1000 = RssMiB();
    for (std::int32_t i = 1001; i <= 10000; ++i) Commit(form, i + 1);
    const double after10000 = RssMiB();
    if (form.UndoEntries.undoSize() != h::kUndoDepth) state.SkipWithError("undo not full");
    state.counters["rss_mib"] = after10000;
    state.counters["growth_1000_mib"] = after1000 - start;
    state.counters["growth_10000_mib"] = after10000 - start;
    // Once undo is full, the 9,000 entries after the first 1,000 should add nothing. The
    // ratio is left out when the first 1,000 fit in memory the process already had.
    state.counters["growth_after_1000_mib"] = after10000 - after1000;
    if (after1000 > start)
      state.counters["growth_10000_over_1000"] = (after10000 - start) / (after1000 - start);
  }
}
BENCHMARK(BM_RssAfter10000Entries)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
