#include "platform/vcl/core/strtoint.h"

#include "platform/vcl/core/exception.h"

namespace tarnwick {
namespace {

// One parser for both text types; at(i) yields the i-th code unit. The magnitude is
// gathered unsigned and checked digit by digit, so no input can overflow it.
template <typename At>
std::optional<std::int32_t> parseDigits(std::size_t size, At at) noexcept {
  std::size_t i = 0;
  const bool negative = size > 0 && at(0) == u'-';
  if (negative) i = 1;
  if (i == size) return std::nullopt;
  const std::uint32_t limit = negative ? 2147483648u : 2147483647u;
  std::uint32_t magnitude = 0;
  for (; i < size; ++i) {
    const char16_t c = at(i);
    if (c < u'0' || c > u'9') return std::nullopt;
    const std::uint32_t digit = c - u'0';
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int32_t>(magnitude);
  // -2147483648 has no positive counterpart: negate in unsigned arithmetic.
  return static_cast<std::int32_t>(0u - magnitude);
}

}  // namespace

std::optional<std::int32_t> parseInt32(std::string_view text) noexcept {
  return parseDigits(text.size(), [text](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  });
}

std::optional<std::int32_t> parseInt32(const QString& text) noexcept {
  return parseDigits(static_cast<std::size_t>(text.size()),
                     [&text](std::size_t i) { return text[static_cast<qsizetype>(i)].unicode(); });
}

std::int32_t StrToInt(const QString& text) {
  if (const auto value = parseInt32(text)) return *value;
  throw ConvertError(QStringLiteral("\"%1\" is not a valid integer value").arg(text));
}

QString IntToStr(std::int32_t value) { return QString::number(value); }

}  // namespace tarnwick
