// tarnwick-board: the sim board (the same register model as "sim:" uris) served over
// TCP in the Etherbone dialect of LiteX's litex_server, one request at a time; or as a
// LiteX board answers directly: Etherbone in UDP datagrams, or UARTBone on a
// pseudo-terminal. It prints what the FPGA would take: every parameter at a latch, and
// every control bit change.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/version/Version.h"
#include "control/Catalogue.h"
#include "device/map/RegisterMap.h"
#include "platform/dpc/etherbone.h"
#include "platform/dpc/simboard.h"
#include "platform/dpc/tcpbackend.h"
#include "platform/dpc/uartbone.h"
#include "platform/files/files.h"
#include "platform/win/clock.h"

namespace {

namespace eb = tarnwick::dpc::etherbone;
namespace ub = tarnwick::dpc::uartbone;
namespace regs = tarnwick::regs;
using tarnwick::dpc::sim::Board;

constexpr const char* kUsage = R"(Usage: tarnwick-board [OPTION...]

A simulated Tarnwick board served over TCP as an Etherbone bridge (the dialect of
LiteX's litex_server). Register n is the 32-bit bus word at BASE + 4*n; its value is
the word's low byte. Point the panel at it with a device table entry such as
  uri=tcp://127.0.0.1:1234
Every parameter the board takes at a latch is printed by name, one line each, and so
is every change of a control bit but the latch strobe; each line starts with the time
(HH:MM:SS.mmm). Requests are served one at a time, from up to 64 clients at once;
no client can hold up another. Every connection waiting is taken at once, from a
queue as long as the system allows (net.core.somaxconn). A client whose unsent
replies pass 64 KiB is dropped, a connection idle for 60 s is closed, and when the
table is full the longest idle connection makes room for the new one.

With --udp it answers Etherbone datagrams as a LiteX Ethernet core does, replying to
the same port on the sender's address (uri=udp://127.0.0.2:1234 with --address
127.0.0.2, so that the panel's end can bind 127.0.0.1:1234). With --serial it speaks
UARTBone on a new pseudo-terminal, prints its path (uri=serial:/dev/pts/N) and paces
its replies at the baud rate, 10 bits a byte, as a real line would. Nothing is lost
unsaid: over UDP it prints how many datagrams came while its receive buffer was full,
and over the pty, reply bytes that find it full (nobody reads) are dropped and counted.

Options:
  --address ADDR     listen on ADDR (an IPv4 or IPv6 address); default 127.0.0.1.
                     Etherbone has no authentication: anyone who reaches the port
                     can write the board.
  --port N           listen on TCP port N; default 1234. 0 picks a free port.
  --udp N            answer Etherbone datagrams on UDP port N instead of TCP
  --serial           speak UARTBone on a new pseudo-terminal instead of TCP
  --baud N           the serial line's pace in bits per second; default 115200
  --port-file PATH   write the port listened on (the pty's path with --serial) to
                     PATH (useful with --port 0)
  --base ADDRESS     bus address of register 0 (decimal or 0x hex, a multiple of 4);
                     default 0
  --reg N=V          register N holds V when the board starts (repeatable)
  --journal PATH     append every access to PATH, in the lines of the sim: journal
  --quiet            print nothing but errors and warnings
  --idle-seconds N   close a connection idle for N s (1 to 86400); default 60
Faults of the board itself, over every link:
  --write-only       reads of the data registers (0 to 48 but 29 and 30) give 0, as
                     a board without readback does
  --drop-writes N    drop every Nth request that writes (an Etherbone record, a
                     UARTBone write); the journal has a "drop" line for each write
                     lost, where a "put" line would be
Fault modes, for tests, over TCP (replies to reads only; writes are never answered):
  --banner TEXT      send TEXT to each client when it connects
  --stall            accept connections, never read or answer anything
  --close-mid-reply  send half a reply, then close the connection
  --garbage          send bytes that are no reply
  --wrong-counts     answer with a record of the wrong counts
  --slow MS          send replies one byte at a time, MS ms apart
  --delay MS         hold each reply MS ms before sending it
  --fault-after N    answer the first N reads correctly before the fault mode applies
  --help             show this text and exit
  --version          show the version and exit

It runs until it is stopped (SIGINT, SIGTERM). Exit status: 1 when it cannot listen,
open the journal or write the port file; 2 on a wrong command line.
See tarnwick-board(1).
)";

enum class Fault { None, Stall, CloseMidReply, Garbage, WrongCounts };

enum class Link { Tcp, Udp, Serial };

struct Options {
  std::string address = "127.0.0.1";
  int port = 1234;
  Link link = Link::Tcp;
  long baud = 115200;
  std::string portFile;
  std::uint32_t base = 0;
  tarnwick::dpc::sim::Config config;
  std::string journal;
  bool quiet = false;
  std::string banner;
  Fault fault = Fault::None;
  int slowMs = 0;
  int delayMs = 0;
  long faultAfter = 0;
  int idleSeconds = 60;
  bool writeOnly = false;
  long dropWrites = 0;  // 0: none
};

[[noreturn]] void usageError(const std::string& why) {
  std::fprintf(stderr,
               "tarnwick-board: %s\nUsage: tarnwick-board [OPTION...]\n"
               "Try 'tarnwick-board --help'.\n",
               why.c_str());
  std::exit(2);
}

std::uint64_t number(std::string_view option, std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  if (!tarnwick::dpc::parseUriNumber(text, max, value)) {
    usageError("bad value \"" + std::string(text) + "\" for " + std::string(option));
  }
  return value;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usageError(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      const std::string text =
          arg == "--version" ? tarnwick::versionText("tarnwick-board") : std::string(kUsage);
      const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                           std::fflush(stdout) == 0;
      std::exit(written ? 0 : 2);
    } else if (arg == "--address") {
      o.address = value();
    } else if (arg == "--port") {
      o.port = static_cast<int>(number(arg, value(), 65535));
    } else if (arg == "--udp") {
      o.link = Link::Udp;
      o.port = static_cast<int>(number(arg, value(), 65535));
    } else if (arg == "--serial") {
      o.link = Link::Serial;
    } else if (arg == "--baud") {
      o.baud = static_cast<long>(number(arg, value(), 4000000));
      if (o.baud == 0) usageError("--baud must be at least 1");
    } else if (arg == "--port-file") {
      o.portFile = value();
    } else if (arg == "--base") {
      o.base = static_cast<std::uint32_t>(number(arg, value(), tarnwick::dpc::kMaxBusBase));
      if (o.base % 4 != 0) usageError("--base must be a multiple of 4");
    } else if (arg == "--reg") {
      const std::string_view pair = value();
      const auto eq = pair.find('=');
      if (eq == std::string_view::npos) usageError("--reg needs N=V");
      const auto address = number(arg, pair.substr(0, eq), 255);
      o.config.presets[address] = static_cast<int>(number(arg, pair.substr(eq + 1), 255));
    } else if (arg == "--journal") {
      o.journal = value();
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--banner") {
      o.banner = value();
    } else if (arg == "--stall") {
      o.fault = Fault::Stall;
    } else if (arg == "--close-mid-reply") {
      o.fault = Fault::CloseMidReply;
    } else if (arg == "--garbage") {
      o.fault = Fault::Garbage;
    } else if (arg == "--wrong-counts") {
      o.fault = Fault::WrongCounts;
    } else if (arg == "--slow") {
      o.slowMs = static_cast<int>(number(arg, value(), 10000));
    } else if (arg == "--delay") {
      o.delayMs = static_cast<int>(number(arg, value(), 60000));
    } else if (arg == "--idle-seconds") {
      o.idleSeconds = static_cast<int>(number(arg, value(), 86400));
      if (o.idleSeconds == 0) usageError("--idle-seconds must be at least 1");
    } else if (arg == "--write-only") {
      o.writeOnly = true;
    } else if (arg == "--drop-writes") {
      o.dropWrites = static_cast<long>(number(arg, value(), 1000000000));
      if (o.dropWrites == 0) usageError("--drop-writes must be at least 1");
    } else if (arg == "--fault-after") {
      o.faultAfter = static_cast<long>(number(arg, value(), 1000000000));
    } else {
      usageError("unknown option \"" + std::string(arg) + "\"");
    }
  }
  return o;
}

// --- what the board takes, by name -------------------------------------------------

// The wall clock's time of day, HH:MM:SS.mmm, that starts each printed line.
std::string timeOfDay() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms.count()));
  return text;
}

