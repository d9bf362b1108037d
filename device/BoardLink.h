#pragma once
// The window's road to its board: every access goes through here, so that the link's
// state follows what really happened, and a read-modify-write of a control register
// never builds on a byte it did not get.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "control/ControllerSettings.h"
#include "device/LinkState.h"
#include "device/map/RegisterMap.h"

namespace tarnwick::device {

// Registers 0 to 48: every one the panel writes.
inline constexpr std::size_t kImageSize = 49;
using RegisterImage = std::array<std::optional<std::uint8_t>, kImageSize>;

class BoardLink {
 public:
  // The settings' device name is read at every access, and their switch flags give the
  // byte a read-modify-write guesses at.
  explicit BoardLink(const ControllerSettings& settings)
      : deviceName_(settings.DeviceName), settings_(&settings) {}
  // A link without settings: it guesses 0 for bits no byte was read or written.
  explicit BoardLink(const char* deviceName) : deviceName_(deviceName) {}
  // Compares registers read back (ascending) with what the panel sent; set by the window,
  // which knows the settings. Without it nothing is compared.
  std::function<BoardReading(std::span<const std::uint8_t> addresses,
                             std::span<const std::uint8_t> values)>
      compare;
  // The switch bits of 29 and 30 the panel owns, kept in the image of those registers.
  std::uint8_t ownedBits29 = 0xFF;
  std::uint8_t ownedBits30 = 0xFF;

  bool read(std::uint8_t address, std::uint8_t& destination);
  bool write(std::uint8_t address, std::uint8_t value);
  // The byte a read-modify-write of register 29 or 30 starts from: the byte read, or
  // when the read fails the last byte read from or written to it, or before any such
  // byte the one the switches imply. Inside a full push that last guess is 0, so that
  // no switch goes out before its own step.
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
  // Forgets the shadows and the image: another board is being talked to.
  void forgetBoard();
  // The last byte written to each register (for 29 and 30 the bits the panel owns).
  const RegisterImage& image() const { return image_; }

  // An idle read made on another thread: its number, taken as it starts, and what it
  // found, reported here. Its result is dropped when any access started after it.
  std::uint64_t beginIdleRead() { return ++accessesStarted_; }
  // wholeImage: the read, with the ones before it in its round, covered every register
  // the panel wrote. True when it was applied and found the board alike.
  bool idleRead(std::uint64_t number, bool answered, std::span<const std::uint8_t> addresses,
                std::span<const std::uint8_t> values, const std::string& reason, bool wholeImage);

  // The transport's count of links made anew and when the last was lost, read after
  // each access; set by the window (the device library knows it). provable: a
  // comparison can prove the board in step again.
  struct Renewal {
    std::uint64_t linksRemade = 0;
    std::optional<std::chrono::system_clock::time_point> lostAt;
  };
  std::function<std::optional<Renewal>()> renewal;
  std::function<bool()> provable;
  // Tells the tracker of a link made anew since the count last seen.
  void checkRenewal();
  // The count of links made anew last seen: reads with the same count ran on one link.
  std::uint64_t linksRemadeSeen() const { return remadeSeen_.value_or(0); }

  LinkTracker tracker;

 private:
  bool mayAccess();
  void failed();
  bool compared(std::span<const std::uint8_t> addresses, std::span<const std::uint8_t> values,
                bool wholeImage);
  std::optional<std::uint8_t>& shadow(std::uint8_t address);

  const char* deviceName_;
  const ControllerSettings* settings_ = nullptr;
  std::optional<std::uint8_t> shadow29_;
  std::optional<std::uint8_t> shadow30_;
  RegisterImage image_{};
  std::uint64_t accessesStarted_ = 0;
  std::optional<std::uint64_t> remadeSeen_;
  std::chrono::nanoseconds lastAccess_{};
  bool inUse_ = true;
  std::uint64_t unreached_ = 0;
};

}  // namespace tarnwick::device
