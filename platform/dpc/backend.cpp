/*
 * Finds the transport for a uri in a registry of schemes and holds what links to a board share:
 * back-off, loss tracking and waiting on a descriptor. makeBackend checks the uri through
 * uriProblem before the scheme's make runs. In a LinkBackend a fault records its reason, drops the
 * link and starts the back-off; heldOff then repeats that reason until the wait is over.
 */
#include "platform/dpc/backend.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/win/clock.h"

#include "platform/dpc/serialbackend.h"
#include "platform/dpc/simboard.h"
#include "platform/dpc/tcpbackend.h"
#include "platform/dpc/udpbackend.h"

namespace tarnwick::dpc {
namespace {

// The registry: one line per backend, in the order the editor lists them. The first
// is the built-in table's.
std::vector<Scheme>& registry() {
  // Built on the first call. registerScheme may make the vector grow, so a pointer from schemeOf
  // or a span from schemes holds only until then.
  static std::vector<Scheme> known{
      sim::kScheme,
      kTcpScheme,
      kUdpScheme,
      kSerialScheme,
  };
  return known;
}

}  // namespace

std::span<const Scheme> schemes() { return registry(); }

const Scheme* schemeOf(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return nullptr;
  for (const Scheme& scheme : registry()) {
    if (scheme.name == uri.substr(0, colon)) return &scheme;
  }
  return nullptr;
}

void registerScheme(const Scheme& scheme) {
  for (Scheme& known : registry()) {
    if (known.name == scheme.name) {
      known = scheme;
      return;
    }
  }
  registry().push_back(scheme);
}

std::string_view builtInUri() { return registry().front().example; }

std::string uriProblem(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return "no scheme";
  const Scheme* scheme = schemeOf(uri);
  if (!scheme) return "unknown scheme \"" + std::string(uri.substr(0, colon)) + "\"";
  return scheme->check(uri);
}

BackendResult makeBackend(std::string_view deviceName, std::string_view uri) {
  if (std::string problem = uriProblem(uri); !problem.empty()) return {nullptr, problem};
  // The lookup cannot give null here, since uriProblem has already refused an unknown scheme.
  return schemeOf(uri)->make(deviceName, uri);
}

Outcome Backend::getRegs(std::span<const std::uint8_t> addresses, std::span<std::uint8_t> values) {
  // values must be at least as long as addresses. The first failure ends the loop and leaves the
  // later values untouched.
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (Outcome got = getReg(addresses[i], values[i]); !got.ok()) return got;
  }
  return {};
}

Verify verifyOf(std::string_view uri) {
  // queryVerify gets only a uri that passed its check; an unusable one counts as Switches.
  return uriProblem(uri).empty() ? queryVerify(uri) : Verify::Switches;
}

void LinkLoss::up() {
  // The first link has no loss before it and so is not counted as remade.
  if (lostAt_) remade_ = std::exchange(lostAt_, std::nullopt);
  up_ = true;
}

void LinkLoss::lost() {
  // Failed opens after a loss return here, so the time kept is that of the first fault.
  if (!up_) return;
  up_ = false;
  if (!lostAt_) lostAt_ = std::chrono::system_clock::now();
}

void Backoff::fault() {
  using namespace std::chrono_literals;
  // Faults in a row wait 1 s, 2 s, 4 s and so on, until kIdleCheckInterval caps the doubling.
  length_ = length_ > 0ns ? std::min<std::chrono::nanoseconds>(2 * length_, kIdleCheckInterval)
                          : std::chrono::nanoseconds(1s);
  retryAt_ = currentClock().now() + length_;
}

long long Backoff::secondsLeft() const {
  const std::chrono::nanoseconds now = currentClock().now();
  if (length_ == std::chrono::nanoseconds(0) || now >= retryAt_) return 0;
  // Rounded up, so 0.3 s left reads as 1: a zero would let heldOff allow the open too early.
  return std::chrono::ceil<std::chrono::seconds>(retryAt_ - now).count();
}

void LinkBackend::reset() {
  dropLink();
  backoff_.clear();
  loss_.forget();
}

std::string withinLinkDeadline() {
  return " within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kLinkDeadline).count()) +
         " s";
}

Outcome LinkBackend::heldOff() const {
  const long long wait = backoff_.secondsLeft();
  if (wait <= 0) return {};
  return failed(ercBackend, lastFault_ + "; next try in " + std::to_string(wait) + " s");
}

Outcome LinkBackend::fault(const std::string& problem, bool namePeer) {
  const std::string where = peer();
  lastFault_ =
      namePeer && problem.find(where) == std::string::npos ? problem + " (" + where + ")" : problem;
  loss_.lost();
  dropLink();
  backoff_.fault();
  return failed(ercBackend, lastFault_);
}

Outcome LinkBackend::lost() const {
  return failed(ercBackend, lastFault_.empty() ? notOpen() : lastFault_);
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  // Rounded up so that a last fraction of a millisecond is still waited for. The floor at 0
  // matters because poll takes a negative timeout as no timeout.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remainingMs(deadline));
    // After a signal the time left is worked out anew, so interruptions do not extend the
    // deadline.
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace tarnwick::dpc