// The settings catalogue's fields in address order, and the register map's bit names.
constexpr auto kFields = tarnwick::control::RegisterFields();

class Server {
 public:
  explicit Server(const Options& options)
      : options_(options), board_(options.config), faultsLeft_(options.faultAfter) {}

  bool openJournal() {
    if (options_.journal.empty()) return true;
    std::string problem;
    journal_ = tarnwick::dpc::sim::JournalFile::open(options_.journal, &problem);
    if (!journal_) std::fprintf(stderr, "tarnwick-board: %s\n", problem.c_str());
    return journal_ != nullptr;
  }

  int run(int listener);
  int runUdp(int socket, int port);
  int runSerial(int master);

  // Makes the request's writes, then its reads; the words read. With --drop-writes
  // every Nth request that writes loses its writes, as a lossy link would; its reads
  // are still answered.
  std::vector<std::uint32_t> handle(const eb::Request& request) {
    const bool lost = !request.writes.empty() && options_.dropWrites > 0 &&
                      ++writeRequests_ % static_cast<unsigned long>(options_.dropWrites) == 0;
    for (std::size_t i = 0; i < request.writes.size(); ++i) {
      const std::uint32_t busAddress = request.writeAddress + 4u * static_cast<std::uint32_t>(i);
      if (lost) {
        dropped(busAddress, request.writes[i]);
      } else {
        write(busAddress, request.writes[i]);
      }
    }
    std::vector<std::uint32_t> values;
    for (const std::uint32_t address : request.reads) values.push_back(read(address));
    return values;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Bytes that may leave at due and not before; a client's chunks are due in order.
  struct Chunk {
    Clock::time_point due;
    std::vector<std::uint8_t> bytes;
  };

  struct Client {
    int fd;
    int id;
    std::vector<std::uint8_t> rx;
    std::deque<Chunk> tx;
    std::size_t txSent = 0;  // of tx.front()
    std::size_t unsent = 0;  // in all of tx
    Clock::time_point lastActive;
    bool closeWhenSent = false;
    bool blocked = false;  // its socket took no more: wait until it is writable
  };

  // Beyond this a client is not reading its replies.
  static constexpr std::size_t kMaxUnsent = 64 * 1024;
  static constexpr std::size_t kMaxClients = 64;
  static constexpr std::chrono::milliseconds kAcceptRest{100};

  void say(const char* format, auto... args) {
    if (options_.quiet) return;
    std::printf("%s ", timeOfDay().c_str());
    std::printf(format, args...);
    std::fflush(stdout);
  }

  // The newest access, with the value that left the board when it differs.
  void journal(std::optional<std::uint8_t> sent = std::nullopt) {
    if (!journal_) return;
    const auto& entry = board_.lastEntry();
    journal_->append(tarnwick::dpc::sim::journalLine(entry.time - board_.madeAt(), entry.kind,
                                                     entry.address, sent.value_or(entry.value)));
  }

  // A write that never reaches the board: journaled as a put line would be, as "drop".
  void dropped(std::uint32_t busAddress, std::uint32_t word) {
    const auto address = registerOf(busAddress);
    const auto value = static_cast<std::uint8_t>(word & 0xff);
    if (!address) return;
    say("put %u 0x%02x dropped\n", unsigned{*address}, unsigned{value});
    if (!journal_) return;
    std::string line =
        tarnwick::dpc::sim::journalLine(tarnwick::currentClock().now() - board_.madeAt(),
                                        tarnwick::dpc::sim::Access::Write, *address, value);
    line.replace(line.find(" put "), 5, " drop ");
    journal_->append(line);
  }

  std::optional<std::uint8_t> registerOf(std::uint32_t busAddress) const {
    if (busAddress < options_.base || (busAddress - options_.base) % 4 != 0) return std::nullopt;
    const std::uint32_t n = (busAddress - options_.base) / 4;
    if (n > 255) return std::nullopt;
    return static_cast<std::uint8_t>(n);
  }

  void write(std::uint32_t busAddress, std::uint32_t word) {
    const auto address = registerOf(busAddress);
    if (!address) {
      say("write to unmapped bus address 0x%08x ignored\n", busAddress);
      return;
    }
    const auto value = static_cast<std::uint8_t>(word & 0xff);
    const std::uint8_t before = board_.staged(*address);
    board_.write(*address, value);
    journal();
    if (*address != Board::kControlA && *address != Board::kControlB) {
      pending_.set(*address);
      return;
    }
    const auto changed = static_cast<std::uint8_t>(before ^ value);
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (!(changed & (1u << bit))) continue;
      // A latch shows as the parameters it takes, one line each.
      if (*address == Board::kControlB && (1u << bit) == Board::kLatchMask) continue;
      const unsigned on = (value >> bit) & 1u;
      const auto* named = regs::FindBit(*address, static_cast<std::uint8_t>(1u << bit));
      if (named) {
        say("%.*s = %u\n", static_cast<int>(named->name.size()), named->name.data(), on);
      } else {
        say("ControlRegisterB bit %u = %u\n", bit, on);
      }
    }
    if (*address == Board::kControlB && (value & ~before & Board::kLatchMask)) latched();
  }

