#pragma once
// The backend behind "tcp://HOST[:PORT][?base=ADDRESS&verify=all|switches]" uris: an
// Etherbone bridge (LiteX's litex_server, or tarnwick-board) reached over TCP. Register
// n is the bus word at base + 4 * n; a put is done once its packet is handed to the
// connection, since Etherbone answers no write and the bridge serves requests in order.
#include <string>
#include <string_view>

#include "platform/dpc/backend.h"
#include "platform/dpc/netaddress.h"
#include "platform/dpc/uri.h"

namespace tarnwick::dpc {

// Parses a whole "tcp://..." uri; false with the reason for a malformed one.
bool parseTcpUri(std::string_view uri, HostUri& out, std::string* problem = nullptr);

// Connects no sooner than the first DpcOpenData.
BackendResult makeTcpBackend(std::string_view deviceName, std::string_view uri);

// The registry's entry.
extern const Scheme kTcpScheme;

}  // namespace tarnwick::dpc
