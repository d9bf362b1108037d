#pragma once
// A program started as a desktop would start it, on the xcb platform, watched from exec
// to its window mapped, then measured while it stands idle: its peak memory and what its
// threads did. Needs an X server: scripts/bench runs the benchmarks under Xvfb.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnwick::bench {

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
  nanoseconds cpuToMapped{0};  // every thread's, from exec to the map
  double peakMiB = 0;
};

// The process's peak resident size so far, from /proc (VmHWM, in kB); 0 if unknown. Not
// the rusage of the reaped child: a spawned child's ru_maxrss includes the parent's
// memory it ran in until its exec.
inline double PeakResidentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

// The panel the benchmarks start: this build's, or another build's named in
// TARNWICK_BENCH_PANEL, to measure two builds one after the other under the same load.
inline const char* PanelBinary() {
  const char* other = std::getenv("TARNWICK_BENCH_PANEL");
  return other && *other ? other : TARNWICK_BINARY;
}

// What the threads of a process have done so far: how often they were woken (each
// switch to the CPU after a sleep or a preemption) and their CPU time, the main thread's
// apart. From /proc/PID/task/*/status and schedstat.
struct Activity {
  long long wakeups = 0;
  long long mainWakeups = 0;
  nanoseconds cpu{0};
  nanoseconds mainCpu{0};
};

inline long long SwitchCount(const std::string& task) {
  std::ifstream status(task + "/status");
  long long n = 0;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      n += std::strtoll(line.c_str() + line.find(':') + 1, nullptr, 10);
  return n;
}

inline nanoseconds TaskCpu(const std::string& task) {
  std::ifstream schedstat(task + "/schedstat");
  long long ns = 0;
  schedstat >> ns;
  return nanoseconds(ns);
}

inline Activity ActivityOf(pid_t pid) {
  Activity a;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return a;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + e->d_name;
    const long long w = SwitchCount(task);
    const nanoseconds c = TaskCpu(task);
    a.wakeups += w;
    a.cpu += c;
    if (std::to_string(pid) == e->d_name) {
      a.mainWakeups = w;
      a.mainCpu = c;
    }
  }
  ::closedir(dir);
  return a;
}

inline Activity operator-(const Activity& a, const Activity& b) {
  return {a.wakeups - b.wakeups, a.mainWakeups - b.mainWakeups, a.cpu - b.cpu,
          a.mainCpu - b.mainCpu};
}

// Starts program on the xcb platform, waits for its window, runs whileUp with its pid,
// takes its peak memory, ends it with SIGTERM and reaps it.
inline Run Launch(MapWatch& x, const char* program, const std::function<void(pid_t)>& whileUp) {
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
    run.cpuToMapped = ActivityOf(pid).cpu;
    whileUp(pid);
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

// The same, standing idle for a while.
inline Run Launch(MapWatch& x, const char* program, milliseconds idle) {
  return Launch(x, program, [idle](pid_t) { std::this_thread::sleep_for(idle); });
}

}  // namespace tarnwick::bench