  // The parameters whose bytes were written since the last latch, as the FPGA now has them.
  void latched() {
    for (const tarnwick::control::Setting* named : kFields) {
      bool touched = false;
      std::uint32_t raw = 0;
      for (std::uint8_t i = 0; i < named->field.width; ++i) {
        const auto a = static_cast<std::uint8_t>(named->field.address + i);
        touched = touched || pending_.test(a);
        raw = (raw << 8) | board_.active(a);
      }
      if (!touched) continue;
      const unsigned bits = 8u * named->field.width;
      long long value = raw;
      if (named->isSigned() && (raw >> (bits - 1)) & 1u) value -= 1LL << bits;
      say("%.*s = %lld\n", static_cast<int>(named->name.size()), named->name.data(), value);
    }
    pending_.reset();
  }

  std::uint32_t read(std::uint32_t busAddress) {
    const auto address = registerOf(busAddress);
    if (!address) {
      say("read of unmapped bus address 0x%08x gives 0\n", busAddress);
      return 0;
    }
    const std::uint8_t value = board_.read(*address);
    // A board without readback answers its data registers with 0.
    const bool hidden = options_.writeOnly && *address <= tarnwick::control::kLastRegister &&
                        *address != Board::kControlA && *address != Board::kControlB;
    journal(hidden ? std::optional<std::uint8_t>(0) : std::nullopt);
    return hidden ? 0 : value;
  }

