// Any bytes from a serial line give the command parser a command, a need for more or a
// clean fault with a reason, and what it parses builds back into the bytes it read;
// the reply parser takes a value only from exactly the bytes a read asked for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/dpc/uartbone.h"

namespace ub = tarnwick::dpc::uartbone;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void command(std::span<const std::uint8_t> input) {
  const auto scan = ub::scanCommand(input);
  if (scan.status == ub::Status::Fault) check(!scan.problem.empty());
  if (scan.status != ub::Status::Complete) return;
  const auto& c = scan.command;
  check(c.count >= 1 && c.count <= ub::kMaxWords);
  check(scan.consumed <= input.size());
  if (c.write) {
    check(c.words.size() == c.count);
    const auto built = ub::writeCommand(c.wordAddress, c.words);
    check(built.size() == scan.consumed && std::equal(built.begin(), built.end(), input.begin()));
  } else {
    const auto built = ub::readCommand(c.wordAddress, static_cast<std::uint8_t>(c.count));
    check(built.size() == scan.consumed && std::equal(built.begin(), built.end(), input.begin()));
  }
}

void reply(std::span<const std::uint8_t> input, std::size_t count) {
  const auto scan = ub::scanReadReply(input, count);
  switch (scan.status) {
    case ub::Status::Complete: {
      check(input.size() == 4 * count && scan.words.size() == count);
      const auto built = ub::readReply(scan.words);
      check(std::equal(built.begin(), built.end(), input.begin(), input.end()));
      break;
    }
    case ub::Status::Fault:
      check(input.size() > 4 * count && !scan.problem.empty());
      break;
    case ub::Status::NeedMore:
      check(input.size() < 4 * count);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  command(input);
  const std::size_t count = size ? 1 + data[0] % 4 : 1;
  reply(input.subspan(size ? 1 : 0), count);
  return 0;
}
