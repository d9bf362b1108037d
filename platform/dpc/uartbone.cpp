/*
 * Turns UARTBone commands and replies into bytes and back, for both ends of the line. writeCommand
 * and readCommand build what a client sends and scanReadReply checks what it gets; scanCommand and
 * readReply do the same for the board. The scanners keep no state, so the caller gathers bytes and
 * passes them all again until the status is no longer NeedMore.
 */
#include "platform/dpc/uartbone.h"

namespace tarnwick::dpc::uartbone {
namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Needs four readable bytes. Widening before the shift matters: a byte of 0x80 or more shifted by
// 24 as an int would reach the sign bit.
std::uint32_t get32(const std::uint8_t* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
         std::uint32_t{in[3]};
}

}  // namespace

std::vector<std::uint8_t> writeCommand(std::uint32_t wordAddress,
                                       std::span<const std::uint32_t> words) {
  // The length is one byte, so the caller keeps words within 1 to kMaxWords; 256 would be sent as
  // 0.
  std::vector<std::uint8_t> out{kWrite, static_cast<std::uint8_t>(words.size())};
  put32(out, wordAddress);
  for (const std::uint32_t w : words) put32(out, w);
  return out;
}

std::array<std::uint8_t, kCommandHeaderSize> readCommand(std::uint32_t wordAddress,
                                                         std::uint8_t count) {
  return {kRead,
          count,
          static_cast<std::uint8_t>(wordAddress >> 24),
          static_cast<std::uint8_t>(wordAddress >> 16),
          static_cast<std::uint8_t>(wordAddress >> 8),
          static_cast<std::uint8_t>(wordAddress)};
}

ReplyScan scanReadReply(std::span<const std::uint8_t> received, std::size_t count) {
  ReplyScan out;
  // For count 2 the reply is 8 bytes: 5 ask for more, 9 are a fault.
  const std::size_t size = 4 * count;
  if (received.size() > size) {
    out.status = Status::Fault;
    out.problem = std::to_string(received.size()) + " bytes in answer to a read of " +
                  std::to_string(size);
    return out;
  }
  if (received.size() < size) return out;
  for (std::size_t i = 0; i < count; ++i) out.words.push_back(get32(&received[4 * i]));
  out.status = Status::Complete;
  return out;
}

CommandScan scanCommand(std::span<const std::uint8_t> received) {
  CommandScan out;
  if (received.empty()) return out;
  if (received[0] != kWrite && received[0] != kRead) {
    out.status = Status::Fault;
    out.problem = "unknown command " + std::to_string(received[0]);
    return out;
  }
  if (received.size() < kCommandHeaderSize) return out;
  Command& c = out.command;
  c.write = received[0] == kWrite;
  c.count = received[1];
  if (c.count == 0) {
    out.status = Status::Fault;
    out.problem = "a command of no words";
    return out;
  }
  c.wordAddress = get32(&received[2]);
  // A write of 3 words takes 6 + 12 = 18 bytes, a read just 6. Bytes after that stay for the next
  // scan, and consumed tells the caller how many to remove.
  const std::size_t size = kCommandHeaderSize + (c.write ? 4 * c.count : 0);
  if (received.size() < size) return out;
  if (c.write) {
    for (std::size_t i = 0; i < c.count; ++i) {
      c.words.push_back(get32(&received[kCommandHeaderSize + 4 * i]));
    }
  }
  out.status = Status::Complete;
  out.consumed = size;
  return out;
}

std::vector<std::uint8_t> readReply(std::span<const std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (const std::uint32_t w : words) put32(out, w);
  return out;
}

}  // namespace tarnwick::dpc::uartbone
