#pragma once
// Hex digits for escapes and dumps: "%5D" in a device table, "\x1B" for a terminal,
// "\u001b" in JSON (which the tools write in lower case).
#include <cstdint>
#include <string>

namespace tarnwick::text {

enum class HexCase { Upper, Lower };

// The byte's two hex digits, appended.
inline void appendHexByte(std::string& out, std::uint8_t byte, HexCase letters = HexCase::Upper) {
  const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

}  // namespace tarnwick::text
