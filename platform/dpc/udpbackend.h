#pragma once
// The backend behind "udp://HOST[:PORT][?base=ADDRESS&verify=all|switches]" uris: a
// LiteX Ethernet core answering Etherbone datagrams itself. It replies to the port it
// listens on, not to the sender's, so the panel binds that port locally, on the address
// that routes to the board; the devices that use one local port share one socket.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dpc/backend.h"

namespace tarnwick::dpc {

// The inodes of the sockets bound to a local port, from the text of /proc/net/udp or
// /proc/net/udp6 (any local address).
std::vector<std::uint64_t> udpSocketInodes(std::string_view procNetUdp, std::uint16_t port);
// "NAME (process PID)" of a process of this user that holds a socket bound to the
// local UDP port; empty when none can be seen. Reads /proc only, within 100 ms.
std::string udpPortHolder(std::uint16_t port);

// Binds and probes no sooner than the first DpcOpenData.
BackendResult makeUdpBackend(std::string_view deviceName, std::string_view uri);

// The registry's entry.
extern const Scheme kUdpScheme;

}  // namespace tarnwick::dpc
