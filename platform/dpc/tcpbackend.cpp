#include "platform/dpc/tcpbackend.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/dpc/etherbone.h"
#include "platform/win/clock.h"

namespace tarnwick::dpc {
namespace {

using namespace std::chrono_literals;
using RealTime = std::chrono::steady_clock;

constexpr auto kDeadline = 1s;  // a connect; a request and its reply
const std::string kNoAnswer = "no answer within " + std::to_string(kDeadline.count()) + " s";

bool fail(std::string* problem, std::string why) {
  if (problem) *problem = std::move(why);
  return false;
}

bool isHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

int remainingMs(RealTime::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RealTime::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// Waits for events on fd until the deadline; false on timeout or error.
bool waitFor(int fd, short events, RealTime::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    return true;
  }
}

using Address = SocketAddress;

struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int result = 0;
  std::vector<Address> addresses;
};

}  // namespace

bool numericAddress(const std::string& host, std::uint16_t port, SocketAddress& out) {
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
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
  return false;
}

// getaddrinfo may block for far longer than the deadline; it runs on a thread of its
// own that is abandoned when the deadline passes.
bool resolveHost(const TcpUri& uri, int socketType, RealTime::time_point deadline,
                 std::vector<Address>& out, std::string& problem) {
  Address numeric;
  if (numericAddress(uri.host, uri.port, numeric)) {
    out = {numeric};
    return true;
  }
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, socketType, host = uri.host, port = std::to_string(uri.port)] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = socketType;
      addrinfo* list = nullptr;
      const int result = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
      std::vector<Address> found;
      for (const addrinfo* a = list; result == 0 && a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        found.push_back(address);
      }
      if (list) ::freeaddrinfo(list);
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
  if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
    problem = "name lookup: " + kNoAnswer;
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

std::string lockKeyOfUri(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view scheme = uri.substr(0, colon);
  if (scheme != "tcp" && scheme != "udp") return {};
  TcpUri parsed;
  if (!parseHostUri(scheme, uri, parsed)) return {};
  std::vector<SocketAddress> addresses;
  std::string problem;
  if (!resolveHost(parsed, scheme == "tcp" ? SOCK_STREAM : SOCK_DGRAM, RealTime::now() + kDeadline,
                   addresses, problem) ||
      addresses.empty()) {
    return {};
  }
  return lockKeyOf(scheme, addresses.front().storage, parsed.base);
}

std::string hostAndPort(const TcpUri& uri) {
  const bool v6 = uri.host.find(':') != std::string::npos;
  return (v6 ? "[" + uri.host + "]" : uri.host) + ":" + std::to_string(uri.port);
}

namespace {

int connectTo(const Address& address, RealTime::time_point deadline, std::string& problem) {
  const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    problem = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int error = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    error = errno;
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
              : error == ETIMEDOUT  ? kNoAnswer
                                    : std::string("connect: ") + std::strerror(error);
    ::close(fd);
    return -1;
  }
  const int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    problem = std::string("TCP_NODELAY: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

class TcpBackend final : public Backend {
 public:
  explicit TcpBackend(TcpUri uri) : uri_(std::move(uri)) {}
  ~TcpBackend() override { drop(); }
  TcpBackend(const TcpBackend&) = delete;
  TcpBackend& operator=(const TcpBackend&) = delete;

  Outcome open() override {
    if (const long long wait = backoff_.secondsLeft(); wait > 0)
      return failed(ercBackend, lastFault_ + "; next try in " + std::to_string(wait) + " s");
    // A peer that closed the idle connection (a server restart) gets one new one.
    if (fd_ >= 0) {
      const Idle idle = checkIdle();
      if (idle == Idle::Garbage) return fault("bad reply: bytes that no request asked for");
      if (idle == Idle::Closed) {
        loss_.lost();
        drop();
      }
    }
    if (fd_ < 0) return connect();
    return {};
  }

  Outcome wait() override { return {}; }

  std::string connectedLockKey() const override {
    if (fd_ < 0) return {};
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
    if (fd_ < 0) return failed(ercBackend, "not connected (" + peer() + ")");
    return send(etherbone::writePacket(busAddress(address), value), RealTime::now() + kDeadline);
  }

  std::optional<std::chrono::system_clock::time_point> takeRemade() override {
    return loss_.take();
  }

  void reset() override {
    drop();
    backoff_.clear();
    loss_.forget();
  }

 private:
  enum class Idle { Open, Closed, Garbage };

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
        return Idle::Closed;
      }
      if (!atStart_) return Idle::Garbage;
      if (rx_.size() > etherbone::kMaxBanner + etherbone::kSingleSize) return Idle::Garbage;
    }
    return Idle::Open;
  }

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
    if (fd_ < 0) return failed(ercBackend, "not connected (" + peer() + ")");
    const auto deadline = RealTime::now() + kDeadline;
    if (Outcome sent = send(packet, deadline); !sent.ok()) return sent;
    for (;;) {
      const auto scan = etherbone::scanReadsReply(rx_, atStart_, words.size());
      if (scan.status == etherbone::ReplyScan::Status::Fault)
        return fault("bad reply: " + scan.problem);
      if (scan.status == etherbone::ReplyScan::Status::Complete) {
        rx_.clear();
        atStart_ = false;
        backoff_.clear();  // the board answers again
        std::copy(scan.values.begin(), scan.values.end(), words.begin());
        return {};
      }
      if (!waitFor(fd_, POLLIN, deadline)) return fault(kNoAnswer);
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
      const ssize_t n = ::send(fd_, packet.data() + done, packet.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      const int error = n < 0 ? errno : EPIPE;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        if (waitFor(fd_, POLLOUT, deadline)) continue;
        return fault("the board takes no request within " + std::to_string(kDeadline.count()) +
                     " s");
      }
      if (error == EPIPE || error == ECONNRESET) return fault("closed by the board");
      return fault(std::string("send: ") + std::strerror(error));
    }
    return {};
  }

  Outcome connect() {
    const auto deadline = RealTime::now() + kDeadline;
    std::vector<Address> addresses;
    std::string problem;
    if (!resolveHost(uri_, SOCK_STREAM, deadline, addresses, problem)) return fault(problem);
    for (const auto& address : addresses) {
      fd_ = connectTo(address, deadline, problem);
      if (fd_ >= 0) {
        atStart_ = true;
        rx_.clear();
        loss_.up();
        return {};
      }
      if (RealTime::now() >= deadline) break;
    }
    return fault(problem);
  }

  std::string peer() const { return hostAndPort(uri_); }

  // Any fault fails the access, drops the connection and holds off the next try.
  Outcome fault(const std::string& problem) {
    lastFault_ = problem + " (" + peer() + ")";
    loss_.lost();
    drop();
    backoff_.fault();
    return failed(ercBackend, lastFault_);
  }

  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    rx_.clear();
    atStart_ = true;
  }

  TcpUri uri_;
  int fd_ = -1;
  bool atStart_ = true;           // no reply yet on this connection
  std::vector<std::uint8_t> rx_;  // received, not yet taken by a reply
  Backoff backoff_;
  std::string lastFault_;  // why the back-off holds
  LinkLoss loss_;
};

}  // namespace

