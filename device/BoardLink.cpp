#include "device/BoardLink.h"

#include "control/ControlBytes.h"
#include "device/DeviceAccess.h"
#include "platform/win/clock.h"

namespace tarnwick::device {

namespace {
constexpr bool IsControl(std::uint8_t address) {
  return address == regs::ControlRegisterA || address == regs::ControlRegisterB;
}
}  // namespace

std::optional<std::uint8_t>& BoardLink::shadow(std::uint8_t address) {
  return address == regs::ControlRegisterA ? shadow29_ : shadow30_;
}

void BoardLink::failed() {
  ++unreached_;
  tracker.accessFailed(FailureReason(deviceName_), std::chrono::system_clock::now());
}

bool BoardLink::compared(std::span<const std::uint8_t> addresses,
                         std::span<const std::uint8_t> values, bool wholeImage) {
  if (!compare) return true;
  BoardReading reading = compare(addresses, values);
  reading.wholeImage = wholeImage;
  tracker.boardCompared(reading);
  return reading.differences.empty();
}

void BoardLink::checkRenewal() {
  if (!renewal) return;
  const std::optional<Renewal> now = renewal();
  if (!now) return;
  // The first count seen is where this board's link stands; only growth is news.
  if (remadeSeen_ && now->linksRemade > *remadeSeen_)
    tracker.linkRemade(now->lostAt.value_or(std::chrono::system_clock::now()),
                       provable && provable());
  remadeSeen_ = now->linksRemade;
}

// Whether an access may go out: none while no board is in use or its uri cannot be
// used, and each one refused so did not reach the board. One that goes out is numbered,
// so that an idle result older than it is dropped.
bool BoardLink::mayAccess() {
  if (!inUse_) {
    ++unreached_;
    return false;
  }
  ++accessesStarted_;
  if (!tracker.usable()) {
    ++unreached_;
    tracker.accessSkipped();
    return false;
  }
  return true;
}

bool BoardLink::read(std::uint8_t address, std::uint8_t& destination) {
  if (!mayAccess()) return false;
  const bool ok = ReadRegister(deviceName_, address, destination);
  lastAccess_ = currentClock().now();
  checkRenewal();
  if (!ok) {
    failed();
    return false;
  }
  tracker.readAnswered();
  if (IsControl(address)) {
    shadow(address) = destination;
    const std::uint8_t one[] = {address};
    const std::uint8_t got[] = {destination};
    compared(one, got, false);
  }
  return true;
}

bool BoardLink::write(std::uint8_t address, std::uint8_t value) {
  if (!mayAccess()) return false;
  const bool ok = WriteRegister(deviceName_, address, value);
  lastAccess_ = currentClock().now();
  checkRenewal();
  if (!ok) {
    failed();
    return false;
  }
  tracker.writeSent();
  if (IsControl(address)) shadow(address) = value;
  if (address < kImageSize) {
    const std::uint8_t owned = address == regs::ControlRegisterA   ? ownedBits29
                               : address == regs::ControlRegisterB ? ownedBits30
                                                                   : 0xFF;
    image_[address] = static_cast<std::uint8_t>(value & owned);
  }
  return true;
}

std::uint8_t BoardLink::readForChange(std::uint8_t address) {
  std::uint8_t b = 0;
  if (read(address, b)) return b;
  if (const auto& last = shadow(address)) return *last;
  if (tracker.inFullPush()) return 0;
  return settings_ ? control::ImpliedControlByte(*settings_, address) : 0;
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
  image_ = {};
  remadeSeen_.reset();
}

bool BoardLink::idleRead(std::uint64_t number, bool answered,
                         std::span<const std::uint8_t> addresses,
                         std::span<const std::uint8_t> values, const std::string& reason,
                         bool wholeImage) {
  checkRenewal();
  // A newer access knows better: a switch made while the read was on its way changed
  // what the board holds after the read saw it.
  if (number != accessesStarted_) return false;
  if (!answered) {
    tracker.accessFailed(reason, std::chrono::system_clock::now());
    return false;
  }
  tracker.readAnswered();
  for (std::size_t i = 0; i < addresses.size() && i < values.size(); ++i)
    if (IsControl(addresses[i])) shadow(addresses[i]) = values[i];
  return compared(addresses, values, wholeImage);
}

}  // namespace tarnwick::device
