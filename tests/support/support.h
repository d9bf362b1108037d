#pragma once
// Shared fixtures: a private configuration directory with a device table, and a
// private working directory, so every test sees only its own files.
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

using Bytes = std::vector<std::uint8_t>;

// Bytes from hex digits, blanks ignored: "4e6f 1144".
inline Bytes hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// A whole file's bytes; empty when it cannot be read.
inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Sets an environment variable for one scope (unsets it for nullptr or nullopt).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value)
      : ScopedEnv(name, value ? value->c_str() : static_cast<const char*>(nullptr)) {}
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class Sandbox {
 public:
  Sandbox() : oldCwd_(std::filesystem::current_path()) {
    ::setenv("XDG_CONFIG_HOME", config().toLocal8Bit().constData(), 1);
    // The panel's lock, boards.ini, the change journal and the recent files go in the
    // user's state directory: one of the test's own, never the user's.
    ::setenv("XDG_STATE_HOME", state().toLocal8Bit().constData(), 1);
    QDir().mkpath(config() + "/tarnwick");
    QDir().mkpath(work());
    std::filesystem::current_path(work().toStdString());
  }
  ~Sandbox() { std::filesystem::current_path(oldCwd_); }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  QString config() const { return root_.path() + "/config"; }
  QString work() const { return root_.path() + "/work"; }
  QString state() const { return root_.path() + "/state"; }
  QString tableFile() const { return config() + "/tarnwick/devices.ini"; }

  void writeTable(const std::string& text) const {
    std::ofstream(tableFile().toStdString(), std::ios::binary | std::ios::trunc) << text;
  }
  // A table whose one device, the default, is a sim board with the given query.
  void useSim(const std::string& name = "Bench", const std::string& uri = "sim:") const {
    writeTable("default=" + name + "\n\n[" + name + "]\nuri=" + uri + "\n");
  }

 private:
  QTemporaryDir root_;
  std::filesystem::path oldCwd_;
};

}  // namespace tarnwick::testing
