#pragma once
// The socket addresses of a network scheme's host (tcp, udp) and the board's lock key
// made from them.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dpc/uri.h"

namespace tarnwick::dpc {

// A host's socket address, with the uri's port.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};
// A dotted IPv4 or an IPv6 address (no brackets) with the port; false for anything else.
bool numericAddress(const std::string& host, std::uint16_t port, SocketAddress& out);
// A numeric address at once; a name through the resolver, abandoned at the deadline.
bool resolveHost(const HostUri& uri, int socketType, std::chrono::steady_clock::time_point deadline,
                 std::vector<SocketAddress>& out, std::string& problem);

// The board's lock key (library.h, boardLockKey) for a socket address of a scheme:
// "tcp-127.0.0.1-1234-0x0", an IPv6 address with '_' for each ':'.
std::string lockKeyOf(std::string_view scheme, const sockaddr_storage& address, std::uint32_t base);
// The same for a tcp or udp uri, from the first address its host resolves to (within
// 1 s, nothing sent to the board); empty for any other uri or when it does not resolve.
std::string lockKeyOfUri(std::string_view uri);

}  // namespace tarnwick::dpc
