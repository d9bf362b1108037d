#include "platform/dpc/backend.h"

#include <array>

#include "platform/dpc/simboard.h"
#include "platform/dpc/serialbackend.h"
#include "platform/dpc/tcpbackend.h"
#include "platform/dpc/udpbackend.h"

namespace tarnwick::dpc {
namespace {

struct Scheme {
  std::string_view name;
  BackendResult (*make)(std::string_view deviceName, std::string_view uri);
};

constexpr std::array kSchemes{
    Scheme{"sim", &sim::makeBackend},
    Scheme{"tcp", &makeTcpBackend},
    Scheme{"udp", &makeUdpBackend},
    Scheme{"serial", &makeSerialBackend},
};

}  // namespace

BackendResult makeBackend(std::string_view deviceName, std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {nullptr, "no scheme"};
  const auto scheme = uri.substr(0, colon);
  for (const auto& known : kSchemes) {
    if (known.name == scheme) return known.make(deviceName, uri);
  }
  return {nullptr, "unknown scheme \"" + std::string(scheme) + "\""};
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

}  // namespace tarnwick::dpc
