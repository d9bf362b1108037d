#pragma once
// The platform's text-to-integer conversion: an optional minus sign and decimal
// digits within signed 32 bits. Anything else ("", "12abc", "1.5", "+1", " 1",
// 99999999999) is refused.
#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick {

std::optional<std::int32_t> parseInt32(std::string_view text) noexcept;
std::optional<std::int32_t> parseInt32(const QString& text) noexcept;

// Throws ConvertError for text that parseInt32 refuses.
std::int32_t StrToInt(const QString& text);

// Canonical decimal text: optional minus sign and the digits, no leading zeros.
QString IntToStr(std::int32_t value);

}  // namespace tarnwick
