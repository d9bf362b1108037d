/*
 * Turns the host of a tcp or udp uri into socket addresses, and a socket address into the text key
 * that names a board. A host written as a number is converted on the spot, while a name goes to
 * getaddrinfo on a separate thread that the caller waits for until a deadline. lockKeyOfUri chains
 * the steps: it parses the uri, resolves the host and formats the first address found.
 */
#include "platform/dpc/netaddress.h"

#include "platform/dpc/backend.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnwick::dpc {
namespace {

// Shared by the caller and the lookup thread, each holding its own shared_ptr, so it lives until
// the later of the two lets go. The mutex guards the other fields; finished is what the wait
// tests, so a result that arrives before the wait begins is not missed.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int result = 0;
  std::vector<SocketAddress> addresses;
};

}  // namespace

bool numericAddress(const std::string& host, std::uint16_t port, SocketAddress& out) {
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    // Clears the whole storage first, because the IPv4 address fills only its start; length then
    // tells how much of it counts.
    out = {};
    std::memcpy(&out.storage, &v4, sizeof v4);
    out.length = sizeof v4;
    return true;
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    out = {};
    std::memcpy(&out.storage, &v6, sizeof v6);
    out.length = sizeof v6;
    return true;
  }
  // out is untouched here. An IPv6 address with a zone (fe80::1%eth0) also ends here, since
  // inet_pton takes no zone.
  return false;
}

// getaddrinfo may block for far longer than the deadline; it runs on a thread of its
// own that is abandoned when the deadline passes.
bool resolveHost(const HostUri& uri, int socketType, std::chrono::steady_clock::time_point deadline,
                 std::vector<SocketAddress>& out, std::string& problem) {
  SocketAddress numeric;
  if (numericAddress(uri.host, uri.port, numeric)) {
    out = {numeric};
    return true;
  }
  auto lookup = std::make_shared<Lookup>();
  try {
    // Everything is captured by value: the thread can outlive this call, and uri with it.
    std::thread([lookup, socketType, host = uri.host, port = std::to_string(uri.port)] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      // Without a socket type getaddrinfo would list each address once per type.
      hints.ai_socktype = socketType;
      addrinfo* list = nullptr;
      const int result = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
      std::vector<SocketAddress> found;
      for (const addrinfo* a = list; result == 0 && a; a = a->ai_next) {
        // Keeps the copy below within the storage.
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        found.push_back(address);
      }
      if (list) ::freeaddrinfo(list);
      // Locked only once the lookup is over, so a resolver that blocks never holds the mutex and
      // the caller can still wake at its deadline.
      const std::lock_guard lock(lookup->mutex);
      lookup->result = result;
      lookup->addresses = std::move(found);
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    problem = std::string("cannot start the name lookup: ") + e.what();
    return false;
  }
  std::unique_lock lock(lookup->mutex);
  // False means the lookup was still unfinished at the deadline. The thread then writes its late
  // result into a Lookup that nobody reads.
  if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
    problem = "name lookup: no answer" + withinLinkDeadline();
    return false;
  }
  if (lookup->result == EAI_NONAME || lookup->result == EAI_NODATA ||
      lookup->result == EAI_ADDRFAMILY || (lookup->result == 0 && lookup->addresses.empty())) {
    problem = "no such host";
    return false;
  }
  if (lookup->result != 0) {
    problem = std::string("name lookup failed: ") + ::gai_strerror(lookup->result);
    return false;
  }
  out = std::move(lookup->addresses);
  return true;
}

// With scheme udp, address ::1, port 1234 and base 0x1000 the key is "udp-__1-1234-0x1000". A
// family other than IPv4 or IPv6 gives an empty key.
std::string lockKeyOf(std::string_view scheme, const sockaddr_storage& address,
                      std::uint32_t base) {
  char text[INET6_ADDRSTRLEN] = {};
  std::uint16_t port = 0;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  } else {
    return {};
  }
  std::string host = text;
  std::replace(host.begin(), host.end(), ':', '_');
  char hexBase[16];
  std::snprintf(hexBase, sizeof hexBase, "0x%x", base);
  return std::string(scheme) + "-" + host + "-" + std::to_string(port) + "-" + hexBase;
}

// An empty result means there is no key: another scheme, a uri that does not parse or a host that
// does not resolve.
std::string lockKeyOfUri(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view scheme = uri.substr(0, colon);
  if (scheme != "tcp" && scheme != "udp") return {};
  HostUri parsed;
  if (!parseHostUri(scheme, uri, parsed)) return {};
  std::vector<SocketAddress> addresses;
  std::string problem;
  if (!resolveHost(parsed, scheme == "tcp" ? SOCK_STREAM : SOCK_DGRAM,
                   std::chrono::steady_clock::now() + kLinkDeadline, addresses, problem) ||
      addresses.empty()) {
    return {};
  }
  return lockKeyOf(scheme, addresses.front().storage, parsed.base);
}

}  // namespace tarnwick::dpc
