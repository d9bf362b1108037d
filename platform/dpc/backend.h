#pragma once
// A device's transport, chosen by the scheme of its uri. The library makes one per
// device each time it reads the table, so an access never parses a uri; the channels
// opened to the device share it. Calls come from one thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dpc/dpcutil.h"

namespace tarnwick::dpc {

class Backend {
 public:
  virtual ~Backend() = default;
  // Each returns ercNoError or the reason of the failure.
  virtual DpcErc open() = 0;
  // Completes the transaction that an open (or a transfer) started.
  virtual DpcErc wait() = 0;
  virtual DpcErc getReg(std::uint8_t address, std::uint8_t& value) = 0;
  virtual DpcErc putReg(std::uint8_t address, std::uint8_t value) = 0;
  virtual void close() {}
  // Forgets whatever the transport remembers of the board (connections, back-off), as
  // after a power cycle of the board. DpcInit calls it before reading the table.
  virtual void reset() {}
};

struct BackendResult {
  std::shared_ptr<Backend> backend;  // null: the uri cannot be used
  std::string problem;               // why not, for the operator
};

// An unknown scheme or a malformed uri gives no backend. A new backend adds its
// scheme to the list in backend.cpp.
BackendResult makeBackend(std::string_view deviceName, std::string_view uri);

// A number in a uri: decimal or 0x hex, no sign or blanks, at most max.
bool parseUriNumber(std::string_view text, std::uint64_t max, std::uint64_t& out);

}  // namespace tarnwick::dpc