  // Queues bytes behind the client's earlier ones; false when the client must be dropped.
  bool queue(Client& client, std::vector<std::uint8_t> bytes, Clock::time_point due) {
    if (!client.tx.empty()) due = std::max(due, client.tx.back().due);
    client.unsent += bytes.size();
    client.tx.push_back({due, std::move(bytes)});
    if (client.unsent <= kMaxUnsent) return true;
    say("client %d: %zu bytes of replies unread; dropped\n", client.id, client.unsent);
    return false;
  }

  // A reply leaves after --delay; with --slow, one byte at a time.
  bool send(Client& client, std::span<const std::uint8_t> bytes) {
    auto due = Clock::now() + std::chrono::milliseconds(options_.delayMs);
    if (options_.slowMs <= 0) return queue(client, {bytes.begin(), bytes.end()}, due);
    for (const std::uint8_t byte : bytes) {
      if (!queue(client, {byte}, due)) return false;
      due += std::chrono::milliseconds(options_.slowMs);
    }
    return true;
  }

  // Sends what is due without blocking; false when the client is gone.
  bool flush(Client& client, Clock::time_point now) {
    while (!client.tx.empty() && client.tx.front().due <= now) {
      const auto& bytes = client.tx.front().bytes;
      const ssize_t n = ::send(client.fd, bytes.data() + client.txSent,
                               bytes.size() - client.txSent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        client.blocked = true;
        return true;
      }
      if (n <= 0) return false;
      client.lastActive = now;
      client.txSent += static_cast<std::size_t>(n);
      client.unsent -= static_cast<std::size_t>(n);
      if (client.txSent < bytes.size()) return true;
      client.tx.pop_front();
      client.txSent = 0;
    }
    return !(client.closeWhenSent && client.tx.empty());
  }

