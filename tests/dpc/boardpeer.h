#pragma once
// The real tarnwick-board as a peer of the network and serial backends, and the
// accesses the panel makes through the library, for tests that compare journals.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control/Catalogue.h"
#include "device/BoardLink.h"
#include "device/DeviceAccess.h"
#include "platform/dpc/dpcutil.h"

extern char** environ;

namespace tarnwick::testing {

// tarnwick-board as a child process: on a free port of loopback over TCP, or with the
// link its arguments choose (--udp, --serial), where() being its port or its pty.
class BoardProcess {
 public:
  BoardProcess(const std::string& dir, std::vector<std::string> args, int port = 0) {
    static int serial = 0;
    const std::string tag = std::to_string(++serial);
    portFile_ = dir + "/port-" + tag;
    outFile_ = dir + "/out-" + tag;
    std::vector<std::string> argv{TARNWICK_BOARD_PATH, "--port", std::to_string(port),
                                  "--port-file", portFile_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      std::ifstream in(portFile_);
      if (std::getline(in, where_) && !where_.empty()) {
        if (where_.front() != '/') port_ = std::stoi(where_);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~BoardProcess() { stop(); }
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& where() const { return where_; }
  bool running() const { return pid_ > 0 && !where_.empty(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a paused board takes its SIGTERM only once it runs
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Holds the board still, as a machine too busy to run it would.
  void pause() { ::kill(pid_, SIGSTOP); }
  void resume() { ::kill(pid_, SIGCONT); }
  std::string output() const {
    std::ifstream in(outFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string portFile_, outFile_, where_;
};

inline std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The journal without its times: "put 30 0x40".
inline std::vector<std::string> accesses(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& line : lines(path)) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

struct Access {
  bool ok;
  DpcErc erc;
  std::uint8_t value;
};

// The panel's read and write, with the erc of the step that failed.
inline Access readVia(const char* name, std::uint8_t address) {
  DpcHandle handle = 0;
  DpcErc erc = 0;
  std::uint8_t value = 0;
  if (!DpcOpenData(&handle, name, &erc, nullptr)) return {false, erc, 0};
  const bool ok = DpcGetReg(handle, address, &value, &erc, nullptr) != 0;
  DpcCloseData(handle, nullptr);
  return {ok, erc, value};
}

inline Access writeVia(const char* name, std::uint8_t address, std::uint8_t value) {
  DpcHandle handle = 0;
  DpcErc erc = 0;
  DpcTrid trid = 0;
  if (!DpcOpenData(&handle, name, &erc, &trid)) return {false, erc, 0};
  bool ok =
      DpcWaitForTransaction(handle, trid, &erc) && DpcPutReg(handle, address, value, &erc, nullptr);
  DpcCloseData(handle, nullptr);
  return {ok, erc, value};
}

// Writes 0x10 + n to registers 0 to 6, one request each, then reads each back; the
// values read.
inline std::vector<int> writeSevenAndReadBack(const char* name) {
  std::vector<int> got;
  for (std::uint8_t a = 0; a < 7; ++a) {
    // A lost write is silent: the panel's side cannot see it.
    if (!writeVia(name, a, static_cast<std::uint8_t>(0x10 + a)).ok) return {};
  }
  for (std::uint8_t a = 0; a < 7; ++a) {
    const Access read = readVia(name, a);
    got.push_back(read.ok ? read.value : -1);
  }
  return got;
}

// That exchange with a board that drops every third request that writes: the reads,
// and the board's journal of it.
inline const std::vector<int> kEveryThirdWriteLostReads = {0x10, 0x11, 0, 0x13, 0x14, 0, 0x16};
inline const std::vector<std::string> kEveryThirdWriteLostJournal = {
    "put 0 0x10",  "put 1 0x11", "drop 2 0x12", "put 3 0x13", "put 4 0x14",
    "drop 5 0x15", "put 6 0x16", "get 0 0x10",  "get 1 0x11", "get 2 0x00",
    "get 3 0x13",  "get 4 0x14", "get 5 0x00",  "get 6 0x16"};

// What a full push sends, through the board link: every field with its latch, the scan pair again
// as the scan commits send it, every switch by read-modify-write, then the reset strobe.
inline void fullPush(const char* name) {
  namespace control = tarnwick::control;
  namespace regs = tarnwick::regs;
  using namespace tarnwick::device;
  const std::pair<regs::Field, std::int32_t> fields[] = {
      {control::PIDPiezoP.field, 16777215},
      {control::PIDPiezoI.field, 1},
      {control::PIDPiezoD.field, 0},
      {control::PIDPiezoG.field, 65536},
      {control::PIDPiezoSetPoint.field, -1000},
      {control::PIDCurrentP.field, 12},
      {control::PIDCurrentI.field, 345},
      {control::PIDCurrentD.field, 6789},
      {control::PIDCurrentG.field, 10},
      {control::PIDCurrentICutOffFrequency.field, 65535},
      {control::InputLowPassCutOffFreq.field, 500},
      {control::InputHighPassCutOffFreq.field, 5},
      {control::InputOffset.field, -32768},
      {control::InputGain.field, 1},
      {control::ScanStep.field, 3},
      {control::ScanDivider.field, 4},
      {control::ScanOffset.field, 32767},
      {control::ScanAmplitude.field, 1000},
      {control::ScanStep.field, 30},
      {control::ScanDivider.field, 40},
  };
  BoardLink link(name);
  for (const auto& [field, value] : fields) {
    link.writeField(field, value);
    link.latch();
  }
  const std::pair<std::uint8_t, std::uint8_t> switches[] = {
      {29, regs::InputLowPassDisableBit},
      {29, regs::InputHighPassDisableBit},
      {29, regs::PIDPiezoDisableBit},
      {29, regs::PIDCurrentDisableBit},
      {29, regs::TestWaveformBit},
      {29, regs::ScanDisableBit},
      {29, regs::LockBit},
      {30, regs::PIDCurrentICutOffDisableBit},
      {30, regs::BypassAllBit},
      {30, regs::PIDCurrentPolarityBit},
      {30, regs::ScanSetPointBit},
  };
  for (const auto& [address, bit] : switches) {
    link.write(address, static_cast<std::uint8_t>(link.readForChange(address) | bit));
  }
  link.pulse(regs::ControlRegisterA, regs::ResetBit, false);
}

}  // namespace tarnwick::testing
