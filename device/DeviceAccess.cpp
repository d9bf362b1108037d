/*
 * Wraps the DPC library in functions that take a device by name and answer with a plain result.
 * The register functions share one path: open a channel by name, make the access, close the
 * channel on success and failure alike. They drop the library's error code, so a caller who wants
 * the cause asks FailureReason afterwards. DescribeDevice judges a device from the table and its
 * uri alone. Nothing is kept here between calls.
 */
#include "device/DeviceAccess.h"

#include <string_view>

#include "platform/dpc/backend.h"
#include "platform/dpc/devicetable.h"
#include "platform/dpc/library.h"
#include "platform/dpc/serialbackend.h"
#include "platform/dpc/simboard.h"

namespace tarnwick::device {

int OpenDefaultDevice(DeviceNameBuffer& deviceName) {
  DpcErc erc = 0;
  if (!DpcInit(&erc)) return 0;
  const std::int32_t index = DvmgGetDefaultDev(&erc);
  if (index == -1) return 1;
  DvmgGetDevName(index, deviceName, &erc);
  return 1;
}

void ChooseDevice(DeviceNameBuffer& deviceName) {
  DpcErc erc = 0;
  DvmgStartConfigureDevices(nullptr, &erc);
  const std::int32_t index = DvmgGetDefaultDev(&erc);
  if (index == -1) return;
  DvmgGetDevName(index, deviceName, &erc);
}

bool DeviceListed(const char* deviceName) {
  DpcErc erc = 0;
  DeviceNameBuffer name = {};
  // The table's length is not asked for: the index climbs from 0 until the name lookup fails, and
  // that failure ends the search.
  for (std::int32_t index = 0; DvmgGetDevName(index, name, &erc); ++index)
    if (std::string_view(name) == deviceName) return true;
  return false;
}

bool ReadRegister(const char* deviceName, std::uint8_t address, std::uint8_t& destination) {
  DpcErc erc = 0;
  DpcHandle channel = 0;
  if (!DpcOpenData(&channel, deviceName, &erc, nullptr)) return false;
  if (!DpcGetReg(channel, address, &destination, &erc, nullptr)) {
    DpcCloseData(channel, &erc);
    return false;
  }
  DpcGetFirstError(channel);
  DpcCloseData(channel, &erc);
  return true;
}

bool WriteRegister(const char* deviceName, std::uint8_t address, std::uint8_t value) {
  DpcErc erc = 0;
  DpcHandle channel = 0;
  DpcTrid transaction = 0;
  if (!DpcOpenData(&channel, deviceName, &erc, &transaction)) return false;
  // The open was started with a transaction, so its completion is awaited before the register is
  // touched. If the wait fails, the short circuit skips the write, and both failures share the one
  // close below.
  if (!DpcWaitForTransaction(channel, transaction, &erc) ||
      !DpcPutReg(channel, address, value, &erc, nullptr)) {
    DpcCloseData(channel, &erc);
    return false;
  }
  DpcGetFirstError(channel);
  DpcCloseData(channel, &erc);
  return true;
}

bool ReadRegisters(const char* deviceName, std::span<const std::uint8_t> addresses,
                   std::span<std::uint8_t> values) {
  // Checked before anything is opened, because the library gets a single count for both arrays:
  // with 3 addresses and 2 values it would be told to fill 3 bytes.
  if (addresses.size() != values.size()) return false;
  DpcErc erc = 0;
  DpcHandle channel = 0;
  DpcTrid transaction = 0;
  if (!DpcOpenData(&channel, deviceName, &erc, &transaction)) return false;
  if (!DpcWaitForTransaction(channel, transaction, &erc) ||
      !DpcGetRegs(channel, addresses.data(), static_cast<int>(addresses.size()), values.data(),
                  &erc, nullptr)) {
    DpcCloseData(channel, &erc);
    return false;
  }
  DpcGetFirstError(channel);
  DpcCloseData(channel, &erc);
  return true;
}

std::string FailureReason(const char* deviceName) {
  const auto status = dpc::linkStatus(deviceName ? deviceName : "");
  if (!status) return "no such device in the table";
  // The recorded text of the failure is preferred; the general text for the error code serves only
  // when none was kept.
  if (!status->lastFailure.empty()) return status->lastFailure;
  return dpc::errorText(status->lastError);
}

DeviceInfo DescribeDevice(const char* deviceName) {
  const dpc::LoadResult loaded = dpc::loadTable();
  DeviceInfo info;
  info.unconfigured = loaded.status == dpc::LoadStatus::Missing;
  const int index = loaded.table.indexOf(deviceName);
  // Tested before the index, so that a name missing merely because the table could not be read is
  // reported as a reading problem, not as an unknown device.
  if (loaded.status == dpc::LoadStatus::Unreadable) {
    info.problem = "the device table cannot be read: " + loaded.problem;
    return info;
  }
  if (index < 0) {
    // The name is dereferenced here, so it must not be null; an empty one gets its own message, as
    // there is no name to quote.
    info.problem = *deviceName == '\0' ? std::string("the device table names no default device")
                                       : "there is no device \"" + std::string(deviceName) +
                                             "\" in the device table";
    return info;
  }
  info.uri = loaded.table.devices[static_cast<std::size_t>(index)].uri;
  const dpc::Scheme* scheme = dpc::schemeOf(info.uri);
  info.simulated = scheme && scheme->name == dpc::sim::kScheme.name;
  info.problem = dpc::uriProblem(info.uri);
  // The serial check runs only when the general uri check found nothing, so it cannot overwrite an
  // earlier problem with its own result.
  if (info.problem.empty() && scheme && scheme->name == dpc::kSerialScheme.name)
    info.problem = dpc::serialLineProblem(info.uri);
  return info;
}

}  // namespace tarnwick::device
