// The real binary from exec to its window mapped, and its peak memory when it has stood
// idle for 2 s, each against a bare Qt window started the same way, the two taken in turn
// so that both meet the same load. The floor of the start-up is the bare window plus the
// sleeps the panel's construction asks for (the start-up push). Needs an X server:
// scripts/bench runs the benchmarks under Xvfb.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/TarnwickMain.h"
#include "bench/benchenv.h"
#include "platform/dpc/simboard.h"
#include "platform/win/clock.h"

extern char** environ;

namespace {

using namespace std::chrono;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Told of every window mapped on the screen's root, i.e. every top-level window (there is
// no window manager under Xvfb to reparent them).
class MapWatch {
 public:
  MapWatch() : c_(xcb_connect(nullptr, nullptr)) {
    if (!ok()) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    const char* name = "_NET_WM_PID";
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    if (atom) netWmPid_ = atom->atom;
  }
  ~MapWatch() { xcb_disconnect(c_); }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  bool ok() const { return xcb_connection_has_error(c_) == 0; }

  // When a top-level window of pid was first seen mapped; nullopt if none was by giveUp
  // or the process ended first.
  std::optional<steady_clock::time_point> waitForMap(pid_t pid, steady_clock::time_point giveUp) {
    for (;;) {
      while (xcb_generic_event_t* raw = xcb_poll_for_event(c_)) {
        const auto seen = steady_clock::now();
        Reply<xcb_generic_event_t> event(raw, &std::free);
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) continue;
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
        if (map->event == root_ && ownedBy(map->window, pid)) return seen;
      }
      const auto left = duration_cast<milliseconds>(giveUp - steady_clock::now()).count();
      if (left <= 0 || !ok() || ended(pid)) return std::nullopt;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
  }

 private:
  // Without reaping it, so that its caller still gets its resource use.
  static bool ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
  }

  bool ownedBy(xcb_window_t w, pid_t pid) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, netWmPid_, XCB_ATOM_CARDINAL, 0, 1),
                               nullptr),
        &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) return false;
    std::uint32_t owner = 0;
    std::memcpy(&owner, xcb_get_property_value(reply.get()), sizeof owner);
    return owner == static_cast<std::uint32_t>(pid);
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_atom_t netWmPid_ = XCB_ATOM_NONE;
};

struct Run {
  bool ok = false;
  nanoseconds toMapped{0};
  double peakMiB = 0;
};

// The process's peak resident size so far, from /proc (VmHWM, in kB); 0 if unknown. Not
// the rusage of the reaped child: a spawned child's ru_maxrss includes the parent's
// memory it ran in until its exec.
double PeakResidentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

// Starts program on the xcb platform, waits for its window, lets it stand idle, takes
// its peak memory, ends it with SIGTERM and reaps it.
Run Launch(MapWatch& x, const char* program, milliseconds idle) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.emplace_back(*e);
  env.emplace_back("QT_QPA_PLATFORM=xcb");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};

  Run run;
  pid_t pid = -1;
  const auto start = steady_clock::now();
  if (::posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()) != 0) return run;
  const auto mapped = x.waitForMap(pid, start + seconds(30));
  if (mapped) {
    run.toMapped = *mapped - start;
    std::this_thread::sleep_for(idle);
    run.peakMiB = PeakResidentMiB(pid);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  const auto giveUp = steady_clock::now() + seconds(10);
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && steady_clock::now() < giveUp)
    std::this_thread::sleep_for(milliseconds(5));
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return run;
  }
  run.ok = mapped.has_value() && run.peakMiB > 0;
  return run;
}

// The sleeps the panel's construction asks for, counted without sleeping.
class AskedSleeps final : public tarnwick::Clock {
 public:
  nanoseconds now() override { return tarnwick::systemClock().now(); }
  void sleepFor(milliseconds d) override { asked += d; }
  nanoseconds asked{0};
};

nanoseconds StartUpSleeps() {
  tarnwick::dpc::sim::resetBoards();
  AskedSleeps clock;
  tarnwick::ScopedClock scoped(clock);
  TForm3 form;
  return clock.asked;
}

void BM_ExecToWindowMapped(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  sandbox.useDevice("Bench", "sim:");
  MapWatch x;
  if (!x.ok()) {
    state.SkipWithError("no X server: run under Xvfb");
    return;
  }
  const nanoseconds sleeps = StartUpSleeps();
  nanoseconds panel{0};
  nanoseconds bare{0};
  for (auto _ : state) {
    const Run p = Launch(x, TARNWICK_BINARY, milliseconds(0));
    const Run b = Launch(x, TARNWICK_BARE_WINDOW, milliseconds(0));
    if (!p.ok || !b.ok) {
      state.SkipWithError("a window did not show");
      return;
    }
    panel += p.toMapped;
    bare += b.toMapped;
    state.SetIterationTime(duration<double>(p.toMapped).count());
  }
  const double n = static_cast<double>(state.iterations());
  const auto ms = [n](nanoseconds t) { return duration<double, std::milli>(t).count() / n; };
  state.counters["bare_ms"] = ms(bare);
  state.counters["sleeps_ms"] = duration<double, std::milli>(sleeps).count();
  state.counters["start_over_bare"] = duration<double>(panel) / duration<double>(bare);
  state.counters["start_over_floor"] =
      duration<double>(panel) / (duration<double>(bare) + n * duration<double>(sleeps));
  state.counters["excess_ms"] = ms(panel) - ms(bare) - duration<double, std::milli>(sleeps).count();
}
BENCHMARK(BM_ExecToWindowMapped)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2)
    ->Repetitions(8)
    ->Apply(tarnwick::bench::MedianAndRange);

void BM_PeakMemoryIdle2s(benchmark::State& state) {
  tarnwick::bench::Sandbox sandbox;
  sandbox.useDevice("Bench", "sim:");
  MapWatch x;
  if (!x.ok()) {
    state.SkipWithError("no X server: run under Xvfb");
    return;
  }
  double panel = 0;
  double bare = 0;
  for (auto _ : state) {
    const Run p = Launch(x, TARNWICK_BINARY, seconds(2));
    const Run b = Launch(x, TARNWICK_BARE_WINDOW, seconds(2));
    if (!p.ok || !b.ok) {
      state.SkipWithError("a window did not show");
      return;
    }
    panel = std::max(panel, p.peakMiB);
    bare = std::max(bare, b.peakMiB);
  }
  state.counters["peak_MiB"] = panel;
  state.counters["bare_peak_MiB"] = bare;
  state.counters["peak_over_bare"] = panel / bare;
}
BENCHMARK(BM_PeakMemoryIdle2s)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Apply(tarnwick::bench::MedianAndRange);

}  // namespace
