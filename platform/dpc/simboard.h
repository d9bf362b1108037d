#pragma once
// The in-process simulated board behind "sim:" uris. One board per device name,
// shared by every channel the process opens to that name, living until the process
// ends (or resetBoards()). It models 8-bit registers: data registers are staged and
// taken by the FPGA when LatchBit (bit 1 of register 30) rises; registers 29 and 30
// read back the byte last written; rising edges of their bits are counted. Every
// access that reaches the board is journaled with the time of the clock in force.
//
// uri syntax (see README.md):  sim:[?key=value[&key=value...]]
//   fail=open | fail=wait | fail=getreg[:ADDR] | fail=putreg[:ADDR]
//                  inject a failure; without ADDR every register fails
//   regN=V         preset register N to V when the board is first created
//   journal=PATH   also append every access to the file PATH, one line each
// Numbers are decimal or 0x hex, 0..255. Anything else is a malformed uri.
#include <array>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dpc/backend.h"

namespace tarnwick::dpc::sim {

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
  std::bitset<256> getreg;  // addresses whose reads fail
  std::bitset<256> putreg;  // addresses whose writes fail
};

struct Config {
  Faults faults;
  std::array<int, 256> presets;  // -1: no preset
  std::string journalPath;       // empty: no journal file
  Config() { presets.fill(-1); }
};

// Parses a whole "sim:..." uri; false with the reason for a malformed one.
bool parseUri(std::string_view uri, Config& out, std::string* problem = nullptr);

class Board {
 public:
  static constexpr std::uint8_t kControlA = 29;
  static constexpr std::uint8_t kControlB = 30;
  static constexpr std::uint8_t kLatchMask = 0x02;  // in register 30
  static constexpr std::size_t kJournalCapacity = 1u << 16;

  // Only the presets of the config matter to the board; faults belong to the uri.
  explicit Board(const Config& config);

  // What the panel side sees: reads return the byte last written (staged for data
  // registers), or the preset, or 0. Both are journaled.
  std::uint8_t read(std::uint8_t address);
  void write(std::uint8_t address, std::uint8_t value);

  // What the FPGA has taken: data registers as of the last latch.
  std::uint8_t active(std::uint8_t address) const { return active_[address]; }
  std::uint8_t staged(std::uint8_t address) const { return staged_[address]; }
  int latchCount() const { return risingEdges(kControlB, kLatchMask); }
  // Rising edges of the bits in mask of register 29 or 30, summed; 0 for any other.
  int risingEdges(std::uint8_t controlRegister, std::uint8_t mask) const;

  // The clock's time when the board was made; journal files count from it.
  std::chrono::nanoseconds madeAt() const { return madeAt_; }
  // The newest access; only after one was made.
  const JournalEntry& lastEntry() const { return ring_[(count_ - 1) % kJournalCapacity]; }

  // The last kJournalCapacity accesses, oldest first.
  std::vector<JournalEntry> journal() const;
  // Every access since the board was made or the journal cleared, dropped ones included.
  std::uint64_t accessCount() const { return count_; }
  void clearJournal();

 private:
  void record(Access kind, std::uint8_t address, std::uint8_t value);

  std::array<std::uint8_t, 256> staged_{};
  std::array<std::uint8_t, 256> active_{};
  std::array<std::array<int, 8>, 2> edges_{};
  std::vector<JournalEntry> ring_;
  std::uint64_t count_ = 0;
  std::chrono::nanoseconds madeAt_;
};

// One access as a journal file line, without the newline: milliseconds since the
// board was made, the kind, the decimal address and the value in hex, for example
// "12.004 put 30 0x40". The sim backend and tarnwick-board write the same lines.
std::string journalLine(std::chrono::nanoseconds sinceMade, Access kind, std::uint8_t address,
                        std::uint8_t value);

// A journal file, opened for appending only. Each line goes out in one write, so a
// killed process leaves whole lines behind.
class JournalFile {
 public:
  // Refuses anything but a regular file (a FIFO would block the panel), with the reason.
  static std::shared_ptr<JournalFile> open(const std::string& path, std::string* problem);
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // False when the line could not be written whole; the first failure is also
  // reported on stderr, since the panel has nowhere else to say it.
  bool append(const std::string& line);
  const std::string& path() const { return path_; }

 private:
  JournalFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  bool reported_ = false;
};

// The board of a device name, or nullptr before the first DpcOpenData on it.
Board* findBoard(std::string_view deviceName);
// Forgets every board (tests). Channels still open keep theirs until closed.
void resetBoards();

// The backend for a "sim:" uri of the named device.
dpc::BackendResult makeBackend(std::string_view deviceName, std::string_view uri);

// The registry's entry. Its check looks at a journal=PATH file (a writable regular
// file, or a new name in a writable folder) without creating it.
extern const Scheme kScheme;

}  // namespace tarnwick::dpc::sim
