#pragma once
// The backend behind "tcp://HOST[:PORT][?base=ADDRESS]" uris: an Etherbone bridge
// (LiteX's litex_server, or tarnwick-board) reached over TCP. Register n is the bus
// word at base + 4 * n; a put is done once its packet is handed to the connection,
// since Etherbone answers no write and the bridge serves requests in order.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dpc/backend.h"

namespace tarnwick::dpc {

struct TcpUri {
  std::string host;  // a name, a dotted IPv4 address or an IPv6 address (no brackets)
  std::uint16_t port = 1234;
  std::uint32_t base = 0;
};

// Parses a whole "tcp://..." uri; false with the reason for a malformed one.
bool parseTcpUri(std::string_view uri, TcpUri& out, std::string* problem = nullptr);

// Connects no sooner than the first DpcOpenData.
BackendResult makeTcpBackend(std::string_view deviceName, std::string_view uri);

}  // namespace tarnwick::dpc
