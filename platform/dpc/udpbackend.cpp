/*
 * Reads and writes board registers with Etherbone datagrams sent straight to the board. open()
 * resolves the host, takes a socket from socketFor bound to the board's own port number and probes
 * the board through findBoard; register calls need that socket. A read is sent again under a new
 * number until the matcher accepts a reply, while a write goes out once. Backends with the same
 * local address and port share a SharedSocket and its matcher through the sockets map. A failed
 * send or receive has already reported its fault, so callers return lost() when the socket is
 * gone.
 */
#include "platform/dpc/udpbackend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/dpc/etherbone.h"
#include "platform/dpc/netaddress.h"
#include "platform/dpc/udpport.h"

namespace tarnwick::dpc {
namespace {

namespace eb = etherbone;
using namespace std::chrono_literals;

using RealTime = std::chrono::steady_clock;

constexpr int kProbeTries = 4;  // within the open deadline

// Gives the port in host byte order; any family but AF_INET is read as IPv6.
std::uint16_t portOf(const sockaddr_storage& a) {
  return ntohs(a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(a).sin_port
                                      : reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
}

void setPort(sockaddr_storage& a, std::uint16_t port) {
  if (a.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in&>(a).sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6&>(a).sin6_port = htons(port);
  }
}

// Address and port, nothing else (an IPv6 flow label or scope may differ).
bool sameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family || portOf(a) != portOf(b)) return false;
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  }
  return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                     &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
}

std::string endpointKey(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* address =
      a.ss_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(a).sin_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr);
  ::inet_ntop(a.ss_family, address, text, sizeof text);
  return std::string(text) + "/" + std::to_string(portOf(a));
}

