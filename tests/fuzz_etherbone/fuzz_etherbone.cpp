// Any bytes from the network give the reply parser a value, a need for more, or a clean
// fault with a reason; a value is only ever read from a well-formed reply that ends
// the input. The request parser likewise, and what it parses is what was sent.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  reply(input, false);
  reply(input, true);
  request(input);
  return 0;
}
