#pragma once
// Who holds a local UDP port, for the reason a udp: backend gives when it cannot bind
// the port the board answers to.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::dpc {

// The inodes of the sockets bound to a local port, from the text of /proc/net/udp or
// /proc/net/udp6 (any local address).
std::vector<std::uint64_t> udpSocketInodes(std::string_view procNetUdp, std::uint16_t port);
// "NAME (process PID)" of a process of this user that holds a socket bound to the
// local UDP port; empty when none can be seen. Reads /proc only, within 100 ms.
std::string udpPortHolder(std::uint16_t port);

}  // namespace tarnwick::dpc
