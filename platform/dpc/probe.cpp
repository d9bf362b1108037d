// The device window's Test, without the window: tarnwick-devices runs it too.
#include <cstdio>

#include "platform/dpc/backend.h"
#include "platform/dpc/library.h"

namespace tarnwick::dpc {
namespace {

constexpr std::uint8_t kTestRegister = 30;

}  // namespace

// Open, wait and read run in that order on a backend made for this call alone, and the first
// failure ends the sequence.
ProbeResult probeDevice(std::string_view name, std::string_view uri) {
  const std::string who(name);
  const BackendResult made = makeBackend(name, uri);
  if (!made.backend) return {false, 0, who + ": the uri cannot be used: " + made.problem};
  Backend& backend = *made.backend;
  if (const Outcome opened = backend.open(); !opened.ok())
    return {false, 0, who + ": cannot open: " + opened.reason};
  std::uint8_t value = 0;
  Outcome outcome = backend.wait();
  // Names the step that outcome belongs to, for the failure text.
  std::string step = "wait";
  if (outcome.ok()) {
    outcome = backend.getReg(kTestRegister, value);
    step = "read register 30";
  }
  // Closed before outcome is examined, so a failed wait or read closes the backend too.
  backend.close();
  if (!outcome.ok()) return {false, 0, who + ": cannot " + step + ": " + outcome.reason};
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", unsigned{value});
  // A value of 10 gives "register 30 reads 0x0A (10)".
  return {true, value, who + ": register 30 reads " + hex + " (" + std::to_string(value) + ")"};
}

}  // namespace tarnwick::dpc
