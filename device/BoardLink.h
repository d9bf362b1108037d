#pragma once
// The window's road to its board: every access goes through here, so that the link's
// state follows what really happened, and a read-modify-write of a control register
// never builds on a byte it did not get.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "device/LinkState.h"
#include "device/map/RegisterMap.h"

namespace tarnwick::device {

class BoardLink {
 public:
  // deviceName: the settings' buffer, read at every access.
  explicit BoardLink(const char* deviceName) : deviceName_(deviceName) {}

  // The byte of register 29 or 30 that the panel's switches imply, bits it never
  // changes as 0.
  std::function<std::uint8_t(std::uint8_t address)> impliedByte;

  bool read(std::uint8_t address, std::uint8_t& destination);
  bool write(std::uint8_t address, std::uint8_t value);
  // The byte a read-modify-write of register 29 or 30 starts from: the byte read, or
  // when the read fails the last byte read from or written to it, or before any such
  // byte the one the switches imply. A failed read no longer clears the other bits.
  std::uint8_t readForChange(std::uint8_t address);
  // Sets mask, waits 10 ms, clears it again, and waits another 10 ms when waitAfter.
  void pulse(std::uint8_t address, std::uint8_t mask, bool waitAfter);
  void latch();
  void writeField(regs::Field field, std::int32_t value);

  // Whether the panel has a board in use. Without one (its board is held by another
  // panel) no access is made: reads and writes fail at once and no strobe waits.
  void setInUse(bool inUse) { inUse_ = inUse; }
  bool inUse() const { return inUse_; }
  // The accesses that did not reach the board, failed or not made, since the start:
  // a request compares it before and after to say whether all of it arrived.
  std::uint64_t unreached() const { return unreached_; }

  // The clock's time of the last access that ran on this link.
  std::chrono::nanoseconds lastAccess() const { return lastAccess_; }
  // Forgets the shadows: another board is being talked to.
  void forgetBoard();
  // An idle probe's read of register 30, made on another thread, reported here.
  void probed(bool answered, std::uint8_t value, const std::string& reason);

  LinkTracker tracker;

 private:
  void failed();
  std::optional<std::uint8_t>& shadow(std::uint8_t address);

  const char* deviceName_;
  std::optional<std::uint8_t> shadow29_;
  std::optional<std::uint8_t> shadow30_;
  std::chrono::nanoseconds lastAccess_{};
  bool inUse_ = true;
  std::uint64_t unreached_ = 0;
};

}  // namespace tarnwick::device
