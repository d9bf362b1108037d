#pragma once
// What a numeric edit's text commits: its value when it converts and lies within
// [min, max], otherwise nothing (the edit falls back to the stored value).
#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::control {

std::optional<std::int32_t> AcceptedEditValue(std::string_view text, std::int32_t max,
                                              std::int32_t min) noexcept;
std::optional<std::int32_t> AcceptedEditValue(const QString& text, std::int32_t max,
                                              std::int32_t min) noexcept;

// Why an edit's text was refused and what it keeps, for the note beside the edit:
// "12.5 is not a whole number; kept 11", "20000000 is above 16777215; kept 11". Call it
// only for text that AcceptedEditValue refuses.
QString RefusalNote(const QString& text, std::int32_t max, std::int32_t min, std::int32_t kept);

}  // namespace tarnwick::control
