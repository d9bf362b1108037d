#pragma once
// A panel on a simulated board with its control socket open in a private directory,
// and one script connected to it.
#include <unistd.h>

#include <QTemporaryDir>
#include <memory>
#include <string>

#include "app/ControlServer.h"
#include "control_client.h"
#include "history/Record.h"
#include "panel.h"

namespace tarnwick::testing {

class ControlTest : public PanelTest {
 protected:
  void Start(const std::string& uri = "sim:") {
    PanelTest::Start(uri);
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
  // An event's line with its time, which the wall clock sets, written as "T" once it
  // reads as the change record's time.
  static std::string Timeless(std::string line) {
    const std::string key = R"("time":")";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return line;
    const std::size_t start = at + key.size();
    const std::size_t end = line.find('"', start);
    if (end == std::string::npos || !history::ParseTimeText(line.substr(start, end - start)))
      return line;
    std::string out(line, 0, start);
    out += 'T';
    out.append(line, end, std::string::npos);
    return out;
  }
  // The source fields of this test process as a script.
  static std::string ScriptSource(const std::string& from = {}) {
    std::string out = R"("source":{"kind":"script","pid":)";
    out += std::to_string(::getpid());
    out += R"(,"comm":"app_tests")";
    if (!from.empty()) out += R"(,"from":")" + from + '"';
    out += '}';
    return out;
  }

  QTemporaryDir socketDir;
  std::string path;
  std::unique_ptr<ControlClient> client;
};

}  // namespace tarnwick::testing
