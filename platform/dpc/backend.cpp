#include "platform/dpc/backend.h"

#include <algorithm>

#include "platform/win/clock.h"

#include <vector>

#include "platform/dpc/serialbackend.h"
#include "platform/dpc/simboard.h"
#include "platform/dpc/tcpbackend.h"
#include "platform/dpc/udpbackend.h"

namespace tarnwick::dpc {
namespace {

// The registry: one line per backend, in the order the editor lists them. The first
// is the built-in table's.
std::vector<Scheme>& registry() {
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
  return schemeOf(uri)->make(deviceName, uri);
}

Outcome Backend::getRegs(std::span<const std::uint8_t> addresses, std::span<std::uint8_t> values) {
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (Outcome got = getReg(addresses[i], values[i]); !got.ok()) return got;
  }
  return {};
}

Verify verifyOf(std::string_view uri) {
  const Scheme* scheme = schemeOf(uri);
  if (!scheme) return Verify::Switches;
  if (scheme->name == kTcpScheme.name || scheme->name == kUdpScheme.name) {
    TcpUri parsed;
    return parseHostUri(scheme->name, uri, parsed) ? parsed.verify : Verify::Switches;
  }
  if (scheme->name == kSerialScheme.name) {
    SerialUri parsed;
    return parseSerialUri(uri, parsed) ? parsed.verify : Verify::Switches;
  }
  return Verify::Switches;
}

bool parseVerify(std::string_view value, Verify& out, std::string* problem) {
  if (value == "all" || value == "switches") {
    out = value == "all" ? Verify::All : Verify::Switches;
    return true;
  }
  if (problem) {
    *problem = "bad verify \"" + std::string(value) +
               "\" (all: read back every setting; switches: only registers 29 and 30)";
  }
  return false;
}

bool parseUriNumber(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * static_cast<unsigned>(base) + digit;
    if (value > max) return false;
  }
  out = value;
  return true;
}

void LinkLoss::up() {
  if (lostAt_) remade_ = std::exchange(lostAt_, std::nullopt);
  up_ = true;
}

void LinkLoss::lost() {
  if (!up_) return;
  up_ = false;
  if (!lostAt_) lostAt_ = std::chrono::system_clock::now();
}

void Backoff::fault() {
  using namespace std::chrono_literals;
  length_ = length_ > 0ns ? std::min<std::chrono::nanoseconds>(2 * length_, 2s)
                          : std::chrono::nanoseconds(1s);
  retryAt_ = currentClock().now() + length_;
}

long long Backoff::secondsLeft() const {
  const std::chrono::nanoseconds now = currentClock().now();
  if (length_ == std::chrono::nanoseconds(0) || now >= retryAt_) return 0;
  return std::chrono::ceil<std::chrono::seconds>(retryAt_ - now).count();
}

}  // namespace tarnwick::dpc