// One bound socket per local address and port, shared by the devices and probes that
// use it; each read numbers its tries from the socket's one matcher.
struct SharedSocket {
  // Owned by this object: the destructor closes it, also when socketFor gives up after a failed
  // bind.
  int fd = -1;
  eb::ReadMatcher matcher;
  SharedSocket() = default;
  SharedSocket(const SharedSocket&) = delete;
  SharedSocket& operator=(const SharedSocket&) = delete;
  ~SharedSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// Held in socketFor from the lookup to the insertion, so two opens of one endpoint cannot both
// find nothing and then collide in bind.
std::mutex socketsMutex;
// Weak pointers let a socket close when its last backend lets go; an expired entry stays until the
// same key is bound again.
std::map<std::string, std::weak_ptr<SharedSocket>> sockets;

// A port taken by another program is said in a sentence of its own, without the peer.
std::shared_ptr<SharedSocket> socketFor(const SocketAddress& board, std::string& problem,
                                        bool& inUse) {
  inUse = false;
  const std::uint16_t port = portOf(board.storage);
  // The local address that routes to the board: what a connected socket is given.
  sockaddr_storage local{};
  {
    // Connecting a UDP socket sends nothing; it makes the kernel pick a route and a source
    // address, which getsockname then reads. This socket is closed at once and never carries data.
    const int route = ::socket(board.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof local;
    const bool found =
        route >= 0 &&
        ::connect(route, reinterpret_cast<const sockaddr*>(&board.storage), board.length) == 0 &&
        ::getsockname(route, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    // Saved here because close may change errno.
    const int error = errno;
    if (route >= 0) ::close(route);
    if (!found) {
      problem = std::string("no route to the board: ") + std::strerror(error);
      return nullptr;
    }
  }
  setPort(local, port);
  const std::string key = endpointKey(local);
  const std::lock_guard lock(socketsMutex);
  // operator[] adds an empty entry for a new key, and lock() gives null for that as for an expired
  // one, so both go on to bind.
  if (auto shared = sockets[key].lock()) return shared;
  auto shared = std::make_shared<SharedSocket>();
  shared->fd = ::socket(local.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (shared->fd < 0) {
    problem = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  const socklen_t length = local.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (::bind(shared->fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
    // Kept before udpPortHolder, whose file calls may overwrite errno.
    const int error = errno;
    const std::string number = std::to_string(port);
    inUse = error == EADDRINUSE;
    const std::string holder = inUse ? udpPortHolder(port) : std::string();
    problem = inUse ? "local UDP port " + number + " is in use by " +
                          (holder.empty() ? "another program" : holder) +
                          "; only one program on this computer can talk to the board over UDP"
                    : "cannot bind local UDP port " + number + ": " + std::strerror(error);
    return nullptr;
  }
  // Stored only after the bind, so later callers find none but bound sockets.
  sockets[key] = shared;
  return shared;
}

class UdpBackend final : public LinkBackend {
 public:
  explicit UdpBackend(HostUri uri) : uri_(std::move(uri)) {}

  Outcome open() override {
    if (Outcome held = heldOff(); !held.ok()) return held;
    // An open link is taken as it is, with no new probe.
    if (socket_) return {};
    const auto deadline = RealTime::now() + kDeadline;
    std::vector<SocketAddress> addresses;
    std::string problem;
    if (!resolveHost(uri_, SOCK_DGRAM, deadline, addresses, problem)) return fault(problem);
    // Unlike the TCP backend, only the first resolved address is tried.
    board_ = addresses.front();
    bool inUse = false;
    socket_ = socketFor(board_, problem, inUse);
    if (!socket_) return fault(problem, !inUse);
    if (!findBoard(deadline)) {
      // With the socket still held, the probes just went unanswered; without it, a send or receive
      // has already failed and reported why.
      return socket_ ? fault("no Etherbone board at " + peer(), false) : lost();
    }
    linkUp();
    return {};
  }

  Outcome wait() override { return {}; }

  std::string connectedLockKey() const override {
    return socket_ ? lockKeyOf(kUdpScheme.name, board_.storage, uri_.base) : std::string();
  }

  Outcome getReg(std::uint8_t address, std::uint8_t& value) override {
    std::uint32_t word = 0;
    if (Outcome got = read(std::span(&address, 1), std::span(&word, 1)); !got.ok()) return got;
    value = static_cast<std::uint8_t>(word & 0xff);
    return {};
  }

  // One datagram per kMaxRecordReads registers, each with its own tries.
  Outcome getRegs(std::span<const std::uint8_t> addresses,
                  std::span<std::uint8_t> values) override {
    std::array<std::uint32_t, eb::kMaxRecordReads> words{};
    for (std::size_t at = 0; at < addresses.size(); at += eb::kMaxRecordReads) {
      const std::size_t n = std::min(eb::kMaxRecordReads, addresses.size() - at);
      if (Outcome got = read(addresses.subspan(at, n), std::span(words.data(), n)); !got.ok())
        return got;
      for (std::size_t i = 0; i < n; ++i) values[at + i] = static_cast<std::uint8_t>(words[i]);
    }
    return {};
  }

  // Sent once: a datagram lost on the way is not known here, and the panel never
  // sends what the operator did not cause.
  Outcome putReg(std::uint8_t address, std::uint8_t value) override {
    if (!socket_) return lost();
    const auto packet = eb::writePacket(busAddress(address), value);
    return send(packet, RealTime::now() + kDeadline) ? Outcome{} : lost();
  }

 private:
  std::uint32_t busAddress(std::uint8_t address) const {
    return uri_.base + 4u * std::uint32_t{address};
  }

  // One record reading the addresses (at most kMaxRecordReads): up to three tries within
  // the deadline, each with its own return address.
  Outcome read(std::span<const std::uint8_t> addresses, std::span<std::uint32_t> words) {
    if (!socket_) return lost();
    std::array<std::uint32_t, eb::kMaxRecordReads> bus{};
    for (std::size_t i = 0; i < addresses.size(); ++i) bus[i] = busAddress(addresses[i]);
    const auto start = RealTime::now();
    eb::ReadMatcher& matcher = socket_->matcher;
    // startRead comes once per read, before the first nextTry, which is called anew for each try's
    // packet.
    matcher.startRead();
    for (int attempt = 1; attempt <= eb::ReadMatcher::kMaxTries; ++attempt) {
      // The ends are counted from start, not from the last try, so late tries do not push the
      // deadline back: with three tries and a deadline of 300 ms they end at 100, 200 and 300 ms.
      const auto tryEnd = start + attempt * kDeadline / eb::ReadMatcher::kMaxTries;
      const auto packet =
          eb::readsPacket(std::span(bus.data(), addresses.size()), matcher.nextTry());
      if (!send(std::span<const std::uint8_t>(packet), tryEnd)) return lost();
      // The matcher sees only datagrams from the board and fills words when it accepts one.
      const bool replied = receive(tryEnd, [&](std::span<const std::uint8_t> datagram) {
        return matcher.offer(datagram, words);
      });
      // receive gives false both for a timeout and for a fault; only a timeout leaves the socket
      // and allows another try.
      if (!socket_) return lost();
      if (replied) {
        answered();
        return {};
      }
    }
    return fault("no answer" + withinDeadline());
  }

  // Etherbone's probe at open, tried kProbeTries times within the deadline: whether an
  // Etherbone board answers at the address.
  bool findBoard(RealTime::time_point deadline) {
    const auto start = RealTime::now();
    const auto packet = eb::probePacket();
    for (int attempt = 1; attempt <= kProbeTries; ++attempt) {
      if (!send(packet, deadline)) return false;
      // Shares out the time left after resolving: with 800 ms to go, the four tries end at 200,
      // 400, 600 and 800 ms.
      const auto tryEnd = start + attempt * (deadline - start) / kProbeTries;
      if (receive(tryEnd, [](std::span<const std::uint8_t> datagram) {
            return eb::classifyDatagram(datagram).kind == eb::Datagram::Kind::ProbeReply;
          })) {
        return true;
      }
      if (!socket_) return false;
    }
    return false;
  }

  // False means the fault is already reported and the caller has just to stop.
  bool send(std::span<const std::uint8_t> packet, RealTime::time_point deadline) {
    for (;;) {
      const ssize_t n = ::sendto(socket_->fd, packet.data(), packet.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&board_.storage), board_.length);
      if (n == static_cast<ssize_t>(packet.size())) return true;
      // A datagram goes whole or not at all, so a short count is treated as a size error.
      const int error = n < 0 ? errno : EMSGSIZE;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        pollfd p{socket_->fd, POLLOUT, 0};
        if (::poll(&p, 1, remainingMs(deadline)) > 0) continue;
        fault("the network takes no datagram" + withinDeadline());
        return false;
      }
      fault(std::string("send: ") + std::strerror(error));
      return false;
    }
  }

  // Takes datagrams until one from the board's address is accepted or the deadline
  // passes; everything else is dropped.
  template <typename Accept>
  bool receive(RealTime::time_point deadline, Accept accept) {
    std::uint8_t buffer[2048];
    for (;;) {
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      // MSG_TRUNC makes recvfrom return the datagram's real length. One of 3000 bytes gives n =
      // 3000, more than the buffer's 2048, and is dropped rather than parsed cut short.
      const ssize_t n = ::recvfrom(socket_->fd, buffer, sizeof buffer, MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      // Zero is an empty datagram here, not a closed connection as with TCP.
      if (n >= 0) {
        const auto size = std::min(static_cast<std::size_t>(n), sizeof buffer);
        if (static_cast<std::size_t>(n) <= sizeof buffer && sameEndpoint(from, board_.storage) &&
            accept(std::span<const std::uint8_t>(buffer, size))) {
          return true;
        }
        continue;
      }
      if (errno == EINTR) continue;
      // An ICMP error queued on the socket is not about this exchange.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNREFUSED) {
        fault(std::string("receive: ") + std::strerror(errno));
        return false;
      }
      // Reached with the queue empty or after ECONNREFUSED; in both cases the wait for a reply
      // goes on to the deadline.
      pollfd p{socket_->fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, remainingMs(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
    }
  }

  std::string peer() const override { return hostAndPort(uri_); }
  std::string notOpen() const override { return "not open (" + peer() + ")"; }
  // Gives up this backend's share; the descriptor closes when no other backend holds it.
  void dropLink() override { socket_.reset(); }

  HostUri uri_;
  SocketAddress board_;
  std::shared_ptr<SharedSocket> socket_;  // held from a good probe to a fault
};

}  // namespace

namespace {

bool parseUdpUri(std::string_view uri, HostUri& out, std::string* problem) {
  return parseHostUri(kUdpScheme.name, uri, out, problem);
}

}  // namespace

// The parser is a template argument here and in makeUdpBackend, so checking a uri and making a
// backend accept the same text.
const Scheme kUdpScheme{
    "udp",
    "udp://",
    "udp://192.168.1.50:1234",
    "udp://HOST[:PORT][?base=ADDRESS&verify=all]  a LiteX Ethernet core answering Etherbone "
    "itself; PORT 1234 unless given, bound on this computer too; ADDRESS of register 0; "
    "verify=all: the idle check reads back every setting, verify=switches (the default): "
    "only registers 29 and 30.",
    &checkByParse<HostUri, parseUdpUri>,
    &makeUdpBackend};

BackendResult makeUdpBackend(std::string_view deviceName, std::string_view uri) {
  return makeByParse<UdpBackend, HostUri, parseUdpUri>(deviceName, uri);
}

}  // namespace tarnwick::dpc
