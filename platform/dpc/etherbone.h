#pragma once
// Etherbone packets as LiteX's litex_server speaks them: an 8-byte header and one
// record, every field big-endian. The board's registers are 32-bit bus words; the
// panel's register n is the word at base + 4 * n, its value the word's low byte.
// Building and parsing are pure so that they can be tested and fuzzed alone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::dpc::etherbone {

inline constexpr std::array<std::uint8_t, 4> kMagic{0x4e, 0x6f, 0x10, 0x44};
inline constexpr std::size_t kHeaderSize = 8;        // magic and four zero bytes
inline constexpr std::size_t kRecordHeaderSize = 4;  // 00 0f WCOUNT RCOUNT
inline constexpr std::uint8_t kByteEnable = 0x0f;
// One write or one read, and the reply to a read, are all this long.
inline constexpr std::size_t kSingleSize = kHeaderSize + kRecordHeaderSize + 8;
// Bytes before the first magic that a connection's start may carry (a banner).
inline constexpr std::size_t kMaxBanner = 4096;

using Single = std::array<std::uint8_t, kSingleSize>;

Single writePacket(std::uint32_t address, std::uint32_t value);
// The reply comes back as a write of the value to returnAddress.
Single readPacket(std::uint32_t address, std::uint32_t returnAddress = 0);
Single readReplyPacket(std::uint32_t value, std::uint32_t returnAddress = 0);
// LiteX's Ethernet Etherbone core stops answering a record of more reads than this
// until it restarts, so a batch read goes out in records of at most this many.
inline constexpr std::size_t kMaxRecordReads = 16;
// One record reading each address (1..255 of them); the reply writes the words, in
// order, to returnAddress, returnAddress + 4, ...
std::vector<std::uint8_t> readsPacket(std::span<const std::uint32_t> addresses,
                                      std::uint32_t returnAddress = 0);

// The client's view of the bytes received since its request went out.
struct ReplyScan {
  enum class Status { NeedMore, Complete, Fault };
  Status status = Status::NeedMore;
  std::uint32_t value = 0;            // Complete: the (first) word read
  std::vector<std::uint32_t> values;  // Complete: every word read
  std::size_t consumed = 0;           // Complete: bytes of the buffer used, banner included
  std::string problem;                // Fault: why
};

// Looks for the reply to one single read in buffer. At the start of a connection the
// bytes before the first magic are a banner and are skipped (at most kMaxBanner);
// anywhere else the reply must start at once. The reply must be exactly one record
// writing one word to returnAddress.
ReplyScan scanReadReply(std::span<const std::uint8_t> buffer, bool connectionStart,
                        std::uint32_t returnAddress = 0);
// The same for a record of count reads: one record writing count words.
ReplyScan scanReadsReply(std::span<const std::uint8_t> buffer, bool connectionStart,
                         std::size_t count, std::uint32_t returnAddress = 0);

// The server's view: one whole packet of any counts.
struct Request {
  std::uint32_t writeAddress = 0;
  std::vector<std::uint32_t> writes;  // to writeAddress, writeAddress + 4, ...
  std::uint32_t returnAddress = 0;
  std::vector<std::uint32_t> reads;  // addresses
};

struct RequestScan {
  enum class Status { NeedMore, Complete, Fault };
  Status status = Status::NeedMore;
  Request request;
  std::size_t consumed = 0;
  std::string problem;
};

RequestScan scanRequest(std::span<const std::uint8_t> buffer);
// A reply to a request's reads: one record writing the words to returnAddress.
std::vector<std::uint8_t> replyPacket(std::uint32_t returnAddress,
                                      std::span<const std::uint32_t> values);

// --- one packet per UDP datagram, as a LiteX Ethernet core answers them -------------

// Byte 2 of the header: version 1 in the high nibble, then the flags.
inline constexpr std::uint8_t kVersionFlags = 0x10;
inline constexpr std::uint8_t kProbeFlag = 0x01;       // "are you there?"
inline constexpr std::uint8_t kProbeReplyFlag = 0x02;  // "yes"
// A probe is a header with the probe flag and four bytes of padding, as LiteX's
// host tools send it.
inline constexpr std::size_t kProbeSize = kHeaderSize + 4;
using ProbeBytes = std::array<std::uint8_t, kProbeSize>;
ProbeBytes probePacket();
// The board's answer: the probe's header with the probe-reply flag instead.
std::vector<std::uint8_t> probeReplyPacket(std::span<const std::uint8_t> probe);

// What a datagram that arrived from the board is.
struct Datagram {
  enum class Kind { ReadReply, ProbeReply, Probe, Request, Stray };
  Kind kind = Kind::Stray;
  std::uint32_t returnAddress = 0;    // ReadReply: where the board wrote the words
  std::uint32_t value = 0;            // ReadReply: the first word
  std::vector<std::uint32_t> values;  // ReadReply: every word, one or more
  std::string problem;                // Stray: why it is nothing we asked for
};
Datagram classifyDatagram(std::span<const std::uint8_t> datagram);

// Matches the replies to one read at a time. Each try of a read gets its own return
// address from a counter that never repeats soon, so a duplicate or a late reply to
// an earlier read is never taken for the answer to a later one.
class ReadMatcher {
 public:
  // Forgets the tries of the read before.
  void startRead() { tries_ = 0; }
  // The return address of the read's next try.
  std::uint32_t nextTry();
  // The word, when the datagram answers one of this read's tries.
  bool offer(std::span<const std::uint8_t> datagram, std::uint32_t& value,
             std::string* whyNot = nullptr) const;
  // The words of a read of values.size() registers, when the datagram answers one of
  // its tries with exactly that many.
  bool offer(std::span<const std::uint8_t> datagram, std::span<std::uint32_t> values,
             std::string* whyNot = nullptr) const;
  static constexpr int kMaxTries = 3;

 private:
  std::uint32_t counter_ = 0;
  int tries_ = 0;
  std::array<std::uint32_t, kMaxTries> addresses_{};
};

}  // namespace tarnwick::dpc::etherbone
