#include "platform/dpc/serialbackend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/dpc/uartbone.h"
#include "platform/win/clock.h"

namespace tarnwick::dpc {
namespace {

namespace ub = uartbone;
using namespace std::chrono_literals;
using RealTime = std::chrono::steady_clock;

// UARTBone's gateware drops a half-received command after 100 ms of silence.
constexpr auto kQuietAfterFailure = 110ms;

struct Speed {
  long baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
};

// When the line of a path may speak again after a failed exchange. The gateware does
// not forget with the backend, so neither does this (DpcInit makes new backends).
std::mutex quietMutex;
std::map<std::string, RealTime::time_point> quietUntil;

void keepQuiet(const std::string& path) {
  const std::lock_guard lock(quietMutex);
  quietUntil[path] = RealTime::now() + kQuietAfterFailure;
}

void waitForQuiet(const std::string& path) {
  RealTime::time_point until;
  {
    const std::lock_guard lock(quietMutex);
    const auto found = quietUntil.find(path);
    if (found == quietUntil.end()) return;
    until = found->second;
  }
  std::this_thread::sleep_until(until);
}

std::string kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return "not a character device";
}

std::string notSerial(const std::string& path, mode_t mode) {
  return path + " is not a serial device (" + kindOf(mode) + ")";
}

// The exclusive flag belongs to the terminal, not to the descriptor: on a pty whose
// other end stays open it outlives the close, and only root could open the line again.
// Every line made exclusive here is made shared again before its close.
void closeLine(int fd, bool exclusive) {
  if (exclusive) ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

class SerialBackend final : public LinkBackend {
 public:
  explicit SerialBackend(SerialUri uri) : uri_(std::move(uri)) {}
  ~SerialBackend() override { drop(); }
  SerialBackend(const SerialBackend&) = delete;
  SerialBackend& operator=(const SerialBackend&) = delete;

  Outcome open() override {
    if (Outcome held = heldOff(); !held.ok()) return held;
    if (fd_ >= 0) return {};
    std::string problem;
    fd_ = openLine(problem);
    if (fd_ < 0) return LinkBackend::fault(problem);  // nothing was sent: no quiet
    linkUp();
    return {};
  }

  Outcome wait() override { return {}; }

  Outcome getReg(std::uint8_t address, std::uint8_t& value) override {
    std::uint32_t word = 0;
    if (Outcome got = burst(address, std::span(&word, 1)); !got.ok()) return got;
    value = static_cast<std::uint8_t>(word & 0xff);
    return {};
  }

  // One burst per run of consecutive registers, of at most the 255 words a command holds.
  Outcome getRegs(std::span<const std::uint8_t> addresses,
                  std::span<std::uint8_t> values) override {
    std::array<std::uint32_t, 256> words{};
    for (std::size_t at = 0; at < addresses.size();) {
      std::size_t n = 1;
      while (at + n < addresses.size() && n < ub::kMaxWords &&
             addresses[at + n] == addresses[at] + n)
        ++n;
      if (Outcome got = burst(addresses[at], std::span(words.data(), n)); !got.ok()) return got;
      for (std::size_t i = 0; i < n; ++i) values[at + i] = static_cast<std::uint8_t>(words[i]);
      at += n;
    }
    return {};
  }

  Outcome putReg(std::uint8_t address, std::uint8_t value) override {
    if (fd_ < 0) return lost();
    const std::array<std::uint32_t, 1> word{value};
    if (!begin()) return lost();
    return send(ub::writeCommand(wordAddress(address), word), RealTime::now() + kDeadline)
               ? Outcome{}
               : lost();
  }

 private:
  // Reads words.size() consecutive registers from address in one command; the line's
  // deadline grows with the reply, which a slow line takes long to carry.
  Outcome burst(std::uint8_t address, std::span<std::uint32_t> words) {
    if (fd_ < 0) return lost();
    const auto count = static_cast<std::uint8_t>(words.size());
    // 10 bits a byte: the words beyond a single read's take this long on the wire.
    const auto longer = std::chrono::microseconds(10'000'000LL * 4 * (count - 1) / uri_.baud);
    const auto deadline = RealTime::now() + kDeadline + longer;
    if (!begin() || !send(ub::readCommand(wordAddress(address), count), deadline)) return lost();
    std::vector<std::uint8_t> received;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, remainingMs(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        return fault(received.empty()
                         ? "no answer" + withinDeadline()
                         : "short reply: " + std::to_string(received.size()) + " of " +
                               std::to_string(4 * words.size()) + " bytes" + withinDeadline());
      }
      if (ready < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return gone();
      std::uint8_t chunk[256];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return gone();
      received.insert(received.end(), chunk, chunk + n);
      const auto scan = ub::scanReadReply(received, words.size());
      if (scan.status == ub::Status::Fault) return fault("garbage on the line: " + scan.problem);
      if (scan.status == ub::Status::Complete) {
        // Whatever else is already there is no reply to anything: the four bytes read
        // may be part of it.
        if (::read(fd_, chunk, sizeof chunk) > 0) {
          return fault("garbage on the line: more bytes than the reply");
        }
        answered();
        std::copy(scan.words.begin(), scan.words.end(), words.begin());
        return {};
      }
    }
  }

  std::uint32_t wordAddress(std::uint8_t address) const {
    return (uri_.base + 4u * std::uint32_t{address}) / 4u;
  }

  // Opened without waiting for a carrier and without becoming our controlling
  // terminal; checked as opened (a check before the open is a race); exclusive, so
  // that no other program's bytes mix with ours; raw 8N1 without flow control.
  int openLine(std::string& problem) {
    const int fd = ::open(uri_.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == ENOENT || error == ENODEV || error == ENXIO) {
        problem = "no such device: " + uri_.path;
      } else if (error == EACCES || error == EPERM) {
        problem = "permission denied: " + uri_.path + " (is the user in the dialout group?)";
      } else if (error == EBUSY) {
        problem = uri_.path + " is in use by another program";
      } else {
        problem = "cannot open " + uri_.path + ": " + std::strerror(error);
      }
      return -1;
    }
    bool exclusive = false;
    auto refuse = [&](std::string why) {
      problem = std::move(why);
      closeLine(fd, exclusive);
      return -1;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
      return refuse("cannot stat " + uri_.path + ": " + std::strerror(errno));
    if (!S_ISCHR(st.st_mode)) {
      return refuse(notSerial(uri_.path, st.st_mode));
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return refuse(uri_.path + " is not a serial line");
    if (::ioctl(fd, TIOCEXCL) != 0) {
      return refuse("cannot open " + uri_.path + " exclusively: " + std::strerror(errno));
    }
    exclusive = true;
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t speed = B115200;
    for (const auto& s : kSpeeds) {
      if (s.baud == uri_.baud) speed = s.code;
    }
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &t) != 0) {
      return refuse("cannot set up " + uri_.path + ": " + std::strerror(errno));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return refuse("cannot set up " + uri_.path + ": " + std::strerror(errno));
    }
    return fd;
  }

  // Every access starts on a quiet, empty line: after a failed exchange the gateware
  // must have dropped its half command, and stale bytes are no reply to this one.
  bool begin() {
    waitForQuiet(uri_.path);
    if (::tcflush(fd_, TCIFLUSH) != 0) {
      gone();
      return false;
    }
    return true;
  }

  template <typename Bytes>
  bool send(const Bytes& bytes, RealTime::time_point deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, remainingMs(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        fault("the line takes no bytes" + withinDeadline());
        return false;
      }
      if (ready < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        gone();
        return false;
      }
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        gone();
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  Outcome gone() { return fault(uri_.path + " is gone (unplugged?)"); }

  // A failed exchange keeps the line quiet long enough for the gateware to forget it.
  Outcome fault(const std::string& problem) {
    keepQuiet(uri_.path);
    return LinkBackend::fault(problem);
  }

  std::string peer() const override { return uri_.path; }
  std::string notOpen() const override { return uri_.path + " is not open"; }
  void dropLink() override { drop(); }

  void drop() {
    if (fd_ >= 0) closeLine(fd_, true);
    fd_ = -1;
  }

  SerialUri uri_;
  int fd_ = -1;
};

}  // namespace

bool parseSerialUri(std::string_view uri, SerialUri& out, std::string* problem) {
  const auto refuse = [problem](std::string why) {
    if (problem) *problem = std::move(why);
    return false;
  };
  constexpr std::string_view kScheme = "serial:";
  if (!uri.starts_with(kScheme)) return refuse("expected \"serial:/dev/PATH\"");
  const std::string_view rest = uri.substr(kScheme.size());
  const auto query = std::min(rest.find('?'), rest.size());
  const std::string_view path = rest.substr(0, query);
  if (path.size() < 2 || path.front() != '/') {
    return refuse("expected an absolute path such as /dev/ttyUSB0");
  }
  if (path.find('\0') != std::string_view::npos) return refuse("a NUL in the path");
  SerialUri parsed;
  parsed.path = std::string(path);
  const UriKey baud{"baud", "baud=N", [&](std::string_view value, std::string* why) {
                      std::uint64_t number = 0;
                      const bool known =
                          !value.starts_with("0x") && parseUriNumber(value, 4000000, number) &&
                          std::any_of(std::begin(kSpeeds), std::end(kSpeeds), [&](const Speed& s) {
                            return s.baud == static_cast<long>(number);
                          });
                      if (known) {
                        parsed.baud = static_cast<long>(number);
                      } else if (why) {
                        *why = "bad baud \"" + std::string(value) +
                               "\" (1200 to 4000000, a rate the line knows, such as 115200)";
                      }
                      return known;
                    }};
  const UriKey keys[] = {baud, baseKey(parsed.base), verifyKey(parsed.verify)};
  if (!parseQuery(rest.substr(query), keys, problem)) return false;
  out = std::move(parsed);
  return true;
}

const Scheme kSerialScheme{
    "serial",
    "serial:",
    "serial:/dev/ttyUSB0?baud=115200",
    "serial:/dev/PATH[?baud=115200&base=ADDRESS&verify=all]  UARTBone, LiteX's serial "
    "bridge; baud 115200 unless given; ADDRESS of register 0, a multiple of 4; verify=all: "
    "the idle check reads back every setting, verify=switches (the default): only "
    "registers 29 and 30.",
    &checkByParse<SerialUri, parseSerialUri>,
    &makeSerialBackend};

BackendResult makeSerialBackend(std::string_view deviceName, std::string_view uri) {
  return makeByParse<SerialBackend, SerialUri, parseSerialUri>(deviceName, uri);
}

std::string serialLineProblem(std::string_view uri) {
  SerialUri parsed;
  if (!parseSerialUri(uri, parsed)) return {};
  struct stat st {};
  if (::stat(parsed.path.c_str(), &st) != 0 || S_ISCHR(st.st_mode)) return {};
  return notSerial(parsed.path, st.st_mode);
}

}  // namespace tarnwick::dpc