  bool reply(Client& client, const eb::Request& request, std::span<const std::uint32_t> values) {
    std::vector<std::uint8_t> packet = eb::replyPacket(request.returnAddress, values);
    Fault fault = options_.fault;
    if (faultsLeft_ > 0) {
      --faultsLeft_;
      fault = Fault::None;
    }
    switch (fault) {
      case Fault::None:
      case Fault::Stall:
        return send(client, packet);
      case Fault::CloseMidReply:
        say("client %d: closed mid-reply\n", client.id);
        client.closeWhenSent = true;
        return send(client, std::span(packet).first(packet.size() / 2));
      case Fault::Garbage:
        for (auto& byte : packet) byte = 0xa5;
        return send(client, packet);
      case Fault::WrongCounts: {
        std::vector<std::uint32_t> twice(values.begin(), values.end());
        twice.insert(twice.end(), values.begin(), values.end());
        return send(client, eb::replyPacket(request.returnAddress, twice));
      }
    }
    return false;
  }

  // Serves every whole request received; false when the client must go.
  bool serve(Client& client) {
    for (;;) {
      if (client.closeWhenSent) {  // nothing more is answered
        client.rx.clear();
        return true;
      }
      const auto scan = eb::scanRequest(client.rx);
      if (scan.status == eb::RequestScan::Status::NeedMore) return true;
      if (scan.status == eb::RequestScan::Status::Fault) {
        say("client %d: %s; dropped\n", client.id, scan.problem.c_str());
        return false;
      }
      client.rx.erase(client.rx.begin(), client.rx.begin() + static_cast<long>(scan.consumed));
      const auto& request = scan.request;
      const std::vector<std::uint32_t> values = handle(request);
      if (request.reads.empty()) continue;
      if (!reply(client, request, values)) return false;
    }
  }

  // Reads what has arrived and serves it; false when the client must go.
  bool receive(Client& client, Clock::time_point now) {
    std::uint8_t chunk[4096];
    const ssize_t n = ::recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      client.lastActive = now;
      client.rx.insert(client.rx.end(), chunk, chunk + n);
      return serve(client);
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    say("client %d: disconnected\n", client.id);
    return false;
  }

  void drop(std::size_t index) {
    ::close(clients_[index].fd);
    clients_.erase(clients_.begin() + static_cast<long>(index));
  }

  Clock::duration idleLimit() const { return std::chrono::seconds(options_.idleSeconds); }

  // Closes every connection idle past the limit.
  void closeIdle(Clock::time_point now) {
    for (std::size_t i = clients_.size(); i-- > 0;) {
      if (now - clients_[i].lastActive < idleLimit()) continue;
      say("client %d: idle for %d s; closed\n", clients_[i].id, options_.idleSeconds);
      drop(i);
    }
  }

  // How long poll may wait: until the next chunk is due, the next connection idles out or
  // the listener has rested.
  int pollTimeout(Clock::time_point now) const {
    std::optional<Clock::time_point> next = acceptAgainAt_;
    for (const auto& client : clients_) {
      auto at = client.lastActive + idleLimit();
      if (!client.tx.empty() && !client.blocked) at = std::min(at, client.tx.front().due);
      next = next ? std::min(*next, at) : at;
    }
    if (!next) return -1;
    if (*next <= now) return 0;
    // Rounded up, so that poll never wakes just before the time and spins.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
  }

