#pragma once
// The backend behind "tcp://HOST[:PORT][?base=ADDRESS&verify=all|switches]" uris: an
// Etherbone bridge (LiteX's litex_server, or tarnwick-board) reached over TCP. Register
// n is the bus word at base + 4 * n; a put is done once its packet is handed to the
// connection, since Etherbone answers no write and the bridge serves requests in order.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dpc/backend.h"
#include "platform/dpc/library.h"

namespace tarnwick::dpc {

struct TcpUri {
  std::string host;  // a name, a dotted IPv4 address or an IPv6 address (no brackets)
  std::uint16_t port = 1234;
  std::uint32_t base = 0;
  Verify verify = Verify::Switches;
};

// Parses a whole "tcp://..." uri; false with the reason for a malformed one.
bool parseTcpUri(std::string_view uri, TcpUri& out, std::string* problem = nullptr);
// The same grammar after another scheme ("udp").
bool parseHostUri(std::string_view scheme, std::string_view uri, TcpUri& out,
                  std::string* problem = nullptr);

// A host's socket addresses, each with the uri's port.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};
// A dotted IPv4 or an IPv6 address (no brackets) with the port; false for anything else.
bool numericAddress(const std::string& host, std::uint16_t port, SocketAddress& out);
// A numeric address at once; a name through the resolver, abandoned at the deadline.
bool resolveHost(const TcpUri& uri, int socketType, std::chrono::steady_clock::time_point deadline,
                 std::vector<SocketAddress>& out, std::string& problem);
// "HOST:PORT", an IPv6 address in brackets.
std::string hostAndPort(const TcpUri& uri);

// The board's lock key (library.h, boardLockKey) for a socket address of a scheme:
// "tcp-127.0.0.1-1234-0x0", an IPv6 address with '_' for each ':'.
std::string lockKeyOf(std::string_view scheme, const sockaddr_storage& address, std::uint32_t base);
// The same for a tcp or udp uri, from the first address its host resolves to (within
// 1 s, nothing sent to the board); empty for any other uri or when it does not resolve.
std::string lockKeyOfUri(std::string_view uri);

// Connects no sooner than the first DpcOpenData.
BackendResult makeTcpBackend(std::string_view deviceName, std::string_view uri);

// The registry's entry.
extern const Scheme kTcpScheme;

}  // namespace tarnwick::dpc
