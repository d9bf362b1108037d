/*
 * Forwards whole-file saves to platform/files and rethrows a SaveError as FileCreateError; any
 * other exception passes through unchanged.
 */
#include "platform/vcl/core/filecreate.h"

#include <QString>

#include "platform/files/files.h"
#include "platform/vcl/core/exception.h"

namespace tarnwick {
namespace {

[[noreturn]] void raise(const files::SaveError& error) {
  // Both strings are filled in by one arg call, so a "%2" inside the path stays literal; chained
  // calls would replace it with the reason.
  throw FileCreateError(
      QStringLiteral("Cannot create file \"%1\". %2")
          .arg(QString::fromLocal8Bit(error.shownPath()), QString::fromLocal8Bit(error.reason())));
}

}  // namespace

void saveFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  try {
    files::saveBytes(path, bytes);
  } catch (const files::SaveError& error) {
    raise(error);
  }
}

void saveFileBytesAt(int dirFd, const std::string& name, const std::string& shownPath,
                     std::span<const std::uint8_t> bytes) {
  try {
    files::saveBytesAt(dirFd, name, shownPath, bytes);
  } catch (const files::SaveError& error) {
    raise(error);
  }
}

}  // namespace tarnwick
