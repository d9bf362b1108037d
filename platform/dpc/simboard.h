#pragma once
// The in-process simulated board behind "sim:" uris. One board per device name,
// shared by every channel the process opens to that name, living until the process
// ends (or resetBoards()). It models 8-bit registers: data registers are staged and
// taken by the FPGA when LatchBit (bit 1 of register 30) rises; registers 29 and 30
// read back the byte last written; strobe bits are counted on their rising edge.
// Every access is journaled with the time of the clock in force.
//
// uri syntax:  sim:[?key=value[&key=value...]]
//   fail=open|wait|getreg|putreg[:ADDR][,...]   inject a failure (getreg/putreg may
//                                                name one register address)
//   regN=V                                       preset register N (0..255) to V (0..255,
//                                                decimal or 0x hex)
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::sim {

enum class Access : std::uint8_t { Read, Write };

struct JournalEntry {
  std::chrono::nanoseconds time;
  Access kind;
  std::uint8_t address;
  std::uint8_t value;
  bool operator==(const JournalEntry&) const = default;
};

struct Faults {
  bool open = false;
  bool wait = false;
  bool getreg = false;  // every register, unless getregAddress is set
  int getregAddress = -1;
  bool putreg = false;
  int putregAddress = -1;
};

struct Config {
  Faults faults;
  std::array<int, 256> presets;  // -1: no preset
  Config() { presets.fill(-1); }
};

// Parses the part after "sim:"; false for a malformed form.
bool parseUri(std::string_view uri, Config& out);

class Board {
 public:
  static constexpr std::uint8_t kControlA = 29;
  static constexpr std::uint8_t kControlB = 30;
  static constexpr std::uint8_t kLatchMask = 0x02;  // in register 30
  static constexpr std::size_t kJournalCapacity = 1u << 16;

  explicit Board(const Config& config);

  const Faults& faults() const { return config_.faults; }

  // What the panel side sees: reads return the byte last written (staged for data
  // registers), or the preset, or 0.
  std::uint8_t read(std::uint8_t address);
  void write(std::uint8_t address, std::uint8_t value);

  // What the FPGA has taken: data registers as of the last latch.
  std::uint8_t active(std::uint8_t address) const { return active_[address]; }
  std::uint8_t staged(std::uint8_t address) const { return staged_[address]; }
  int latchCount() const { return latches_; }
  // Rising edges of a strobe bit of register 29 or 30.
  int risingEdges(std::uint8_t controlRegister, std::uint8_t mask) const;

  // The last kJournalCapacity accesses, oldest first.
  std::vector<JournalEntry> journal() const;
  void clearJournal();

 private:
  Config config_;
  std::array<std::uint8_t, 256> staged_{};
  std::array<std::uint8_t, 256> active_{};
  std::array<std::array<int, 8>, 2> edges_{};
  int latches_ = 0;
  std::vector<JournalEntry> ring_;
  std::size_t next_ = 0;
  bool wrapped_ = false;
};

// The board of a device name, or nullptr before the first DpcOpenData on it.
Board* findBoard(std::string_view deviceName);
// Forgets every board (tests).
void resetBoards();

}  // namespace tarnwick::sim
