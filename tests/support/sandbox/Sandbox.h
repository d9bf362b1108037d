#pragma once
// A private configuration directory with a device table, a private state directory and
// a private working directory, so that a test or a benchmark sees only its own files.
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarnwick::testing {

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
  QString runtime() const { return root_.path() + "/runtime"; }
  QString tableFile() const { return config() + "/tarnwick/devices.ini"; }

  // A runtime directory of its own, as a desktop session gives: the control socket's.
  void useOwnRuntime() const {
    QDir().mkpath(runtime());
    std::filesystem::permissions(runtime().toStdString(), std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime().toLocal8Bit().constData(), 1);
  }

  void writeTable(const std::string& text) const {
    std::ofstream(tableFile().toStdString(), std::ios::binary | std::ios::trunc) << text;
  }
  // A table whose one device, the default, is on the given uri.
  void useDevice(const std::string& name, const std::string& uri) const {
    writeTable("default=" + name + "\n\n[" + name + "]\nuri=" + uri + "\n");
  }
  // The same for a sim board with the given query.
  void useSim(const std::string& name = "Bench", const std::string& uri = "sim:") const {
    useDevice(name, uri);
  }

 private:
  QTemporaryDir root_;
  std::filesystem::path oldCwd_;
};

}  // namespace tarnwick::testing