  // Takes every connection that waits, so that a burst never fills the kernel's queue
  // behind one accept a round: a handshake dropped there is retried only after a second,
  // the panel's whole deadline. Out of descriptors or memory, the rest stay queued and
  // the listener rests a moment, or every poll would return at once to fail again.
  void acceptAll(int listener, Clock::time_point now) {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        say("accept: %s; accepting again in %d ms\n", std::strerror(errno),
            static_cast<int>(kAcceptRest.count()));
        acceptAgainAt_ = now + kAcceptRest;
        return;
      }
      take(fd, now);
    }
  }

  void take(int fd, Clock::time_point now) {
    if (clients_.size() >= kMaxClients) {
      // A full table makes room: the longest idle connection goes, so a panel always gets
      // in. Of those taken in one round, the first to connect counts as the longest idle.
      std::size_t oldest = 0;
      for (std::size_t i = 1; i < clients_.size(); ++i) {
        if (clients_[i].lastActive < clients_[oldest].lastActive) oldest = i;
      }
      say("client %d: table full; closed as the longest idle\n", clients_[oldest].id);
      drop(oldest);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Client client{fd, ++lastId_, {}, {}, 0, 0, now, false, false};
    say("client %d: connected\n", client.id);
    if (!options_.banner.empty()) {
      const std::string text = options_.banner + "\n";
      queue(client, {text.begin(), text.end()}, now);
    }
    clients_.push_back(std::move(client));
  }

  const Options& options_;
  Board board_;
  std::shared_ptr<tarnwick::dpc::sim::JournalFile> journal_;
  std::bitset<256> pending_;
  long faultsLeft_;
  unsigned long writeRequests_ = 0;  // served, for --drop-writes
  std::vector<Client> clients_;
  int lastId_ = 0;
  std::optional<Clock::time_point> acceptAgainAt_;  // while accept cannot take any
};

int Server::run(int listener) {
  for (;;) {
    if (acceptAgainAt_ && Clock::now() >= *acceptAgainAt_) acceptAgainAt_.reset();
    std::vector<pollfd> fds{{listener, static_cast<short>(acceptAgainAt_ ? 0 : POLLIN), 0}};
    for (const auto& client : clients_) {
      // A stalled board takes connections and reads nothing.
      short events = options_.fault == Fault::Stall ? 0 : POLLIN;
      if (client.blocked) events |= POLLOUT;
      fds.push_back({client.fd, events, 0});
    }
    if (::poll(fds.data(), fds.size(), pollTimeout(Clock::now())) < 0) {
      if (errno == EINTR) continue;
      std::perror("tarnwick-board: poll");
      return 1;
    }
    const auto now = Clock::now();
    for (std::size_t i = clients_.size(); i-- > 0;) {
      Client& client = clients_[i];
      const short events = fds[i + 1].revents;
      bool keep = true;
      if (events & POLLOUT) client.blocked = false;
      if (events & (POLLIN | POLLERR | POLLHUP)) keep = receive(client, now);
      if (keep && !client.blocked) keep = flush(client, now);
      if (!keep) drop(i);
    }
    closeIdle(now);
    if (fds[0].revents & POLLIN) acceptAll(listener, now);
  }
}

