#pragma once
// What the board holds against what the panel sent it: the idle check's comparison and
// the registers each check reads. Pure: the caller reads the board and hands the bytes in.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/Catalogue.h"

namespace tarnwick::control {

// The last byte the panel wrote to each register 0 to 48; none where it wrote nothing
// yet. For 29 and 30, the switch bits the panel owns.
using BoardImage = std::array<std::optional<std::uint8_t>, kLastRegister + 1>;

struct Difference {
  std::uint8_t address;  // the field's first register, or 29 or 30
  std::string text;  // "PIDPiezoP: the board holds 0, the panel 12"; "Lock: the board has it off"
};

struct Comparison {
  // The places compared: the first register of each field a byte of which was read, and
  // 29 and 30 when read. What was found before at a place compared again is gone.
  std::vector<std::uint8_t> places;
  std::vector<Difference> differences;
  // Every data register read holds the same 0x00 or 0xFF while the image holds at least
  // three different bytes there: the board does not read its settings back, so only
  // the switches were compared.
  bool notReadingBack = false;
  // Data registers read back with at least three different bytes sent there, and the
  // board not found to lose them all: it reads back.
  bool readsBack = false;
};

// The bytes read from addresses (ascending, values alike) against the image. Of 29 and
// 30 only the switch bits compare, each switch named once; a data field differs when a
// byte of it read differs, its other bytes taken from the image. Registers the image
// holds nothing for compare with nothing. knownToReadBack: the board has read its
// settings back before, so registers that all read 0x00 are settings it lost (it may
// have restarted), not a board without readback.
Comparison CompareWithBoard(const BoardImage& image, std::span<const std::uint8_t> addresses,
                            std::span<const std::uint8_t> values, bool knownToReadBack = false);

// The data registers the image holds a byte for, ascending: never 28, 29 or 30.
std::vector<std::uint8_t> WrittenDataRegisters(const BoardImage& image);

// How many data registers one idle check reads on a serial line of that baud: 0, all of
// them, at 115200 baud and above (and for any other link); below, as many as keep the
// check's bytes, beside its read of 29 and 30, under 5 % of the line's time over the
// interval, and at least one, so that the image is still compared in turn.
std::size_t DataRegistersPerCheck(std::optional<long> serialBaud,
                                  std::chrono::milliseconds interval);

// The bytes a check takes on a serial line, both ways, with UARTBone's framing: one
// command per run of consecutive registers, four bytes per register read.
std::size_t SerialCheckBytes(std::span<const std::uint8_t> addresses);

// The registers of the next check: 29 and 30, then data, all of it or, when perCheck
// is not 0, the next perCheck registers of it from cursor on, which then moves on;
// cursor 0 after a call: the turns have covered the whole of data.
std::vector<std::uint8_t> NextCheck(std::span<const std::uint8_t> data, std::size_t perCheck,
                                    std::size_t& cursor);

}  // namespace tarnwick::control
