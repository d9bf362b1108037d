// The device window's Test, without the window: tarnwick-devices runs it too.
#include <array>
#include <optional>

#include "device/map/RegisterMap.h"
#include "platform/dpc/backend.h"
#include "platform/dpc/library.h"
#include "platform/text/hex.h"

namespace tarnwick::dpc {
namespace {

constexpr std::uint8_t kTestRegister = regs::ControlRegisterB;
constexpr std::uint8_t kNotRead = 28;
constexpr std::uint8_t kLastRegister = 48;

// Addresses 0 to 48 are 49 in number, and leaving out 28 makes 48, so an array of kLastRegister
// elements is filled exactly. The order stays ascending, as DpcGetRegs() also demands of a batch.
constexpr auto kReadBack = [] {
  std::array<std::uint8_t, kLastRegister> out{};
  std::size_t at = 0;
  for (int a = 0; a <= kLastRegister; ++a) {
    if (a != kNotRead) out[at++] = static_cast<std::uint8_t>(a);
  }
  return out;
}();

}  // namespace

std::span<const std::uint8_t> readBackRegisters() { return kReadBack; }

// Two different values are enough to show that the settings registers read back. If all are alike,
// 0x00 and 0xFF are refused: all 0x00 gives false, all 0x5A gives true, and 0x00 with a single
// 0x12 gives true. A wrong number of values gives false.
bool settingsReadBack(std::span<const std::uint8_t> values) {
  if (values.size() != kReadBack.size()) return false;
  std::optional<std::uint8_t> seen;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The two control registers prove nothing about the others, so a live value there must not
    // turn the answer to true.
    if (kReadBack[i] == regs::ControlRegisterA || kReadBack[i] == regs::ControlRegisterB) continue;
    if (seen && *seen != values[i]) return true;
    seen = values[i];
  }
  return !seen || (*seen != 0x00 && *seen != 0xFF);
}

ReadBackResult readBackDevice(std::string_view name, std::string_view uri) {
  const std::string who(name);
  const BackendResult made = makeBackend(name, uri);
  if (!made.backend) return {false, false, who + ": the uri cannot be used: " + made.problem};
  Backend& backend = *made.backend;
  if (const Outcome opened = backend.open(); !opened.ok())
    return {false, false, who + ": cannot open: " + opened.reason};
  std::array<std::uint8_t, kReadBack.size()> values{};
  Outcome outcome = backend.wait();
  if (outcome.ok()) outcome = backend.getRegs(kReadBack, values);
  // Closed before the outcome is looked at, so a failed wait or read is closed as well.
  backend.close();
  if (!outcome.ok()) {
    return {false, false, who + ": cannot read back registers 0 to 48: " + outcome.reason};
  }
  // The read itself worked here, so the first flag stays true and only the second drops.
  if (!settingsReadBack(values)) {
    return {true, false,
            who +
                ": this board's settings registers do not read back; only its switches are "
                "compared"};
  }
  return {true, true, who + ": registers 0 to 48 but 28 read back (verify=all)"};
}

DeviceTestResult testDevice(std::string_view name, std::string_view uri) {
  const std::string who(name);
  const BackendResult made = makeBackend(name, uri);
  if (!made.backend) return {false, 0, who + ": the uri cannot be used: " + made.problem};
  Backend& backend = *made.backend;
  if (const Outcome opened = backend.open(); !opened.ok())
    return {false, 0, who + ": cannot open: " + opened.reason};
  std::uint8_t value = 0;
  Outcome outcome = backend.wait();
  // Changes only after the wait has succeeded, so the message names the call that failed.
  std::string step = "wait";
  if (outcome.ok()) {
    outcome = backend.getReg(kTestRegister, value);
    step = "read register 30";
  }
  backend.close();
  if (!outcome.ok()) return {false, 0, who + ": cannot " + step + ": " + outcome.reason};
  std::string hex = "0x";
  text::appendHexByte(hex, value);
  return {true, value, who + ": register 30 reads " + hex + " (" + std::to_string(value) + ")"};
}

bool testDeviceFully(std::string_view name, std::string_view uri,
                     const std::function<void(const std::string&)>& line) {
  const DeviceTestResult test = testDevice(name, uri);
  line(test.text);
  // The second test opens the device anew, and runs only if the first passed and the uri asks for
  // all registers to be verified.
  if (!test.ok || verifyOf(uri) != Verify::All) return test.ok;
  const ReadBackResult back = readBackDevice(name, uri);
  line(back.text);
  return back.ok;
}

}  // namespace tarnwick::dpc
