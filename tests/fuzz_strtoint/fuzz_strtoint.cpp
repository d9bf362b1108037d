// A text that a numeric edit accepts is an optional minus sign and digits, lies within
// the parameter's bounds and prints back to the same number. The first byte picks the
// parameter; the rest is the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "control/EditValue.h"
#include "control/Catalogue.h"
#include "platform/vcl/core/strtoint.h"

namespace c = tarnwick::control;

constexpr const c::Setting* kParameters[] = {
    &c::PIDPiezoP,
    &c::PIDPiezoI,
    &c::PIDPiezoD,
    &c::PIDPiezoG,
    &c::PIDPiezoSetPoint,
    &c::PIDCurrentP,
    &c::PIDCurrentI,
    &c::PIDCurrentD,
    &c::PIDCurrentG,
    &c::PIDCurrentICutOffFrequency,
    &c::InputLowPassCutOffFreq,
    &c::InputHighPassCutOffFreq,
    &c::InputOffset,
    &c::InputGain,
    &c::ScanOffset,
    &c::ScanAmplitude,
    &c::ScanFrequency,
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const c::Setting& p = *kParameters[data[0] % std::size(kParameters)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto value = c::AcceptedEditValue(text, p.max, p.min);
  const auto converted = tarnwick::parseInt32(text);
  // The edit accepts exactly the converted values within bounds.
  if (value.has_value() != (converted && p.min <= *converted && *converted <= p.max)) std::abort();
  // The QString road agrees with the byte road for ASCII text.
  if (std::all_of(text.begin(), text.end(), [](char ch) { return ch > 0; }) &&
      c::AcceptedEditValue(QString::fromLatin1(text.data(), qsizetype(text.size())), p.max,
                           p.min) != value)
    std::abort();
  if (!converted) return 0;

  // The shape of an accepted text: optional minus sign, then at least one digit.
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) std::abort();
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') std::abort();

  // It prints back to the same number, and the digits, leading zeros aside, are the
  // canonical ones.
  const std::string canonical = std::to_string(*converted);
  if (tarnwick::IntToStr(*converted).toStdString() != canonical) std::abort();
  if (tarnwick::parseInt32(std::string_view(canonical)) != converted) std::abort();
  std::string digits(text.substr(text[0] == '-' ? 1 : 0));
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  const std::string magnitude = canonical[0] == '-' ? canonical.substr(1) : canonical;
  if (digits != magnitude && !(digits == "0" && magnitude == "0")) std::abort();
  return 0;
}
