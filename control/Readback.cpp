/*
 * Finds where the board's registers disagree with the bytes last sent, and plans which registers
 * to read for that. WrittenDataRegisters gives the candidates, DataRegistersPerCheck the size of a
 * turn, and NextCheck cuts out that turn and adds the two control registers, in the order
 * CompareWithBoard expects. No state is kept between calls except the cursor, which the caller
 * owns.
 */
#include "control/Readback.h"

#include <algorithm>
#include <set>

namespace tarnwick::control {

namespace {

constexpr bool IsControl(std::uint8_t address) {
  return address == regs::ControlRegisterA || address == regs::ControlRegisterB;
}

// The lowest address holds the most significant byte. For a signed field of width 2, 0xFF 0xFE
// gives 65534, which is at least 32768, so 65536 comes off and -2 remains.
std::int64_t FieldValue(const Setting& s, const std::array<std::uint8_t, 3>& bytes) {
  std::int64_t v = 0;
  for (std::uint8_t i = 0; i < s.field.width; ++i) v = (v << 8) | bytes[i];
  const std::int64_t span = std::int64_t{1} << (8 * s.field.width);
  if (s.isSigned() && v >= span / 2) v -= span;
  return v;
}

// UARTBone: a read command of six bytes, then four bytes a word.
constexpr std::size_t kCommandBytes = 6;
constexpr std::size_t kWordBytes = 4;
constexpr std::size_t kBitsPerByte = 10;  // start, eight data bits, stop
constexpr long kFullImageBaud = 115200;

}  // namespace

Comparison CompareWithBoard(const BoardImage& image, std::span<const std::uint8_t> addresses,
                            std::span<const std::uint8_t> values, bool knownToReadBack) {
  std::array<std::optional<std::uint8_t>, kLastRegister + 1> read{};
  for (std::size_t i = 0; i < addresses.size() && i < values.size(); ++i)
    if (addresses[i] <= kLastRegister) read[addresses[i]] = values[i];

  Comparison out;
  for (const std::uint8_t a : {regs::ControlRegisterA, regs::ControlRegisterB})
    if (read[a]) out.places.push_back(a);
  for (const Setting* s : RegisterFields())
    for (std::uint8_t i = 0; i < s->field.width; ++i)
      if (read[static_cast<std::size_t>(s->field.address + i)]) {
        out.places.push_back(s->field.address);
        break;
      }
  std::sort(out.places.begin(), out.places.end());
  // The rule of a board that does not read back, over the data registers read.
  std::set<std::uint8_t> sent;
  std::set<std::uint8_t> held;
  for (std::uint8_t a = 0; a <= kLastRegister; ++a)
    if (!IsControl(a) && read[a] && image[a]) {
      sent.insert(*image[a]);
      held.insert(*read[a]);
    }
  const bool allAlike = held.size() == 1 && (*held.begin() == 0x00 || *held.begin() == 0xFF);
  // Sent 0, 5, 12 and read 0, 0, 0 sets notReadingBack, unless knownToReadBack, when the lost
  // values are listed as differences. With fewer than three different bytes sent, neither flag is
  // set.
  out.notReadingBack = sent.size() >= 3 && allAlike && !knownToReadBack;
  out.readsBack = sent.size() >= 3 && !allAlike;

  for (const Switch& s : kSwitches) {
    const auto& board = read[s.address];
    const auto& panel = image[s.address];
    if (!board || !panel || ((*board ^ *panel) & s.mask) == 0) continue;
    // For an inverted switch a set bit means the box is off, so the bit goes through CheckedFor
    // before it is worded.
    const bool on = CheckedFor(s, (*board & s.mask) != 0 ? 1 : 0);
    out.differences.push_back(
        {s.address, std::string(s.name) + ": the board has it " + (on ? "on" : "off")});
  }
  if (out.notReadingBack) return out;

  for (const Setting* s : RegisterFields()) {
    std::array<std::uint8_t, 3> board{};
    std::array<std::uint8_t, 3> panel{};
    bool differs = false;
    for (std::uint8_t i = 0; i < s->field.width; ++i) {
      const auto a = static_cast<std::size_t>(s->field.address + i);
      panel[i] = image[a].value_or(0);
      // A byte not read or never sent takes the panel's value and cannot differ. Panel 00 01 2C is
      // 300; if only the middle byte was read, as 02, the board's value is given as 556.
      board[i] = read[a] && image[a] ? *read[a] : panel[i];
      differs = differs || board[i] != panel[i];
    }
    if (!differs) continue;
    out.differences.push_back({s->field.address, std::string(s->name) + ": the board holds " +
                                                     std::to_string(FieldValue(*s, board)) +
                                                     ", the panel " +
                                                     std::to_string(FieldValue(*s, panel))});
  }
  std::stable_sort(out.differences.begin(), out.differences.end(),
                   [](const Difference& x, const Difference& y) { return x.address < y.address; });
  return out;
}

std::vector<std::uint8_t> WrittenDataRegisters(const BoardImage& image) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t a = 0; a <= kLastRegister; ++a)
    if (image[a] && !IsControl(a) && a != kUntouchedRegister) out.push_back(a);
  return out;
}

