#include "control/EditValue.h"

#include "platform/vcl/core/strtoint.h"

namespace tarnwick::control {
namespace {

std::optional<std::int32_t> WithinBounds(std::optional<std::int32_t> v, std::int32_t max,
                                         std::int32_t min) {
  if (v && min <= *v && *v <= max) return v;
  return std::nullopt;
}

// Text as the note quotes it: long text cut, so the note stays beside its edit.
QString Quoted(const QString& text) {
  constexpr qsizetype kLongest = 24;
  if (text.size() <= kLongest) return text;
  return text.left(kLongest - 1) + QChar(0x2026);
}

// Digits with an optional minus sign: a whole number, whatever its size.
bool WholeNumber(const QString& text) {
  const qsizetype first = text.startsWith(u'-') ? 1 : 0;
  if (text.size() == first) return false;
  for (qsizetype i = first; i < text.size(); ++i)
    if (text[i] < u'0' || text[i] > u'9') return false;
  return true;
}

}  // namespace

QString RefusalNote(const QString& text, std::int32_t max, std::int32_t min, std::int32_t kept) {
  const QString keeps = QStringLiteral("; kept %1").arg(kept);
  if (text.isEmpty()) return QStringLiteral("Nothing was entered") + keeps;
  if (!WholeNumber(text)) return Quoted(text) + QStringLiteral(" is not a whole number") + keeps;
  // A whole number beyond 32 bits lies beyond the bounds on its side too.
  const std::optional<std::int32_t> v = parseInt32(text);
  const bool below = v ? *v < min : text.startsWith(u'-');
  if (below) return Quoted(text) + QStringLiteral(" is below %1").arg(min) + keeps;
  return Quoted(text) + QStringLiteral(" is above %1").arg(max) + keeps;
}

std::optional<std::int32_t> AcceptedEditValue(std::string_view text, std::int32_t max,
                                              std::int32_t min) noexcept {
  return WithinBounds(parseInt32(text), max, min);
}

std::optional<std::int32_t> AcceptedEditValue(const QString& text, std::int32_t max,
                                              std::int32_t min) noexcept {
  return WithinBounds(parseInt32(text), max, min);
}

}  // namespace tarnwick::control