// Datagrams are answered to the same port on the sender's address, as the gateware
// does; a reply may be lost like any datagram, so a failed send is only reported.
// Datagrams that came while the receive buffer was full (a board held up on a busy
// machine) are lost before the board sees them: the kernel counts them, and the board
// says how many before the next one it serves.
int Server::runUdp(int socket, int port) {
  std::vector<std::uint8_t> buffer(65536);
  std::uint32_t lost = 0;
  for (;;) {
    sockaddr_storage from{};
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket, &message, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("tarnwick-board: recvmsg");
      return 1;
    }
    const socklen_t length = message.msg_namelen;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
      std::uint32_t total = 0;
      std::memcpy(&total, CMSG_DATA(c), sizeof total);
      if (total != lost) {
        say("%u datagrams lost: they came while the receive buffer was full\n", total - lost);
        lost = total;
      }
    }
    if (from.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&from)->sin_port = htons(static_cast<std::uint16_t>(port));
    } else if (from.ss_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6*>(&from)->sin6_port = htons(static_cast<std::uint16_t>(port));
    }
    const std::span<const std::uint8_t> datagram(buffer.data(), static_cast<std::size_t>(n));
    auto send = [&](std::span<const std::uint8_t> bytes) {
      if (::sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   length) < 0) {
        say("reply not sent: %s\n", std::strerror(errno));
      }
    };
    const auto kind = eb::classifyDatagram(datagram);
    if (kind.kind == eb::Datagram::Kind::Probe) {
      send(eb::probeReplyPacket(datagram));
      continue;
    }
    const auto scan = eb::scanRequest(datagram);
    if (scan.status != eb::RequestScan::Status::Complete || scan.consumed != datagram.size()) {
      say("datagram ignored: %s\n",
          kind.problem.empty() ? "not one request" : kind.problem.c_str());
      continue;
    }
    const std::vector<std::uint32_t> values = handle(scan.request);
    if (!values.empty()) send(eb::replyPacket(scan.request.returnAddress, values));
  }
}

// A pty passes bytes at once; the board holds each reply until the line would have
// carried the command and the reply (10 bits a byte), so the wire's limit is real.
// Like a line without flow control, it never waits for the other end to read: reply
// bytes that find the pty full are lost, and said so.
int Server::runSerial(int master) {
  const auto byteTime = std::chrono::nanoseconds(10'000'000'000LL / options_.baud);
  std::vector<std::uint8_t> rx;
  std::vector<Clock::time_point> arrivals;  // when each byte in rx would have arrived
  Clock::time_point rxFree{}, txFree{};
  if (::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
    std::perror("tarnwick-board: serial line");
    return 1;
  }
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
      std::perror("tarnwick-board: poll");
      return 1;
    }
    std::uint8_t chunk[4096];
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) {
      std::fprintf(stderr, "tarnwick-board: serial line closed\n");
      return 1;
    }
    auto at = std::max(rxFree, Clock::now());
    for (ssize_t i = 0; i < n; ++i) {
      at += byteTime;
      rx.push_back(chunk[i]);
      arrivals.push_back(at);
    }
    rxFree = at;
    for (;;) {
      const auto scan = ub::scanCommand(rx);
      if (scan.status == ub::Status::NeedMore) break;
      if (scan.status == ub::Status::Fault) {
        // The gateware drops what it cannot parse; so does the board, a byte at a time.
        say("serial: %s; byte dropped\n", scan.problem.c_str());
        rx.erase(rx.begin());
        arrivals.erase(arrivals.begin());
        continue;
      }
      const auto end = arrivals[scan.consumed - 1];
      rx.erase(rx.begin(), rx.begin() + static_cast<long>(scan.consumed));
      arrivals.erase(arrivals.begin(), arrivals.begin() + static_cast<long>(scan.consumed));
      const ub::Command& c = scan.command;
      eb::Request request;
      if (c.write) {
        request.writeAddress = 4u * c.wordAddress;
        request.writes = c.words;
      } else {
        for (std::size_t i = 0; i < c.count; ++i) {
          request.reads.push_back(4u * (c.wordAddress + static_cast<std::uint32_t>(i)));
        }
      }
      const std::vector<std::uint32_t> values = handle(request);
      if (values.empty()) continue;
      const std::vector<std::uint8_t> reply = ub::readReply(values);
      txFree = std::max(txFree, end) + static_cast<long>(reply.size()) * byteTime;
      std::this_thread::sleep_until(txFree);
      std::size_t done = 0;
      while (done < reply.size()) {
        const ssize_t w = ::write(master, reply.data() + done, reply.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          say("serial: %zu reply bytes lost: the other end reads nothing\n", reply.size() - done);
          break;
        }
        if (w <= 0) {
          std::fprintf(stderr, "tarnwick-board: serial write: %s\n", std::strerror(errno));
          return 1;
        }
        done += static_cast<std::size_t>(w);
      }
    }
  }
}

