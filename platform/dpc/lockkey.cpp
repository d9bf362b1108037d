// The name a panel locks for its board, so that two panels of one user never drive one
// board: the link's scheme, the numeric address it reaches, its port and its base.
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>

#include "platform/dpc/devicetable.h"
#include "platform/dpc/library.h"
#include "platform/dpc/tcpbackend.h"

namespace tarnwick::dpc {

namespace {

// A name lookup for the key waits no longer than a connect would.
constexpr std::chrono::seconds kLookupBound{1};

}  // namespace

std::string boardLockKey(std::string_view deviceName) {
  const LoadResult loaded = loadTable();
  const int index = loaded.table.indexOf(deviceName);
  if (index < 0) return {};
  const std::string& uri = loaded.table.devices[static_cast<std::size_t>(index)].uri;
  const std::string_view scheme = std::string_view(uri).substr(0, uri.find(':'));
  if (scheme != "tcp" && scheme != "udp") return {};
  TcpUri parsed;
  if (!parseHostUri(scheme, uri, parsed)) return {};
  std::vector<SocketAddress> addresses;
  std::string problem;
  const int type = scheme == "tcp" ? SOCK_STREAM : SOCK_DGRAM;
  if (!resolveHost(parsed, type, std::chrono::steady_clock::now() + kLookupBound, addresses,
                   problem) ||
      addresses.empty())
    return {};
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addresses.front().storage),
                    addresses.front().length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return {};
  std::string address = host;
  // An IPv6 address and its zone, file-name safe.
  for (char& c : address)
    if (c == ':' || c == '%' || c == '/') c = '_';
  char tail[32];
  std::snprintf(tail, sizeof tail, "-%u-0x%x", static_cast<unsigned>(parsed.port),
                static_cast<unsigned>(parsed.base));
  return std::string(scheme) + "-" + address + tail;
}

}  // namespace tarnwick::dpc
