#pragma once
// What the benchmarks need around the panel: a private device table and working
// directory, and a clock installed for one scope.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "platform/win/clock.h"
#include "support/sandbox/Sandbox.h"

namespace tarnwick::bench {

// The tests' sandbox, with a runtime directory of its own as a desktop session gives:
// the panel's lock and control socket.
class Sandbox : public testing::Sandbox {
 public:
  Sandbox() { useOwnRuntime(); }
};

// The real clock, counting the sleeps asked of it: the floor a measured time is set against.
class CountingClock final : public Clock {
 public:
  std::chrono::nanoseconds now() override { return systemClock().now(); }
  void sleepFor(std::chrono::milliseconds d) override {
    requested += d;
    asked.push_back(d);
    systemClock().sleepFor(d);
  }
  std::chrono::nanoseconds requested{0};
  std::vector<std::chrono::milliseconds> asked;  // each sleep, in order
};

// The same sleeps made bare, one after another on the calling thread (which sleeps as the
// panel's, see main.cpp): how long this machine takes to wake from them.
inline std::chrono::nanoseconds SleepBare(std::span<const std::chrono::milliseconds> sleeps) {
  const auto start = std::chrono::steady_clock::now();
  for (const std::chrono::milliseconds d : sleeps) systemClock().sleepFor(d);
  return std::chrono::steady_clock::now() - start;
}

// CPU time of the calling thread: the panel's own work, which sleeps do not add to.
inline std::chrono::nanoseconds ThreadCpuTime() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// For a repeated benchmark (->Repetitions(N)->Apply(MedianAndRange)): every counter's
// median and range over the repetitions rather than each repetition.
inline void MedianAndRange(benchmark::internal::Benchmark* b) {
  const auto min = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
  };
  const auto max = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
  };
  b->ComputeStatistics("min", min)->ComputeStatistics("max", max)->ReportAggregatesOnly(true);
}

// Operations measured one at a time: the wall time and this thread's CPU of each, and
// the same sleeps made bare, with the benchmark's timing paused: right after each
// operation where sleepBare() is called there, else all at once when reported, so that
// nothing comes between one operation and the next. What an operation costs beyond the
// sleep function itself is its wall time over those.
struct SleptOperations {
  explicit SleptOperations(CountingClock& c) : clock(c) {}

  template <typename Operation>
  void measure(Operation&& operation) {
    const auto start = std::chrono::steady_clock::now();
    const auto cpuStart = ThreadCpuTime();
    operation();
    cpu += ThreadCpuTime() - cpuStart;
    wall += std::chrono::steady_clock::now() - start;
  }
  // The sleeps asked since the last time, made bare.
  void sleepBare(benchmark::State& state) {
    state.PauseTiming();
    sleepRemaining();
    state.ResumeTiming();
  }
  void sleepRemaining() {
    bare += SleepBare(std::span(clock.asked).subspan(slept));
    slept = clock.asked.size();
  }

  // NAME_ms, floor_ms and NAME_over_floor (see ReportAgainstFloor), NAME_cpu_ms,
  // NAME_over_sleeps, and sleeps_over_floor: how late this machine wakes from them.
  void report(benchmark::State& state, const std::string& name);

  CountingClock& clock;
  std::chrono::nanoseconds wall{0};
  std::chrono::nanoseconds cpu{0};
  std::chrono::nanoseconds bare{0};
  std::size_t slept = 0;  // of clock.asked, made bare
};

// Reports the wall time per iteration against the floor of sleeps the clock was asked
// for: NAME_ms, floor_ms and NAME_over_floor.
inline void ReportAgainstFloor(benchmark::State& state, const std::string& name,
                               std::chrono::nanoseconds wall, const CountingClock& clock) {
  using std::chrono::duration;
  const double n = static_cast<double>(state.iterations());
  state.counters[name + "_ms"] = duration<double, std::milli>(wall).count() / n;
  state.counters["floor_ms"] = duration<double, std::milli>(clock.requested).count() / n;
  state.counters[name + "_over_floor"] =
      duration<double>(wall).count() / duration<double>(clock.requested).count();
}

inline void SleptOperations::report(benchmark::State& state, const std::string& name) {
  using std::chrono::duration;
  sleepRemaining();
  ReportAgainstFloor(state, name, wall, clock);
  const double n = static_cast<double>(state.iterations());
  state.counters[name + "_cpu_ms"] = duration<double, std::milli>(cpu).count() / n;
  state.counters[name + "_over_sleeps"] = duration<double>(wall) / duration<double>(bare);
  state.counters["sleeps_over_floor"] = duration<double>(bare) / duration<double>(clock.requested);
}

}  // namespace tarnwick::bench