// A new pty pair in raw mode. The board keeps the terminal end open and never reads
// it, so the pair lives between the panel's opens.
int openPty(std::string& path, int& terminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) return -1;
  path = name;
  terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return -1;
  termios t{};
  if (::tcgetattr(terminal, &t) != 0) return -1;
  ::cfmakeraw(&t);
  if (::tcsetattr(terminal, TCSANOW, &t) != 0) return -1;
  return master;
}

int listenOn(const Options& options, int& port) {
  tarnwick::dpc::SocketAddress address;
  if (!tarnwick::dpc::numericAddress(options.address, static_cast<std::uint16_t>(options.port),
                                     address)) {
    usageError("--address needs a numeric IPv4 or IPv6 address, not \"" + options.address + "\"");
  }
  sockaddr_storage& storage = address.storage;
  socklen_t length = address.length;
  const bool udp = options.link == Link::Udp;
  // A listener that never blocks, so that accepting stops where the queue is empty.
  const int fd = ::socket(storage.ss_family,
                          (udp ? SOCK_DGRAM : SOCK_STREAM | SOCK_NONBLOCK) | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  if (!udp) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A burst of writes waits here unanswered; room for many pushes of them.
  const int room = 1 << 20;
  if (udp) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);  // counts the datagrams lost
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      (!udp && ::listen(fd, tarnwick::files::largestListenBacklog()) != 0)) {
    ::close(fd);
    return -1;
  }
  socklen_t bound = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &bound) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return fd;
}

bool isLoopback(const std::string& address) {
  return address == "::1" || address.rfind("127.", 0) == 0;
}

// Written whole, then renamed into place, so that a reader never sees half a number.
bool writePortFile(const std::string& path, const std::string& where) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << where << "\n";
    out.flush();
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a journal write fail with EFBIG instead of killing the board.
  std::signal(SIGXFSZ, SIG_IGN);
  const Options options = parseOptions(argc, argv);
  if (!isLoopback(options.address)) {
    std::fprintf(stderr,
                 "tarnwick-board: warning: listening on %s. Etherbone has no authentication: "
                 "anyone who can reach this port can change the board.\n",
                 options.address.c_str());
  }
  Server server(options);
  if (!server.openJournal()) return 1;
  if (options.link == Link::Serial) {
    std::string path;
    int terminal = -1;
    const int master = openPty(path, terminal);
    if (master < 0) {
      std::fprintf(stderr, "tarnwick-board: cannot make a pseudo-terminal: %s\n",
                   std::strerror(errno));
      return 1;
    }
    if (!options.portFile.empty() && !writePortFile(options.portFile, path)) {
      std::fprintf(stderr, "tarnwick-board: cannot write %s\n", options.portFile.c_str());
      return 1;
    }
    if (!options.quiet) {
      std::printf("%s tarnwick-board: serial line %s at %ld baud\n", timeOfDay().c_str(),
                  path.c_str(), options.baud);
      std::fflush(stdout);
    }
    return server.runSerial(master);
  }
  int port = 0;
  const int listener = listenOn(options, port);
  if (listener < 0) {
    std::fprintf(stderr, "tarnwick-board: cannot listen on %s %sport %d: %s\n",
                 options.address.c_str(), options.link == Link::Udp ? "UDP " : "", options.port,
                 std::strerror(errno));
    return 1;
  }
  if (!options.portFile.empty() && !writePortFile(options.portFile, std::to_string(port))) {
    std::fprintf(stderr, "tarnwick-board: cannot write %s\n", options.portFile.c_str());
    return 1;
  }
  if (!options.quiet) {
    std::printf("%s tarnwick-board: listening on %s %sport %d\n", timeOfDay().c_str(),
                options.address.c_str(), options.link == Link::Udp ? "UDP " : "", port);
    std::fflush(stdout);
  }
  return options.link == Link::Udp ? server.runUdp(listener, port) : server.run(listener);
}
