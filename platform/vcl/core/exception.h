#pragma once
// The class library's exception family: Exception is the base that the application
// shows in its standard error box; the two the program catches by name derive from it.
#include <QString>
#include <exception>
#include <string>
#include <utility>

namespace tarnwick {

class Exception : public std::exception {
 public:
  explicit Exception(QString message)
      : message_(std::move(message)), what_(message_.toStdString()) {}
  const QString& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString message_;
  std::string what_;
};

// Text that is not an integer, or lies outside the signed 32-bit range.
class ConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A file that cannot be created or written.
class FileCreateError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace tarnwick
