// The device window's Test without the window: open, wait, read register 30, close,
// and the reason of the step that failed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "peers.h"
#include "platform/dpc/library.h"
#include "platform/dpc/simboard.h"

namespace {

using namespace std::chrono_literals;
using tarnwick::testing::closedPort;
using tarnwick::testing::DeadHost;

TEST(ProbeDevice, ReadsRegister30OrSaysWhichStepFailed) {
  tarnwick::dpc::sim::resetBoards();
  struct Case {
    std::string name, uri;
    bool ok;
    std::string text;  // a part of it
  };
  const Case cases[] = {
      {"Good", "sim:?reg30=0x5A", true, "Good: register 30 reads 0x5A (90)"},
      {"NoBoard", "sim:?fail=open", false, "NoBoard: cannot open: a fault its uri asks for"},
      {"NoWait", "sim:?fail=wait", false, "cannot wait"},
      {"NoRead", "sim:?fail=getreg:30", false, "cannot read register 30"},
      {"OtherRead", "sim:?fail=getreg:29&reg30=7", true, "reads 0x07"},
      {"BadUri", "sim:?reg30=x", false, "the uri cannot be used: bad value"},
      {"Closed", "tcp://127.0.0.1:" + std::to_string(closedPort()), false,
       "cannot open: connection refused (127.0.0.1:"},
  };
  for (const Case& c : cases) {
    const auto result = tarnwick::dpc::probeDevice(c.name, c.uri);
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_NE(result.text.find(c.text), std::string::npos) << c.name << ": " << result.text;
  }
  // The probe reads the board of that name: the panel's later traffic shares it.
  ASSERT_NE(tarnwick::dpc::sim::findBoard("Good"), nullptr);
  EXPECT_EQ(tarnwick::dpc::sim::findBoard("Good")->journal().size(), 1u);
  EXPECT_EQ(tarnwick::dpc::sim::findBoard("NoBoard"), nullptr) << "a failed open reaches no board";
}

TEST(ProbeDevice, AHostThatNeverAnswersEndsAtTheConnectDeadline) {
  DeadHost host;
  const auto start = std::chrono::steady_clock::now();
  const auto result =
      tarnwick::dpc::probeDevice("Gone", "tcp://127.0.0.1:" + std::to_string(host.port()));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.text.find("cannot open"), std::string::npos) << result.text;
  // Ends by the 1 s connect deadline, not by the kernel's minutes of retries.
  EXPECT_LT(took, 2500ms);
}

}  // namespace
