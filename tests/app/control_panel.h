#pragma once
// A panel on a simulated board with its control socket open in a private directory,
// and one script connected to it.
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "app/ControlServer.h"
#include "control_client.h"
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

  QTemporaryDir socketDir;
  std::string path;
  std::unique_ptr<ControlClient> client;
};

}  // namespace tarnwick::testing
