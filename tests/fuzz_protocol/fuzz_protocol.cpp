// Any bytes as a request line: no crash, no hang, no overflow (the sanitizers watch).
// Whatever is read writes back as JSON that reads again to the same value, and a
// refusal's reply is one line of valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "remote/Protocol.h"

using namespace tarnwick::remote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = ParseJson(line);
  if (const auto* v = std::get_if<Json>(&parsed)) {
    const std::string text = WriteJson(*v);
    auto again = ParseJson(text);
    const auto* w = std::get_if<Json>(&again);
    // NaN cannot occur; a double may only lose its non-finite value to null.
    if (!w || (WriteJson(*w) != text)) std::abort();
  }
  auto request = ParseRequest(line);
  if (const auto* r = std::get_if<Refusal>(&request)) {
    const std::string reply = ErrorReply(r->id, r->error);
    if (reply.back() != '\n' || reply.find('\n') != reply.size() - 1) std::abort();
    if (!std::holds_alternative<Json>(ParseJson(std::string_view(reply).substr(0, reply.size() - 1))))
      std::abort();
  } else {
    const Request& q = std::get<Request>(request);
    if ((q.op == Op::Save || q.op == Op::Load) && (q.path.empty() || q.path[0] != '/')) std::abort();
  }
  return 0;
}
