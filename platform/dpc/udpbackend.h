#pragma once
// The backend behind "udp://HOST[:PORT][?base=ADDRESS&verify=all|switches]" uris: a
// LiteX Ethernet core answering Etherbone datagrams itself. It replies to the port it
// listens on, not to the sender's, so the panel binds that port locally, on the address
// that routes to the board; the devices that use one local port share one socket.
#include <string_view>

#include "platform/dpc/backend.h"
#include "platform/dpc/udpport.h"

namespace tarnwick::dpc {

// Binds and probes no sooner than the first DpcOpenData.
BackendResult makeUdpBackend(std::string_view deviceName, std::string_view uri);

// The registry's entry.
extern const Scheme kUdpScheme;

}  // namespace tarnwick::dpc
