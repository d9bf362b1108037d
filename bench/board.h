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
#include <string>
#include <thread>
#include <vector>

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

}  // namespace tarnwick::bench
