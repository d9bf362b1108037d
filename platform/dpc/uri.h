#pragma once
// The parts of a device uri that schemes share: numbers, the "?key=value&..." query
// with its base= and verify= keys, and the HOST[:PORT] of the network schemes.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dpc/library.h"

namespace tarnwick::dpc {

// The highest bus address of register 0 (a uri's base): room for its 256 words below
// 2^32.
inline constexpr std::uint64_t kMaxBusBase = 0xFFFFFFFFu - 4u * 255u;

// A number in a uri: decimal or 0x hex, no sign or blanks, at most max.
bool parseUriNumber(std::string_view text, std::uint64_t max, std::uint64_t& out);

// A uri's "verify=" value: "all" or "switches"; false with the reason for any other.
bool parseVerify(std::string_view value, Verify& out, std::string* problem);

// A key a scheme's query may hold once: its name, its syntax for the reason that lists
// the keys, and what takes its value (false with the reason).
struct UriKey {
  std::string_view name;
  std::string_view syntax;  // "base=ADDRESS"
  std::function<bool(std::string_view value, std::string* problem)> take;
};
UriKey baseKey(std::uint32_t& base);
UriKey verifyKey(Verify& verify);

// What follows a uri's address: nothing, or '?' and pairs of the keys, each at most
// once; false with the reason.
bool parseQuery(std::string_view rest, std::span<const UriKey> keys, std::string* problem);

// A uri's verify= value, Switches when it has none; only for a uri its scheme accepts.
Verify queryVerify(std::string_view uri);

// "SCHEME://HOST[:PORT][?base=ADDRESS&verify=all|switches]", the network schemes' uris.
struct HostUri {
  std::string host;  // a name, a dotted IPv4 address or an IPv6 address (no brackets)
  std::uint16_t port = 1234;
  std::uint32_t base = 0;
  Verify verify = Verify::Switches;
};
// Parses a whole uri of the scheme ("tcp"); false with the reason for a malformed one.
bool parseHostUri(std::string_view scheme, std::string_view uri, HostUri& out,
                  std::string* problem = nullptr);
// "HOST:PORT", an IPv6 address in brackets.
std::string hostAndPort(const HostUri& uri);

}  // namespace tarnwick::dpc