std::size_t SerialCheckBytes(std::span<const std::uint8_t> addresses) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // Addresses 29, 30 are one run: 6 + 4 + 4 = 14 bytes; 5, 6, 9 are two runs: 24.
    const bool runStarts = i == 0 || addresses[i] != addresses[i - 1] + 1;
    bytes += (runStarts ? kCommandBytes : 0) + kWordBytes;
  }
  return bytes;
}

std::size_t DataRegistersPerCheck(std::optional<long> serialBaud,
                                  std::chrono::milliseconds interval) {
  if (!serialBaud || *serialBaud >= kFullImageBaud) return 0;
  const std::uint8_t controls[] = {regs::ControlRegisterA, regs::ControlRegisterB};
  const std::size_t fixed = SerialCheckBytes(controls) + kCommandBytes;  // a run of its own
  // 5 % of the bytes the line carries over the interval, and the check strictly below.
  const auto lineBytes = static_cast<std::size_t>(std::max(0L, *serialBaud)) *
                         static_cast<std::size_t>(interval.count()) / 1000 / kBitsPerByte;
  const std::size_t budget = lineBytes / 20;
  // This also keeps the unsigned subtraction below from wrapping on slow lines or short intervals.
  if (budget <= fixed + kWordBytes) return 1;
  // At 9600 baud over 1000 ms the line carries 960 bytes, so budget is 48 and fixed 14 + 6 = 20:
  // (48 - 20 - 1) / 4 gives 6 registers. Without the - 1 it would be 7, exactly 48 bytes and no
  // longer below.
  return std::max<std::size_t>(1, (budget - fixed - 1) / kWordBytes);
}

std::vector<std::uint8_t> NextCheck(std::span<const std::uint8_t> data, std::size_t perCheck,
                                    std::size_t& cursor) {
  std::vector<std::uint8_t> out;
  if (perCheck == 0 || perCheck >= data.size()) {
    out.assign(data.begin(), data.end());
    cursor = 0;
  } else {
    // The last turn stops at the image's end, so that a turn is at most one run beside
    // the one of 29 and 30.
    if (cursor >= data.size()) cursor = 0;
    const std::size_t end = std::min(data.size(), cursor + perCheck);
    out.assign(data.begin() + static_cast<std::ptrdiff_t>(cursor),
               data.begin() + static_cast<std::ptrdiff_t>(end));
    // With 10 registers and 4 a check the turns take 4, 4 and 2, and cursor goes 4, 8, 0.
    cursor = end == data.size() ? 0 : end;
  }
  out.push_back(regs::ControlRegisterA);
  out.push_back(regs::ControlRegisterB);
  // The control registers were appended last; sorting moves them among the data, so that
  // consecutive addresses count as one run in SerialCheckBytes.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tarnwick::control
