#pragma once
// The backend behind "serial:/dev/PATH[?baud=115200&base=ADDRESS&verify=all|switches]"
// uris: UARTBone, LiteX's bridge from a serial line to the bus. Register n is the bus
// word at base + 4 * n; a put is done once its command is handed to the line, since
// UARTBone answers no write.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dpc/backend.h"
#include "platform/dpc/library.h"

namespace tarnwick::dpc {

struct SerialUri {
  std::string path;
  long baud = 115200;
  std::uint32_t base = 0;
  Verify verify = Verify::Switches;
};

// Parses a whole "serial:..." uri; false with the reason for a malformed one.
bool parseSerialUri(std::string_view uri, SerialUri& out, std::string* problem = nullptr);

// Why the uri's path cannot be a serial line as it stands: it exists and is no character
// device ("/tmp/x is not a serial device (a regular file)"). Empty when it may be one,
// or does not exist (yet: a USB adapter not plugged in). Opens nothing.
std::string serialLineProblem(std::string_view uri);

// Opens the line no sooner than the first DpcOpenData.
BackendResult makeSerialBackend(std::string_view deviceName, std::string_view uri);

// The registry's entry.
extern const Scheme kSerialScheme;

}  // namespace tarnwick::dpc
