/*
 * Turns device uris into typed values and stops at the first thing wrong with a reason.
 * parseHostUri cuts a uri into prefix, authority and query; parseAuthority takes the middle, and
 * parseQuery hands each value to a UriKey, whose take function writes straight into a variable its
 * maker was given. Reasons are stored through fail, so a null problem only drops the text. No
 * state is kept between calls.
 */
#include "platform/dpc/uri.h"

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

namespace tarnwick::dpc {
namespace {

// Returning false lets a caller store the reason and leave in one statement.
bool fail(std::string* problem, std::string why) {
  if (problem) *problem = std::move(why);
  return false;
}

bool isHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// The pairs of a query's text (after its '?'); false with the reason for an empty one.
bool splitPairs(std::string_view q, std::vector<std::string_view>& pairs, std::string* problem) {
  // Reached for a bare "?" at the end of a uri, which is refused rather than read as no query.
  if (q.empty()) return fail(problem, "empty query");
  for (;;) {
    const auto amp = q.find('&');
    // Without a further '&', amp is npos and substr takes all that is left, so the last pair is
    // stored before the return.
    pairs.push_back(q.substr(0, amp));
    if (amp == std::string_view::npos) return true;
    q.remove_prefix(amp + 1);
    // Catches a trailing '&': "base=0&" leaves nothing after the prefix is removed.
    if (q.empty()) return fail(problem, "empty pair after \"&\"");
  }
}

// The host and the port's text of "HOST[:PORT]" or "[IPV6][:PORT]".
bool parseAuthority(std::string_view authority, std::string& host, std::string_view& portText,
                    std::string* problem) {
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail(problem, "unclosed \"[\" in the host");
    // For "[::1]:80" close is 4, so the three characters from 1 on give "::1", and removing five
    // below leaves ":80".
    host = std::string(authority.substr(1, close - 1));
    in6_addr ignored{};
    if (::inet_pton(AF_INET6, host.c_str(), &ignored) != 1) {
      return fail(problem, "bad IPv6 address \"" + host + "\"");
    }
    authority.remove_prefix(close + 1);
    // portText stays empty here, which tells parseHostUri to keep the default port. A colon with
    // nothing after it fails at the end instead, so the two cases stay apart.
    if (authority.empty()) return true;
    if (authority.front() != ':') return fail(problem, "expected \":PORT\" after \"]\"");
  } else {
    // The first colon ends the name, so an IPv6 address needs its brackets: "::1" bare gives an
    // empty name and "no host".
    const auto colon = authority.find(':');
    const std::string_view name = authority.substr(0, colon);
    if (name.empty()) return fail(problem, "no host");
    if (!std::all_of(name.begin(), name.end(), isHostNameChar)) {
      return fail(problem, "bad host \"" + std::string(name) + "\"");
    }
    host = std::string(name);
    if (colon == std::string_view::npos) return true;
    // The colon is left at the front, as in the bracket branch, so that one substr(1) below serves
    // both.
    authority.remove_prefix(colon);
  }
  portText = authority.substr(1);
  return !portText.empty() || fail(problem, "empty port");
}

}  // namespace

// out is written only on success. A lone "0x" is too short to count as a prefix, so it is read as
// decimal and refused at the 'x'.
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
    // Checking after every digit keeps value at or below max before the next multiplication, so a
    // long run of digits cannot wrap round for the limits used here, all below 2^32.
    if (value > max) return false;
  }
  out = value;
  return true;
}

// A refused value leaves out as it was; queryVerify relies on that to keep its default.
bool parseVerify(std::string_view value, Verify& out, std::string* problem) {
  if (value == "all" || value == "switches") {
    out = value == "all" ? Verify::All : Verify::Switches;
    return true;
  }
  return fail(problem, "bad verify \"" + std::string(value) +
                           "\" (all: read back every setting; switches: only registers 29 and 30)");
}

// The key holds a reference to base, so it must not be used after that variable is gone.
UriKey baseKey(std::uint32_t& base) {
  return {"base", "base=ADDRESS", [&base](std::string_view value, std::string* problem) {
            std::uint64_t number = 0;
            if (!parseUriNumber(value, kMaxBusBase, number)) {
              return fail(problem, "bad base \"" + std::string(value) +
                                       "\" (decimal or 0x hex, room for 256 words below 2^32)");
            }
            // kMaxBusBase is 0xFFFFFC03, so with this test the highest base accepted is
            // 0xFFFFFC00, whose word 255 lies at 0xFFFFFFFC.
            if (number % 4 != 0)
              return fail(problem, "base must be a multiple of 4 (a word address)");
            base = static_cast<std::uint32_t>(number);
            return true;
          }};
}

