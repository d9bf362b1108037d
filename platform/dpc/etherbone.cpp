/*
 * Builds and parses Etherbone packets, for byte streams and for single datagrams. A read's reply
 * has the form of a write whose base is the return address given in the request, and that address
 * ties the two together. The stream scanners take the bytes received so far and either wait for
 * more, report a fault or say how much a whole packet consumed. For datagrams, ReadMatcher gives
 * each try of a read its own return address, and classifyDatagram() sorts what arrives before a
 * reply is matched to a try.
 */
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

// A write and a read of one word have the same length. They differ in the counts and in the
// meaning of the two words: address and value for a write, return address and address to read for
// a read. Bytes not set here stay 0, which headerProblem() insists on.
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

// Compares only as many bytes as there are, so a cut-off magic passes, and so does an empty
// buffer. Callers still have to check the length before they read on.
bool startsWithMagic(std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min(bytes.size(), kMagic.size());
  return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), kMagic.begin());
}

// The fixed part every packet shares: magic, four zero bytes, flags 0, byte enable.
std::string headerProblem(std::span<const std::uint8_t> p) {
  // Nothing here checks the length, so both scanners first make sure that the packet and record
  // headers are there.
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

std::vector<std::uint8_t> readsPacket(std::span<const std::uint32_t> addresses,
                                      std::uint32_t returnAddress) {
  std::vector<std::uint8_t> p(kHeaderSize + kRecordHeaderSize + 4 + 4 * addresses.size());
  std::copy(kMagic.begin(), kMagic.end(), p.begin());
  p[kHeaderSize + 1] = kByteEnable;
  // One byte holds the count, so a packet carries at most 255 addresses.
  p[kHeaderSize + 3] = static_cast<std::uint8_t>(addresses.size());
  put32(&p[kHeaderSize + kRecordHeaderSize], returnAddress);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    put32(&p[kHeaderSize + kRecordHeaderSize + 4 + 4 * i], addresses[i]);
  }
  return p;
}

ReplyScan scanReadReply(std::span<const std::uint8_t> buffer, bool connectionStart,
                        std::uint32_t returnAddress) {
  return scanReadsReply(buffer, connectionStart, 1, returnAddress);
}

