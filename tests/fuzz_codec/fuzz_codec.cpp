// Any file content loads without a crash, and the result is the settings held before
// the load overlaid with the file's first min(N, 107) bytes. The settings held before
// come from the input too, so the overlay is checked against non-default bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "config/ConfigCodec.h"

using tarnwick::config::ConfigImage;
using tarnwick::config::DecodeConfig;
using tarnwick::config::EncodeConfig;
using tarnwick::config::kConfigImageSize;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  tarnwick::ControllerSettings before;
  tarnwick::SetDefaults(before);
  const std::size_t prefix = std::min(input.size(), kConfigImageSize);
  // The tail of the input (beyond the image) seeds the settings held before the load.
  DecodeConfig(input.subspan(prefix), before);

  tarnwick::ControllerSettings after = before;
  DecodeConfig(input, after);

  ConfigImage expected = EncodeConfig(before);
  std::copy_n(input.begin(), prefix, expected.begin());
  if (EncodeConfig(after) != expected) std::abort();
  // Nothing outside the image changes.
  if (after.WorkingDirectory != before.WorkingDirectory ||
      std::equal(std::begin(after.DeviceName), std::end(after.DeviceName),
                 std::begin(before.DeviceName)) == false)
    std::abort();
  // Decoding an image and encoding it again is the identity.
  tarnwick::ControllerSettings again;
  DecodeConfig(expected, again);
  if (EncodeConfig(again) != expected) std::abort();
  return 0;
}
