#pragma once
// The register access the board link (BoardLink.h) builds on. Every access opens and
// closes its own channel and says whether it went through; the library keeps why not
// (FailureReason). A failed read leaves the caller's bytes as they were.
#include <cstdint>
#include <span>
#include <string>

#include "device/map/RegisterMap.h"
#include "platform/dpc/dpcutil.h"

namespace tarnwick::device {

using DeviceNameBuffer = char[kDpcNameCapacity];

// 0 when the library cannot be used, 1 otherwise. The name changes only when the
// library reports a default device.
int OpenDefaultDevice(DeviceNameBuffer& deviceName);
// Lets the operator pick the default board in the library's window, then takes its name.
void ChooseDevice(DeviceNameBuffer& deviceName);

// Whether the table in force lists a device of this name.
bool DeviceListed(const char* deviceName);

// Each says whether the access went through; the library keeps why it did not.
bool ReadRegister(const char* deviceName, std::uint8_t address, std::uint8_t& destination);
bool WriteRegister(const char* deviceName, std::uint8_t address, std::uint8_t value);
// Reads the registers at addresses (ascending, as many as values) in one batch; values
// are written only when every read went through.
bool ReadRegisters(const char* deviceName, std::span<const std::uint8_t> addresses,
                   std::span<std::uint8_t> values);
// Why the last access to the device failed, for the operator.
std::string FailureReason(const char* deviceName);

// What the table says of a device: its uri, whether it is simulated, and whether there
// is no table at all (the built-in simulated board).
struct DeviceInfo {
  std::string uri;
  bool simulated = false;
  bool unconfigured = false;
  // Why the device cannot be used at all: not in the table, or a uri that no access
  // could use; empty when it can. Found without opening anything.
  std::string problem;
};
DeviceInfo DescribeDevice(const char* deviceName);

// How long a strobe bit stays set, and the wait after a latch.
inline constexpr std::uint32_t kStrobeWaitMs = 10;

}  // namespace tarnwick::device
