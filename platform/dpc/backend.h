#pragma once
// A device's transport, chosen by the scheme of its uri. The library makes one per
// device each time it reads the table, so an access never parses a uri; the channels
// opened to the device share it. Calls come from the panel's thread and its idle
// check's, one at a time: the library holds its lock around each.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dpc/dpcutil.h"
#include "platform/dpc/library.h"
#include "platform/dpc/uri.h"

namespace tarnwick::dpc {

// What a backend call came to: ercNoError, or the code and the reason for the operator,
// which names the peer ("connection refused (127.0.0.1:1)"). The library keeps the
// reason of each device's last failed access (linkStatus in library.h).
struct Outcome {
  DpcErc erc = ercNoError;
  std::string reason;  // empty on success
  bool ok() const { return erc == ercNoError; }
};

inline Outcome failed(DpcErc erc, std::string reason) { return {erc, std::move(reason)}; }

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Outcome open() = 0;
  // Completes the transaction that an open (or a transfer) started.
  virtual Outcome wait() = 0;
  virtual Outcome getReg(std::uint8_t address, std::uint8_t& value) = 0;
  virtual Outcome putReg(std::uint8_t address, std::uint8_t value) = 0;
  // Reads addresses (ascending) into values (as many) in as few exchanges as the link
  // allows; values may be partly written on failure. By default, one getReg each.
  virtual Outcome getRegs(std::span<const std::uint8_t> addresses, std::span<std::uint8_t> values);
  // Once after the open that made the link anew after a loss: the wall time the link
  // had been lost. The library counts it in LinkStatus::linksRemade.
  virtual std::optional<std::chrono::system_clock::time_point> takeRemade() { return {}; }
  // The lock key of the board as the link reaches it now, without any exchange or
  // lookup (library.h, boardLockKey); empty when not connected or not lockable.
  virtual std::string connectedLockKey() const { return {}; }
  virtual void close() {}
  // Forgets whatever the transport remembers of the board (connections, back-off), as
  // after a power cycle of the board. DpcInit calls it before reading the table.
  virtual void reset() {}
};

struct BackendResult {
  std::shared_ptr<Backend> backend;  // null: the uri cannot be used
  std::string problem;               // why not, for the operator
};

// A transport the library knows: one entry of the registry, defined in its backend's
// file. Everything that lists, explains or checks uris (the device window's editor,
// tarnwick-devices) reads it from here.
struct Scheme {
  std::string_view name;     // before the ':' of a uri: "tcp"
  std::string_view label;    // what the editor lists: "tcp://"
  std::string_view example;  // a uri the editor puts in when the scheme is picked
  std::string_view help;     // the syntax, one line
  // Why the uri (of this scheme) cannot be used; empty when it can. Opens, creates and
  // sends nothing, so it may run on every keystroke.
  std::string (*check)(std::string_view uri);
  // Runs only on a uri that passed check.
  BackendResult (*make)(std::string_view deviceName, std::string_view uri);
};

// A link's back-off after a fault: opens fail at once for 1 s, then twice as long after
// each further fault, up to the panel's idle check interval (kIdleCheckInterval), so a
// board that comes back shows within one check. An answer or a DpcInit clears it. Times
// are on the clock in force.
class Backoff {
 public:
  void fault();
  void clear() { length_ = {}; }
  // The whole seconds still to wait, 0 when an open may try.
  long long secondsLeft() const;

 private:
  std::chrono::nanoseconds length_{0};
  std::chrono::nanoseconds retryAt_{0};
};

// Whether a link made is one made anew after a loss, for takeRemade: a transport says
// when its link is up (a connection, an open line, a board that answered) and when it
// is lost; a reset is no loss.
class LinkLoss {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  void up();
  void lost();
  void forget() { *this = {}; }
  std::optional<WallTime> take() { return std::exchange(remade_, std::nullopt); }

 private:
  bool up_ = false;
  std::optional<WallTime> lostAt_;  // the loss not yet followed by a link
  std::optional<WallTime> remade_;  // a remake not yet taken
};

// The bound of a connect, an open or a name lookup, and of an exchange (a request and
// its reply, with any retries).
inline constexpr std::chrono::milliseconds kLinkDeadline{1000};
// " within 1 s", for the reasons of a missed deadline.
std::string withinLinkDeadline();

// What every link to a board keeps alike, so that a scheme keeps only its framing and
// its I/O: the back-off after a fault with the fault's reason, which names the board;
// whether a link made is made anew; the deadline of an exchange.
class LinkBackend : public Backend {
 public:
  std::optional<std::chrono::system_clock::time_point> takeRemade() final { return loss_.take(); }
  void reset() final;

 protected:
  using RealTime = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDeadline = kLinkDeadline;
  static std::string withinDeadline() { return withinLinkDeadline(); }

  // The open's first step: fails with the last fault while the back-off holds.
  Outcome heldOff() const;
  // Fails the access, lets go of the link and holds off the next open. The reason is
  // given the board's name unless it names it or namePeer is false.
  Outcome fault(const std::string& problem, bool namePeer = true);
  // The access fails with the last fault, the link being gone; notOpen() when none.
  Outcome lost() const;
  void linkUp() { loss_.up(); }
  void linkLost() { loss_.lost(); }
  // The board answered: the back-off ends.
  void answered() { backoff_.clear(); }

  // Lets go of the link (a connection, a socket, a line); the backend may open anew.
  virtual void dropLink() = 0;
  // The board as the reasons name it: "127.0.0.1:1234", "/dev/ttyUSB0".
  virtual std::string peer() const = 0;
  virtual std::string notOpen() const = 0;

 private:
  Backoff backoff_;
  std::string lastFault_;  // why the back-off holds
  LinkLoss loss_;
};

// The milliseconds left until the deadline, 0 once it passed: a poll's timeout.
int remainingMs(std::chrono::steady_clock::time_point deadline);
// Waits for events on fd until the deadline; false on timeout or error.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline);

// A scheme's check and make from the parser of its uris, for a backend built from what
// the parse gave: the check keeps only the parse's problem.
template <typename Uri, bool (*Parse)(std::string_view, Uri&, std::string*)>
std::string checkByParse(std::string_view uri) {
  Uri parsed;
  std::string problem;
  return Parse(uri, parsed, &problem) ? std::string() : problem;
}
template <typename B, typename Uri, bool (*Parse)(std::string_view, Uri&, std::string*)>
BackendResult makeByParse(std::string_view /*deviceName*/, std::string_view uri) {
  Uri parsed;
  std::string problem;
  if (!Parse(uri, parsed, &problem)) return {nullptr, problem};
  return {std::make_shared<B>(std::move(parsed)), {}};
}

// Every scheme, in the order the editor lists them.
std::span<const Scheme> schemes();
// The scheme of the uri (the text before its first ':'), or null.
const Scheme* schemeOf(std::string_view uri);
// Adds a scheme at run time (tests); a product backend is a line of backend.cpp's
// registry instead. A name already known replaces that entry.
void registerScheme(const Scheme& scheme);
// The uri of the built-in table's one device, the first scheme's example.
std::string_view builtInUri();

// Why the uri cannot be used (no scheme, an unknown one, or its check's reason); empty
// when it can. Side-effect free, like the checks.
std::string uriProblem(std::string_view uri);

// uriProblem first; then the scheme makes the backend.
BackendResult makeBackend(std::string_view deviceName, std::string_view uri);

}  // namespace tarnwick::dpc
