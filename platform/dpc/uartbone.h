#pragma once
// UARTBone, LiteX's bridge from a serial line to the bus. A command is its code, a
// length (words, 1 to 255), the 32-bit big-endian word address (the bus address / 4),
// then for a write the words, big-endian. A write has no reply; a read is answered by
// its words alone, with no header. Building and parsing are pure so that they can be
// tested and fuzzed alone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::dpc::uartbone {

inline constexpr std::uint8_t kWrite = 0x01;
inline constexpr std::uint8_t kRead = 0x02;
inline constexpr std::size_t kCommandHeaderSize = 6;  // code, length, word address
inline constexpr std::size_t kMaxWords = 255;

std::vector<std::uint8_t> writeCommand(std::uint32_t wordAddress,
                                       std::span<const std::uint32_t> words);
std::array<std::uint8_t, kCommandHeaderSize> readCommand(std::uint32_t wordAddress,
                                                         std::uint8_t count);

enum class Status { NeedMore, Complete, Fault };

// The client's view: the bytes received since a read of count words went out.
struct ReplyScan {
  Status status = Status::NeedMore;
  std::vector<std::uint32_t> words;  // Complete
  std::string problem;               // Fault
};
// More bytes than the reply holds are a fault: the line carries something else.
ReplyScan scanReadReply(std::span<const std::uint8_t> received, std::size_t count);

// The board's view: one command at the start of the received bytes.
struct Command {
  bool write = false;
  std::uint32_t wordAddress = 0;
  std::size_t count = 0;              // words read or written
  std::vector<std::uint32_t> words;   // a write's
};
struct CommandScan {
  Status status = Status::NeedMore;
  Command command;
  std::size_t consumed = 0;  // Complete
  std::string problem;       // Fault
};
CommandScan scanCommand(std::span<const std::uint8_t> received);
std::vector<std::uint8_t> readReply(std::span<const std::uint32_t> words);

}  // namespace tarnwick::dpc::uartbone