ReplyScan scanReadsReply(std::span<const std::uint8_t> buffer, bool connectionStart,
                         std::size_t count, std::uint32_t returnAddress) {
  ReplyScan out;
  std::size_t skip = 0;
  if (connectionStart) {
    // A banner ends where the first magic begins; a partial magic at the end of the
    // buffer may still complete.
    while (skip < buffer.size() && !startsWithMagic(buffer.subspan(skip))) ++skip;
    // With no magic in sight, skip reaches the buffer's end, so this fires only once more than
    // kMaxBanner bytes have come without one. A banner of exactly kMaxBanner bytes still passes.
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
  const std::size_t size = kHeaderSize + kRecordHeaderSize + 4 + 4 * count;
  // The headers are judged as soon as they are in, ahead of the full length: a wrong reply may be
  // shorter than the expected one, and waiting for the rest would hide the fault.
  if (packet.size() < kHeaderSize + kRecordHeaderSize) return out;
  if (std::string problem = headerProblem(packet); !problem.empty()) {
    out.status = ReplyScan::Status::Fault;
    out.problem = std::move(problem);
    return out;
  }
  if (packet[kHeaderSize + 2] != count || packet[kHeaderSize + 3] != 0) {
    out.status = ReplyScan::Status::Fault;
    out.problem = "reply counts " + std::to_string(packet[kHeaderSize + 2]) + "/" +
                  std::to_string(packet[kHeaderSize + 3]) + ", expected " + std::to_string(count) +
                  "/0";
    return out;
  }
  if (packet.size() < size) return out;
  if (get32(&packet[kHeaderSize + kRecordHeaderSize]) != returnAddress) {
    out.status = ReplyScan::Status::Fault;
    out.problem = "reply to another return address";
    return out;
  }
  // Nothing may follow: the bridge answers one request with one packet.
  if (packet.size() > size) {
    out.status = ReplyScan::Status::Fault;
    out.problem = "bytes after the reply";
    return out;
  }
  out.status = ReplyScan::Status::Complete;
  for (std::size_t i = 0; i < count; ++i) {
    out.values.push_back(get32(&packet[kHeaderSize + kRecordHeaderSize + 4 + 4 * i]));
  }
  out.value = out.values.empty() ? 0 : out.values.front();
  // Counts the banner as well as the packet.
  out.consumed = skip + size;
  return out;
}

// Unlike the reply scanner, this skips no banner and lets bytes follow the record; consumed tells
// where they start.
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
  // Each part present has a base address and its words: 1 write and 2 reads take 8 + 12 = 20 bytes
  // after the headers. A part with count 0 is left out, base address included.
  const std::size_t size = kFixed + (wcount ? 4 + 4 * wcount : 0) + (rcount ? 4 + 4 * rcount : 0);
  if (buffer.size() < size) return out;
  // Taken only after the length check: with at least one count above 0 there are 8 or more bytes
  // here, so the index is in range.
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

ProbeBytes probePacket() {
  ProbeBytes p{};
  std::copy(kMagic.begin(), kMagic.end(), p.begin());
  p[2] = kVersionFlags | kProbeFlag;
  return p;
}

std::vector<std::uint8_t> probeReplyPacket(std::span<const std::uint8_t> probe) {
  std::vector<std::uint8_t> p(probe.begin(), probe.end());
  // Only the flags byte changes; whatever else the probe held goes back as it came.
  if (p.size() > 2) p[2] = kVersionFlags | kProbeReplyFlag;
  return p;
}

Datagram classifyDatagram(std::span<const std::uint8_t> datagram) {
  Datagram out;
  auto stray = [&](std::string why) {
    out.kind = Datagram::Kind::Stray;
    out.problem = std::move(why);
    return out;
  };
  if (datagram.size() < kHeaderSize) return stray("too short for an Etherbone header");
  if (datagram[0] != kMagic[0] || datagram[1] != kMagic[1]) return stray("bad magic");
  // The third byte is split, so the magic is not compared whole: its high four bits must match
  // here, and its low four are the flags sorted out below.
  if ((datagram[2] & 0xf0) != kVersionFlags || datagram[3] != kMagic[3]) {
    return stray("another Etherbone version or bus width");
  }
  const std::uint8_t flags = datagram[2] & 0x0f;
  // The probe flags are tested before any record is parsed, since a probe needs none. With both
  // flags set, the datagram counts as a reply.
  if (flags & kProbeReplyFlag) {
    out.kind = Datagram::Kind::ProbeReply;
    return out;
  }
  if (flags & kProbeFlag) {
    out.kind = Datagram::Kind::Probe;
    return out;
  }
  if (flags != 0) return stray("unknown header flags");
  const auto scan = scanRequest(datagram);
  if (scan.status == RequestScan::Status::NeedMore) return stray("truncated record");
  if (scan.status == RequestScan::Status::Fault) return stray(scan.problem);
  if (scan.consumed != datagram.size()) return stray("bytes after the record");
  const Request& r = scan.request;
  // scanRequest() refuses a record with both counts 0, so no reads means at least one write, and
  // front() is valid. A plain write looks the same as a read reply; only ReadMatcher's address
  // check tells them apart.
  if (r.reads.empty()) {
    out.kind = Datagram::Kind::ReadReply;
    out.returnAddress = r.writeAddress;
    out.values = r.writes;
    out.value = r.writes.front();
    return out;
  }
  out.kind = Datagram::Kind::Request;
  return out;
}

std::uint32_t ReadMatcher::nextTry() {
  // Word addresses, never 0, so that no reply to an unnumbered read matches.
  counter_ = counter_ >= 0x3fffffffu ? 1 : counter_ + 1;
  // The wrap at 0x3fffffff keeps the product within 32 bits: the highest address is 0xfffffffc,
  // and the next one is 4.
  const std::uint32_t address = counter_ * 4;
  // A try past kMaxTries still gets an address, but it is not stored, so offer() will not take its
  // reply.
  if (tries_ < kMaxTries) addresses_[static_cast<std::size_t>(tries_++)] = address;
  return address;
}

bool ReadMatcher::offer(std::span<const std::uint8_t> datagram, std::uint32_t& value,
                        std::string* whyNot) const {
  return offer(datagram, std::span(&value, 1), whyNot);
}

// Takes a reply to any stored try, not just the latest, so a late answer to the first try still
// serves after a repeat. The values are written only on success. Nothing is marked as used, so the
// same reply would match again.
bool ReadMatcher::offer(std::span<const std::uint8_t> datagram, std::span<std::uint32_t> values,
                        std::string* whyNot) const {
  const Datagram d = classifyDatagram(datagram);
  if (d.kind != Datagram::Kind::ReadReply) {
    if (whyNot) *whyNot = d.kind == Datagram::Kind::Stray ? d.problem : "not a read reply";
    return false;
  }
  const auto end = addresses_.begin() + tries_;
  if (std::find(addresses_.begin(), end, d.returnAddress) == end) {
    if (whyNot) *whyNot = "a reply to an earlier read";
    return false;
  }
  if (d.values.size() != values.size()) {
    if (whyNot) {
      *whyNot = "a reply of " + std::to_string(d.values.size()) + " words to a read of " +
                std::to_string(values.size());
    }
    return false;
  }
  std::copy(d.values.begin(), d.values.end(), values.begin());
  return true;
}

}  // namespace tarnwick::dpc::etherbone
