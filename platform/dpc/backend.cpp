#include "platform/dpc/backend.h"

#include <array>

#include "platform/dpc/simboard.h"
#include "platform/dpc/tcpbackend.h"

namespace tarnwick::dpc {
namespace {

struct Scheme {
  std::string_view name;
  BackendResult (*make)(std::string_view deviceName, std::string_view uri);
};

constexpr std::array kSchemes{
    Scheme{"sim", &sim::makeBackend},
    Scheme{"tcp", &makeTcpBackend},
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

}  // namespace tarnwick::dpc
