/*
 * Reads and writes board registers through an Etherbone bridge over one non-blocking TCP
 * connection. open() makes the connection or reuses the idle one, and has to come before a
 * register call, which otherwise fails as not connected. A read goes through exchange(), which
 * sends a packet and collects bytes in rx_ until etherbone::scanReadsReply finds a whole reply; a
 * write ends in send(), with nothing to wait for. rx_ and atStart_ describe the current connection
 * and are reset whenever it is made or dropped.
 */
#include "platform/dpc/tcpbackend.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <vector>

#include "platform/dpc/etherbone.h"
#include "platform/dpc/netaddress.h"

namespace tarnwick::dpc {
namespace {

// Returns a connected non-blocking descriptor that the caller must close, or -1 with the reason in
// problem; on failure a descriptor already made is closed here.
int connectTo(const SocketAddress& address, std::chrono::steady_clock::time_point deadline,
              std::string& problem) {
  const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    problem = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int error = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    error = errno;
    // A non-blocking connect goes on in the background. The socket turns writable when it ends,
    // well or badly, so SO_ERROR has to be read to learn which.
    if (error == EINPROGRESS) {
      if (!waitFor(fd, POLLOUT, deadline)) {
        error = ETIMEDOUT;
      } else {
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
  }
  if (error != 0) {
    problem = error == ECONNREFUSED ? std::string("connection refused")
              : error == ETIMEDOUT  ? "no answer" + withinLinkDeadline()
                                    : std::string("connect: ") + std::strerror(error);
    ::close(fd);
    return -1;
  }
  const int one = 1;
  // Without TCP_NODELAY the kernel may hold back a small request until earlier data is
  // acknowledged, which would delay a read that follows a write.
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    problem = std::string("TCP_NODELAY: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

class TcpBackend final : public LinkBackend {
 public:
  explicit TcpBackend(HostUri uri) : uri_(std::move(uri)) {}
  ~TcpBackend() override { drop(); }
  TcpBackend(const TcpBackend&) = delete;
  TcpBackend& operator=(const TcpBackend&) = delete;

  Outcome open() override {
    if (Outcome held = heldOff(); !held.ok()) return held;
    // A peer that closed the idle connection (a server restart) gets one new one.
    if (fd_ >= 0) {
      // Only a closed connection is replaced; stray bytes are a fault, since they would stand in
      // front of the next reply.
      const Idle idle = checkIdle();
      if (idle == Idle::Garbage) return fault("bad reply: bytes that no request asked for");
      if (idle == Idle::Closed) {
        linkLost();
        drop();
      }
    }
    if (fd_ < 0) return connect();
    return {};
  }

  Outcome wait() override { return {}; }

  std::string connectedLockKey() const override {
    if (fd_ < 0) return {};
    // The key is built from the address really connected to, as a host name may resolve to
    // several.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
    return lockKeyOf(kTcpScheme.name, peer, uri_.base);
  }

  Outcome getReg(std::uint8_t address, std::uint8_t& value) override {
    std::uint32_t word = 0;
    const auto packet = etherbone::readPacket(busAddress(address));
    if (Outcome got = exchange(packet, std::span(&word, 1)); !got.ok()) return got;
    value = static_cast<std::uint8_t>(word & 0xff);
    return {};
  }

  // One record per kMaxRecordReads registers, each waited for before the next.
  Outcome getRegs(std::span<const std::uint8_t> addresses,
                  std::span<std::uint8_t> values) override {
    std::array<std::uint32_t, etherbone::kMaxRecordReads> bus{}, words{};
    // Values of the records already answered stay written when a later one fails, so values is
    // complete only on success.
    for (std::size_t at = 0; at < addresses.size(); at += etherbone::kMaxRecordReads) {
      const std::size_t n = std::min(etherbone::kMaxRecordReads, addresses.size() - at);
      for (std::size_t i = 0; i < n; ++i) bus[i] = busAddress(addresses[at + i]);
      const auto packet = etherbone::readsPacket(std::span(bus.data(), n));
      if (Outcome got = exchange(packet, std::span(words.data(), n)); !got.ok()) return got;
      for (std::size_t i = 0; i < n; ++i) values[at + i] = static_cast<std::uint8_t>(words[i]);
    }
    return {};
  }

  Outcome putReg(std::uint8_t address, std::uint8_t value) override {
    if (fd_ < 0) return failed(ercBackend, notOpen());
    return send(etherbone::writePacket(busAddress(address), value), RealTime::now() + kDeadline);
  }

 private:
  enum class Idle { Open, Closed, Garbage };

  // With base 0x1000, register 30 is at 0x1000 + 120 = 0x1078.
  std::uint32_t busAddress(std::uint8_t address) const {
    return uri_.base + 4u * std::uint32_t{address};
  }

  // Takes in whatever waits on the idle connection: a banner at its start is kept for
  // the first reply; anything later is not a reply to anything.
  Idle checkIdle() {
    for (;;) {
      const auto got = receive(MSG_DONTWAIT);
      if (got == 0) return Idle::Closed;
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // A receive error counts as closed, so open() tries a new connection instead of failing.
        return Idle::Closed;
      }
      if (!atStart_) return Idle::Garbage;
      if (rx_.size() > etherbone::kMaxBanner + etherbone::kSingleSize) return Idle::Garbage;
    }
    return Idle::Open;
  }

  // Appends what arrives to rx_ and returns recv's result: 0 when the peer has closed, negative
  // with errno set on an error.
  ssize_t receive(int flags = 0) {
    std::uint8_t chunk[4096];
    ssize_t n;
    do {
      n = ::recv(fd_, chunk, sizeof chunk, flags);
    } while (n < 0 && errno == EINTR);
    if (n > 0) rx_.insert(rx_.end(), chunk, chunk + n);
    return n;
  }

  // Sends a read request and takes its reply of words.size() words.
  Outcome exchange(std::span<const std::uint8_t> packet, std::span<std::uint32_t> words) {
    if (fd_ < 0) return failed(ercBackend, notOpen());
    const auto deadline = RealTime::now() + kDeadline;
    if (Outcome sent = send(packet, deadline); !sent.ok()) return sent;
    // The scan comes before the wait because rx_ may already hold bytes that checkIdle took in.
    // The one deadline covers the request and every piece of the reply, so a slow trickle does not
    // extend it.
    for (;;) {
      const auto scan = etherbone::scanReadsReply(rx_, atStart_, words.size());
      if (scan.status == etherbone::ReplyScan::Status::Fault)
        return fault("bad reply: " + scan.problem);
      if (scan.status == etherbone::ReplyScan::Status::Complete) {
        rx_.clear();
        atStart_ = false;
        answered();
        std::copy(scan.values.begin(), scan.values.end(), words.begin());
        return {};
      }
      if (!waitFor(fd_, POLLIN, deadline)) return fault("no answer" + withinDeadline());
      if (const auto got = receive(); got <= 0) {
        return fault(got == 0 || errno == ECONNRESET
                         ? std::string("closed by the board")
                         : std::string("receive: ") + std::strerror(errno));
      }
    }
  }

  Outcome send(std::span<const std::uint8_t> packet, RealTime::time_point deadline) {
    std::size_t done = 0;
    while (done < packet.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE could end
      // the whole program. The kernel may take part of the packet, so done moves on by n: after 12
      // of 20 bytes the next call offers the last 8.
      const ssize_t n = ::send(fd_, packet.data() + done, packet.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      const int error = n < 0 ? errno : EPIPE;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        if (waitFor(fd_, POLLOUT, deadline)) continue;
        return fault("the board takes no request" + withinDeadline());
      }
      if (error == EPIPE || error == ECONNRESET) return fault("closed by the board");
      return fault(std::string("send: ") + std::strerror(error));
    }
    return {};
  }

  Outcome connect() {
    const auto deadline = RealTime::now() + kDeadline;
    std::vector<SocketAddress> addresses;
    std::string problem;
    if (!resolveHost(uri_, SOCK_STREAM, deadline, addresses, problem)) return fault(problem);
    // The addresses are tried in turn under one deadline; the first that connects wins, and
    // otherwise problem holds the reason of the last one tried.
    for (const auto& address : addresses) {
      fd_ = connectTo(address, deadline, problem);
      if (fd_ >= 0) {
        atStart_ = true;
        rx_.clear();
        linkUp();
        return {};
      }
      if (RealTime::now() >= deadline) break;
    }
    return fault(problem);
  }

  std::string peer() const override { return hostAndPort(uri_); }
  std::string notOpen() const override { return "not connected (" + peer() + ")"; }
  void dropLink() override { drop(); }

  // May be called with no connection too; setting -1 keeps a second call from closing a descriptor
  // number the system has since given to something else.
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    rx_.clear();
    atStart_ = true;
  }

  HostUri uri_;
  int fd_ = -1;
  bool atStart_ = true;           // no reply yet on this connection
  std::vector<std::uint8_t> rx_;  // received, not yet taken by a reply
};

}  // namespace

bool parseTcpUri(std::string_view uri, HostUri& out, std::string* problem) {
  return parseHostUri(kTcpScheme.name, uri, out, problem);
}

// The extern declaration in the header gives this const object external linkage; without it the
// name would be local to this file.
const Scheme kTcpScheme{
    "tcp",
    "tcp://",
    "tcp://127.0.0.1:1234",
    "tcp://HOST[:PORT][?base=ADDRESS&verify=all]  an Etherbone bridge (litex_server, "
    "tarnwick-board); PORT 1234 unless given; ADDRESS of register 0, a multiple of 4; "
    "verify=all: the idle check reads back every setting, verify=switches (the default): "
    "only registers 29 and 30.",
    &checkByParse<HostUri, parseTcpUri>,
    &makeTcpBackend};

BackendResult makeTcpBackend(std::string_view deviceName, std::string_view uri) {
  return makeByParse<TcpBackend, HostUri, parseTcpUri>(deviceName, uri);
}

}  // namespace tarnwick::dpc
