#include "control/EditValue.h"

#include "platform/vcl/core/strtoint.h"

namespace tarnwick::control {
namespace {

std::optional<std::int32_t> WithinBounds(std::optional<std::int32_t> v, std::int32_t max,
                                         std::int32_t min) {
  if (v && min <= *v && *v <= max) return v;
  return std::nullopt;
}

}  // namespace

std::optional<std::int32_t> AcceptedEditValue(std::string_view text, std::int32_t max,
                                              std::int32_t min) noexcept {
  return WithinBounds(parseInt32(text), max, min);
}

std::optional<std::int32_t> AcceptedEditValue(const QString& text, std::int32_t max,
                                              std::int32_t min) noexcept {
  return WithinBounds(parseInt32(text), max, min);
}

}  // namespace tarnwick::control