UriKey verifyKey(Verify& verify) {
  return {"verify", "verify=all or verify=switches",
          [&verify](std::string_view value, std::string* problem) {
            return parseVerify(value, verify, problem);
          }};
}

// Values are taken as the pairs are walked, so a failure at the second pair leaves the first one's
// value written. Callers that need all or nothing must parse into a temporary, as parseHostUri
// does.
bool parseQuery(std::string_view rest, std::span<const UriKey> keys, std::string* problem) {
  if (rest.empty()) return true;
  std::vector<std::string_view> pairs;
  // The first character is dropped unchecked; rest must begin with the '?'.
  if (!splitPairs(rest.substr(1), pairs, problem)) return false;
  std::vector<bool> seen(keys.size(), false);
  for (const std::string_view pair : pairs) {
    const auto eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    // A pair without '=' counts as a key with an empty value, so "verify" alone is refused by
    // parseVerify, not here.
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    const auto key =
        std::find_if(keys.begin(), keys.end(), [&](const UriKey& k) { return k.name == name; });
    if (key == keys.end()) {
      std::string syntax;
      for (const UriKey& k : keys) syntax += (syntax.empty() ? "" : ", ") + std::string(k.syntax);
      return fail(problem, "unknown query \"" + std::string(pair) + "\" (" + syntax + ")");
    }
    const auto at = static_cast<std::size_t>(key - keys.begin());
    // Tested before take, so a repeated key cannot overwrite the first value.
    if (seen[at]) return fail(problem, std::string(name) + " given twice");
    seen[at] = true;
    if (!key->take(value, problem)) return false;
  }
  return true;
}

// Other keys are skipped unchecked and no failure is reported: a query that does not split gives
// Switches.
Verify queryVerify(std::string_view uri) {
  const auto query = uri.find('?');
  std::vector<std::string_view> pairs;
  Verify verify = Verify::Switches;
  if (query == std::string_view::npos || !splitPairs(uri.substr(query + 1), pairs, nullptr))
    return verify;
  for (const std::string_view pair : pairs) {
    if (pair.starts_with("verify=")) parseVerify(pair.substr(7), verify, nullptr);
  }
  return verify;
}

bool parseHostUri(std::string_view scheme, std::string_view uri, HostUri& out,
                  std::string* problem) {
  const std::string prefix = std::string(scheme) + "://";
  if (!uri.starts_with(prefix)) return fail(problem, "expected \"" + prefix + "HOST\"");
  const std::string_view rest = uri.substr(prefix.size());
  // find gives npos without a query; capped to the size, it makes both substr calls valid and the
  // query part empty. substr(npos) would throw.
  const auto query = std::min(rest.find('?'), rest.size());
  HostUri parsed;
  std::string_view portText;
  if (!parseAuthority(rest.substr(0, query), parsed.host, portText, problem)) return false;
  if (!portText.empty()) {
    std::uint64_t port = 0;
    if (portText.starts_with("0x") || !parseUriNumber(portText, 65535, port) || port == 0) {
      return fail(problem, "bad port \"" + std::string(portText) + "\" (1..65535)");
    }
    parsed.port = static_cast<std::uint16_t>(port);
  }
  // The keys point into parsed, which therefore has to stay in place until parseQuery is done;
  // only then is it moved to out, so a failed parse leaves out untouched.
  const UriKey keys[] = {baseKey(parsed.base), verifyKey(parsed.verify)};
  if (!parseQuery(rest.substr(query), keys, problem)) return false;
  out = std::move(parsed);
  return true;
}

std::string hostAndPort(const HostUri& uri) {
  // parseAuthority lets no colon into a plain name, so one in the host means IPv6: "::1" with port
  // 1234 becomes "[::1]:1234".
  const bool v6 = uri.host.find(':') != std::string::npos;
  return (v6 ? "[" + uri.host + "]" : uri.host) + ":" + std::to_string(uri.port);
}

}  // namespace tarnwick::dpc
