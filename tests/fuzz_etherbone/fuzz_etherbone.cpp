// Any bytes from the network give the reply parser a value, a need for more, or a clean
// fault with a reason; a value is only ever read from a well-formed reply that ends
// the input. The request parser likewise, and what it parses is what was sent. The
// datagram classifier and the reply matcher likewise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/dpc/etherbone.h"

namespace eb = tarnwick::dpc::etherbone;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void reply(std::span<const std::uint8_t> input, bool start) {
  const auto scan = eb::scanReadReply(input, start);
  switch (scan.status) {
    case eb::ReplyScan::Status::Complete: {
      check(scan.consumed == input.size());
      check(scan.consumed >= eb::kSingleSize);
      check(start || scan.consumed == eb::kSingleSize);
      const auto expected = eb::readReplyPacket(scan.value);
      check(std::equal(expected.begin(), expected.end(), input.end() - eb::kSingleSize));
      break;
    }
    case eb::ReplyScan::Status::Fault:
      check(!scan.problem.empty());
      break;
    case eb::ReplyScan::Status::NeedMore:
      check(input.size() < eb::kSingleSize + (start ? eb::kMaxBanner + 1 : 0));
      break;
  }
}

void request(std::span<const std::uint8_t> input) {
  const auto scan = eb::scanRequest(input);
  if (scan.status == eb::RequestScan::Status::Fault) check(!scan.problem.empty());
  if (scan.status != eb::RequestScan::Status::Complete) return;
  check(scan.consumed <= input.size());
  const auto& r = scan.request;
  check(!r.writes.empty() || !r.reads.empty());
  check(r.writes.size() <= 255 && r.reads.size() <= 255);
  // A parsed request built again gives back its bytes.
  if (r.reads.empty() && r.writes.size() == 1) {
    const auto packet = eb::writePacket(r.writeAddress, r.writes[0]);
    check(scan.consumed == packet.size() &&
          std::equal(packet.begin(), packet.end(), input.begin()));
  }
  if (r.writes.empty() && r.reads.size() == 1) {
    const auto packet = eb::readPacket(r.reads[0], r.returnAddress);
    check(scan.consumed == packet.size() &&
          std::equal(packet.begin(), packet.end(), input.begin()));
  }
}

// A datagram is one thing or a stray with a reason; the matcher takes a word only
// from a well-formed read reply to one of the tries it numbered.
void datagram(std::span<const std::uint8_t> input) {
  const auto d = eb::classifyDatagram(input);
  if (d.kind == eb::Datagram::Kind::Stray) check(!d.problem.empty());
  if (d.kind == eb::Datagram::Kind::ReadReply) {
    const auto expected = eb::replyPacket(d.returnAddress, d.values);
    check(std::equal(expected.begin(), expected.end(), input.begin(), input.end()));
  }
  eb::ReadMatcher matcher;
  matcher.startRead();
  const std::uint32_t tries[] = {matcher.nextTry(), matcher.nextTry()};
  std::uint32_t value = 0;
  const bool taken = matcher.offer(input, value);
  check(taken == (d.kind == eb::Datagram::Kind::ReadReply && d.values.size() == 1 &&
                  (d.returnAddress == tries[0] || d.returnAddress == tries[1])));
  if (taken) check(value == d.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  reply(input, false);
  reply(input, true);
  request(input);
  datagram(input);
  return 0;
}
