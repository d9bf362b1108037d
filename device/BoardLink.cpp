#include "device/BoardLink.h"

#include "device/DeviceAccess.h"
#include "platform/win/clock.h"

namespace tarnwick::device {

std::optional<std::uint8_t>& BoardLink::shadow(std::uint8_t address) {
  return address == regs::ControlRegisterA ? shadow29_ : shadow30_;
}

void BoardLink::failed() {
  ++unreached_;
  tracker.accessFailed(FailureReason(deviceName_), std::chrono::system_clock::now());
}

bool BoardLink::read(std::uint8_t address, std::uint8_t& destination) {
  if (!inUse_) {
    ++unreached_;
    return false;
  }
  const bool ok = ReadRegister(deviceName_, address, destination);
  lastAccess_ = currentClock().now();
  if (!ok) {
    failed();
    return false;
  }
  tracker.readAnswered();
  if (address == regs::ControlRegisterA || address == regs::ControlRegisterB) {
    shadow(address) = destination;
    if (impliedByte) tracker.controlRegisterRead(address, destination, impliedByte(address));
  }
  return true;
}

bool BoardLink::write(std::uint8_t address, std::uint8_t value) {
  if (!inUse_) {
    ++unreached_;
    return false;
  }
  const bool ok = WriteRegister(deviceName_, address, value);
  lastAccess_ = currentClock().now();
  if (!ok) {
    failed();
    return false;
  }
  tracker.writeSent();
  if (address == regs::ControlRegisterA || address == regs::ControlRegisterB)
    shadow(address) = value;
  return true;
}

std::uint8_t BoardLink::readForChange(std::uint8_t address) {
  std::uint8_t b = 0;
  if (read(address, b)) return b;
  if (const auto& last = shadow(address)) return *last;
  return impliedByte ? impliedByte(address) : 0;
}

void BoardLink::pulse(std::uint8_t address, std::uint8_t mask, bool waitAfter) {
  const std::uint8_t b = readForChange(address);
  write(address, static_cast<std::uint8_t>(b | mask));
  if (inUse_) Sleep(kStrobeWaitMs);
  write(address, static_cast<std::uint8_t>(b & ~mask));
  if (waitAfter && inUse_) Sleep(kStrobeWaitMs);
}

void BoardLink::latch() { pulse(regs::ControlRegisterB, regs::LatchBit, true); }

void BoardLink::writeField(regs::Field field, std::int32_t value) {
  const regs::FieldBytes split = regs::SplitBytes(value, field.width);
  for (std::uint8_t i = 0; i < split.count; ++i)
    write(static_cast<std::uint8_t>(field.address + i), split.bytes[i]);
}

void BoardLink::forgetBoard() {
  shadow29_.reset();
  shadow30_.reset();
}

void BoardLink::probed(bool answered, std::uint8_t value, const std::string& reason) {
  if (!answered) {
    tracker.accessFailed(reason, std::chrono::system_clock::now());
    return;
  }
  tracker.readAnswered();
  shadow30_ = value;
  if (impliedByte)
    tracker.controlRegisterRead(regs::ControlRegisterB, value, impliedByte(regs::ControlRegisterB));
}

}  // namespace tarnwick::device