bool parseTcpUri(std::string_view uri, TcpUri& out, std::string* problem) {
  return parseHostUri("tcp", uri, out, problem);
}

bool parseHostUri(std::string_view scheme, std::string_view uri, TcpUri& out,
                  std::string* problem) {
  const std::string prefix = std::string(scheme) + "://";
  if (uri.substr(0, prefix.size()) != prefix) {
    return fail(problem, "expected \"" + prefix + "HOST\"");
  }
  std::string_view rest = uri.substr(prefix.size());
  const auto query = rest.find('?');
  std::string_view authority = rest.substr(0, query);
  TcpUri parsed;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail(problem, "unclosed \"[\" in the host");
    parsed.host = std::string(authority.substr(1, close - 1));
    in6_addr ignored{};
    if (::inet_pton(AF_INET6, parsed.host.c_str(), &ignored) != 1) {
      return fail(problem, "bad IPv6 address \"" + parsed.host + "\"");
    }
    authority.remove_prefix(close + 1);
    if (!authority.empty()) {
      if (authority.front() != ':') return fail(problem, "expected \":PORT\" after \"]\"");
      portText = authority.substr(1);
      if (portText.empty()) return fail(problem, "empty port");
    }
  } else {
    const auto colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty()) return fail(problem, "no host");
    if (!std::all_of(host.begin(), host.end(), isHostNameChar)) {
      return fail(problem, "bad host \"" + std::string(host) + "\"");
    }
    parsed.host = std::string(host);
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return fail(problem, "empty port");
    }
  }
  if (!portText.empty()) {
    std::uint64_t port = 0;
    if (portText.substr(0, 2) == "0x" || !parseUriNumber(portText, 65535, port) || port == 0) {
      return fail(problem, "bad port \"" + std::string(portText) + "\" (1..65535)");
    }
    parsed.port = static_cast<std::uint16_t>(port);
  }
  std::string_view q =
      query == std::string_view::npos ? std::string_view() : rest.substr(query + 1);
  if (query != std::string_view::npos && q.empty()) return fail(problem, "empty query");
  bool sawBase = false, sawVerify = false;
  while (!q.empty()) {
    const auto amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (amp != std::string_view::npos && q.empty()) return fail(problem, "empty pair after \"&\"");
    const auto eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (key == "base") {
      if (sawBase) return fail(problem, "base given twice");
      sawBase = true;
      std::uint64_t base = 0;
      if (!parseUriNumber(value, kMaxBusBase, base)) {
        return fail(problem, "bad base \"" + std::string(value) +
                                 "\" (decimal or 0x hex, room for 256 words below 2^32)");
      }
      if (base % 4 != 0) return fail(problem, "base must be a multiple of 4 (a word address)");
      parsed.base = static_cast<std::uint32_t>(base);
    } else if (key == "verify") {
      if (sawVerify) return fail(problem, "verify given twice");
      sawVerify = true;
      if (!parseVerify(value, parsed.verify, problem)) return false;
    } else {
      return fail(problem, "unknown query \"" + std::string(pair) +
                               "\" (base=ADDRESS, verify=all or verify=switches)");
    }
  }
  out = std::move(parsed);
  return true;
}

const Scheme kTcpScheme{
    "tcp",
    "tcp://",
    "tcp://127.0.0.1:1234",
    "tcp://HOST[:PORT][?base=ADDRESS&verify=all]  an Etherbone bridge (litex_server, "
    "tarnwick-board); PORT 1234 unless given; ADDRESS of register 0, a multiple of 4; "
    "verify=all: the idle check reads back every setting, verify=switches (the default): "
    "only registers 29 and 30.",
    &checkByParse<TcpUri, parseTcpUri>,
    &makeTcpBackend};

BackendResult makeTcpBackend(std::string_view deviceName, std::string_view uri) {
  return makeByParse<TcpBackend, TcpUri, parseTcpUri>(deviceName, uri);
}

}  // namespace tarnwick::dpc
