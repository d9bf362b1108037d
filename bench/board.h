#pragma once
// tarnwick-board as a child process for the life of one benchmark: over TCP on a free
// loopback port, or with the link its arguments choose (--udp, --serial); where() is
// its port or its pty.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchenv.h"

extern char** environ;

namespace tarnwick::bench {

class Board {
 public:
  Board(const std::string& dir, std::vector<std::string> args = {}) {
    using namespace std::chrono;
    const std::string portFile = dir + "/board.where";
    std::vector<std::string> argv{TARNWICK_BOARD_PATH, "--quiet", "--port", "0",
                                  "--port-file",       portFile};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    if (posix_spawn(&pid_, raw[0], nullptr, nullptr, raw.data(), environ) != 0) {
      pid_ = -1;
      return;
    }
    const auto giveUp = steady_clock::now() + seconds(10);
    while (steady_clock::now() < giveUp) {
      std::ifstream in(portFile);
      if (std::getline(in, where_) && !where_.empty()) return;
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  ~Board() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  const std::string& where() const { return where_; }
  bool up() const { return !where_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string where_;
};

// The boards a started panel is measured on: the built-in simulated one, and
// tarnwick-board over TCP and over a serial line (a pty); the last over TCP with an idle
// check that also reads the data registers back.
enum class BoardKind { Sim, Tcp, Serial, TcpVerifyAll };

inline const char* BoardLabel(BoardKind kind) {
  switch (kind) {
    case BoardKind::Sim:
      return "sim:";
    case BoardKind::Tcp:
      return "tcp";
    case BoardKind::Serial:
      return "serial";
    case BoardKind::TcpVerifyAll:
      return "tcp verify=all";
  }
  return "";
}

// Makes the sandbox's one device a board of that kind, starting tarnwick-board into
// board where it needs one. False when the board did not start.
inline bool UseBoard(const Sandbox& sandbox, BoardKind kind, std::optional<Board>& board) {
  if (kind == BoardKind::Sim) {
    sandbox.useDevice("Bench", "sim:");
    return true;
  }
  if (kind == BoardKind::Tcp || kind == BoardKind::TcpVerifyAll) {
    board.emplace(sandbox.work().toStdString());
    sandbox.useDevice("Lab", "tcp://127.0.0.1:" + board->where() +
                                 (kind == BoardKind::TcpVerifyAll ? "?verify=all" : ""));
  } else {
    board.emplace(sandbox.work().toStdString(),
                  std::vector<std::string>{"--serial", "--baud", "115200"});
    sandbox.useDevice("Lab", "serial:" + board->where() + "?baud=115200");
  }
  return board->up();
}

}  // namespace tarnwick::bench
