#include "platform/dpc/etherbone.h"

#include <algorithm>

namespace tarnwick::dpc::etherbone {
namespace {

void put32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get32(const std::uint8_t* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
         std::uint32_t{in[3]};
}

Single single(std::uint8_t wcount, std::uint8_t rcount, std::uint32_t first, std::uint32_t second) {
  Single p{};
  std::copy(kMagic.begin(), kMagic.end(), p.begin());
  p[kHeaderSize + 1] = kByteEnable;
  p[kHeaderSize + 2] = wcount;
  p[kHeaderSize + 3] = rcount;
  put32(&p[kHeaderSize + kRecordHeaderSize], first);
  put32(&p[kHeaderSize + kRecordHeaderSize + 4], second);
  return p;
}

bool startsWithMagic(std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min(bytes.size(), kMagic.size());
  return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), kMagic.begin());
}

// The fixed part every packet shares: magic, four zero bytes, flags 0, byte enable.
std::string headerProblem(std::span<const std::uint8_t> p) {
  if (!std::equal(kMagic.begin(), kMagic.end(), p.begin())) return "bad magic";
  for (std::size_t i = kMagic.size(); i < kHeaderSize; ++i) {
    if (p[i] != 0) return "bad packet header";
  }
  if (p[kHeaderSize] != 0 || p[kHeaderSize + 1] != kByteEnable) return "bad record header";
  return {};
}

}  // namespace

Single writePacket(std::uint32_t address, std::uint32_t value) {
  return single(1, 0, address, value);
}

Single readPacket(std::uint32_t address, std::uint32_t returnAddress) {
  return single(0, 1, returnAddress, address);
}

Single readReplyPacket(std::uint32_t value, std::uint32_t returnAddress) {
  return single(1, 0, returnAddress, value);
}

ReplyScan scanReadReply(std::span<const std::uint8_t> buffer, bool connectionStart,
                        std::uint32_t returnAddress) {
  ReplyScan out;
  std::size_t skip = 0;
  if (connectionStart) {
    // A banner ends where the first magic begins; a partial magic at the end of the
    // buffer may still complete.
    while (skip < buffer.size() && !startsWithMagic(buffer.subspan(skip))) ++skip;
    if (skip > kMaxBanner) {
      out.status = ReplyScan::Status::Fault;
      out.problem = "no reply after " + std::to_string(kMaxBanner) + " bytes of banner";
      return out;
    }
  }
  const auto packet = buffer.subspan(skip);
  if (!startsWithMagic(packet)) {
    out.status = ReplyScan::Status::Fault;
    out.problem = "bad magic";
    return out;
  }
  if (packet.size() < kSingleSize) return out;
  if (std::string problem = headerProblem(packet); !problem.empty()) {
    out.status = ReplyScan::Status::Fault;
    out.problem = std::move(problem);
    return out;
  }
  if (packet[kHeaderSize + 2] != 1 || packet[kHeaderSize + 3] != 0) {
    out.status = ReplyScan::Status::Fault;
    out.problem = "reply counts " + std::to_string(packet[kHeaderSize + 2]) + "/" +
                  std::to_string(packet[kHeaderSize + 3]) + ", expected 1/0";
    return out;
  }
  if (get32(&packet[kHeaderSize + kRecordHeaderSize]) != returnAddress) {
    out.status = ReplyScan::Status::Fault;
    out.problem = "reply to another return address";
    return out;
  }
  // Nothing may follow: the bridge answers one request with one packet.
  if (packet.size() > kSingleSize) {
    out.status = ReplyScan::Status::Fault;
    out.problem = "bytes after the reply";
    return out;
  }
  out.status = ReplyScan::Status::Complete;
  out.value = get32(&packet[kHeaderSize + kRecordHeaderSize + 4]);
  out.consumed = skip + kSingleSize;
  return out;
}

RequestScan scanRequest(std::span<const std::uint8_t> buffer) {
  RequestScan out;
  if (!startsWithMagic(buffer)) {
    out.status = RequestScan::Status::Fault;
    out.problem = "bad magic";
    return out;
  }
  constexpr std::size_t kFixed = kHeaderSize + kRecordHeaderSize;
  if (buffer.size() < kFixed) return out;
  if (std::string problem = headerProblem(buffer); !problem.empty()) {
    out.status = RequestScan::Status::Fault;
    out.problem = std::move(problem);
    return out;
  }
  const std::size_t wcount = buffer[kHeaderSize + 2];
  const std::size_t rcount = buffer[kHeaderSize + 3];
  if (wcount == 0 && rcount == 0) {
    out.status = RequestScan::Status::Fault;
    out.problem = "empty record";
    return out;
  }
  const std::size_t size = kFixed + (wcount ? 4 + 4 * wcount : 0) + (rcount ? 4 + 4 * rcount : 0);
  if (buffer.size() < size) return out;
  const std::uint8_t* p = &buffer[kFixed];
  if (wcount) {
    out.request.writeAddress = get32(p);
    p += 4;
    for (std::size_t i = 0; i < wcount; ++i, p += 4) out.request.writes.push_back(get32(p));
  }
  if (rcount) {
    out.request.returnAddress = get32(p);
    p += 4;
    for (std::size_t i = 0; i < rcount; ++i, p += 4) out.request.reads.push_back(get32(p));
  }
  out.status = RequestScan::Status::Complete;
  out.consumed = size;
  return out;
}

std::vector<std::uint8_t> replyPacket(std::uint32_t returnAddress,
                                      std::span<const std::uint32_t> values) {
  std::vector<std::uint8_t> p(kHeaderSize + kRecordHeaderSize + 4 + 4 * values.size());
  std::copy(kMagic.begin(), kMagic.end(), p.begin());
  p[kHeaderSize + 1] = kByteEnable;
  p[kHeaderSize + 2] = static_cast<std::uint8_t>(values.size());
  put32(&p[kHeaderSize + kRecordHeaderSize], returnAddress);
  for (std::size_t i = 0; i < values.size(); ++i) {
    put32(&p[kHeaderSize + kRecordHeaderSize + 4 + 4 * i], values[i]);
  }
  return p;
}

}  // namespace tarnwick::dpc::etherbone
