#pragma once
// A panel on a simulated board with its control socket open in a private directory,
// and one script connected to it.
#include <unistd.h>

#include <QTemporaryDir>
#include <memory>
#include <regex>
#include <string>

#include "app/ControlServer.h"
#include "control_client.h"
#include "panel.h"

namespace tarnwick::testing {

class ControlTest : public PanelTest {
 protected:
  void Start() {
    PanelTest::Start();
    ASSERT_TRUE(socketDir.isValid());
    path = socketDir.path().toStdString() + "/panel.sock";
    ASSERT_EQ(form->OpenControlSocket(path), "");
    client = std::make_unique<ControlClient>(path);
    ForgetTraffic();
  }
  std::string Ask(const std::string& line) { return client->Exchange(line); }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  // An event's line with its time, which the wall clock sets, written as "T".
  static std::string Timeless(const std::string& line) {
    static const std::regex time(R"re("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d")re");
    return std::regex_replace(line, time, R"("time":"T")");
  }
  // The source fields of this test process as a script.
  static std::string ScriptSource(const std::string& from = {}) {
    return R"("source":{"kind":"script","pid":)" + std::to_string(::getpid()) +
           R"(,"comm":"app_tests")" + (from.empty() ? "" : R"(,"from":")" + from + '"') + "}";
  }

  QTemporaryDir socketDir;
  std::string path;
  std::unique_ptr<ControlClient> client;
};

}  // namespace tarnwick::testing
