// The scheme registry: each uri is checked by its scheme without side effects, and
// makeBackend builds only what the check let through.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <string>

#include "platform/dpc/backend.h"
#include "support/clock.h"
#include "support/support.h"

namespace {

using tarnwick::dpc::BackendResult;
using tarnwick::dpc::makeBackend;
using tarnwick::dpc::uriProblem;
using tarnwick::testing::Sandbox;

TEST(UriProblem, ChecksEachSchemeWithoutCreatingAJournal) {
  Sandbox sandbox;
  const std::string dir = sandbox.work().toStdString();
  struct Case {
    std::string uri;
    std::string problem;  // a part of it; empty: usable
  };
  const Case cases[] = {
      {"sim:", ""},
      {"sim:?reg30=0x5A&fail=getreg:29", ""},
      {"sim:?reg30=256", "bad value for reg30"},
      {"sim:?colour=red", "unknown key"},
      {"tcp://127.0.0.1:1234?base=0x100", ""},
      {"tcp://127.0.0.1:70000", "bad port"},
      {"tcp://127.0.0.1?base=2", "multiple of 4"},
      {"usb:1", "unknown scheme"},
      {"Bench", "no scheme"},
      {"sim:?journal=" + dir + "/new.log", ""},
      {"sim:?journal=new-here.log", ""},
      {"sim:?journal=" + dir + "/missing/j.log", "no folder"},
      {"sim:?journal=" + dir, "not a regular file"},
  };
  for (const Case& c : cases) {
    const std::string problem = uriProblem(c.uri);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << c.uri;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.uri << ": " << problem;
    }
  }
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir + "/new.log")));
  EXPECT_FALSE(QFileInfo::exists("new-here.log"));
}

int madeCount = 0;

TEST(MakeBackend, RunsTheSchemesCheckFirstAndMakesOnlyWhatItAccepts) {
  tarnwick::dpc::registerScheme(
      {"counted", "counted:", "counted:ok", "counted:ok",
       [](std::string_view uri) { return uri == "counted:ok" ? std::string() : "not ok"; },
       [](std::string_view, std::string_view) {
         ++madeCount;
         return BackendResult{};
       }});
  EXPECT_EQ(makeBackend("X", "counted:bad").problem, "not ok");
  EXPECT_EQ(madeCount, 0) << "a refused uri reaches no backend";
  makeBackend("X", "counted:ok");
  EXPECT_EQ(madeCount, 1);
  EXPECT_EQ(uriProblem("counted:bad"), "not ok");
  EXPECT_EQ(madeCount, 1) << "checking makes nothing";
}

}  // namespace

namespace {

// verify= beside each scheme's other keys, in any order, switches unless asked; any
// other value, or the key twice, is refused with a reason; sim: and what cannot be
// parsed compare only the switches.
TEST(VerifyOf, EachNetworkAndSerialUriTakesVerifyAllOrSwitches) {
  using tarnwick::dpc::Verify;
  struct Case {
    const char* uri;
    Verify verify;
    const char* problem;  // a part of it; empty: usable
  };
  const Case cases[] = {
      {"tcp://127.0.0.1:1234", Verify::Switches, ""},
      {"tcp://127.0.0.1:1234?verify=all", Verify::All, ""},
      {"tcp://board.lab?verify=all&base=0x40", Verify::All, ""},
      {"tcp://[::1]?base=0x40&verify=switches", Verify::Switches, ""},
      {"udp://192.168.1.50?verify=all", Verify::All, ""},
      {"udp://192.168.1.50:1234?base=16&verify=all", Verify::All, ""},
      {"serial:/dev/ttyUSB0?verify=all", Verify::All, ""},
      {"serial:/dev/ttyUSB0?baud=9600&verify=all&base=0x40", Verify::All, ""},
      {"serial:/dev/ttyUSB0?verify=switches", Verify::Switches, ""},
      {"sim:", Verify::Switches, ""},
      {"tcp://h?verify=ALL", Verify::Switches, "bad verify \"ALL\""},
      {"tcp://h?verify=", Verify::Switches, "bad verify \"\""},
      {"udp://h?verify=none", Verify::Switches, "(all: read back every setting"},
      {"serial:/d?verify=data", Verify::Switches, "bad verify \"data\""},
      {"tcp://h?verify=all&verify=all", Verify::Switches, "verify given twice"},
      {"serial:/d?verify=all&verify=switches", Verify::Switches, "verify given twice"},
      {"tcp://h?verify", Verify::Switches, "bad verify"},
      {"tcp://h?verify=all&", Verify::Switches, "empty pair"},
      {"tcp://h?", Verify::Switches, "empty query"},
      {"tcp://h?base=4&x", Verify::Switches, "unknown query \"x\""},
      {"sim:?verify=all", Verify::Switches, "unknown key"},
      {"usb:1?verify=all", Verify::Switches, "unknown scheme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(tarnwick::dpc::verifyOf(c.uri), c.verify);
    const std::string problem = uriProblem(c.uri);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

}  // namespace

// A link's back-off: 1 s after a fault, doubling after each further fault up to the
// panel's idle check interval, which is 2 s; an answer ends it.
TEST(Backoff, DoublesUpToTheIdleCheckIntervalOfTwoSeconds) {
  using namespace std::chrono_literals;
  static_assert(tarnwick::dpc::kIdleCheckInterval == 2s);
  tarnwick::ManualClock clock;
  tarnwick::ScopedClock installed(clock);
  tarnwick::dpc::Backoff backoff;
  EXPECT_EQ(backoff.secondsLeft(), 0);
  const struct {
    std::chrono::milliseconds length;
    long long secondsLeftAtStart;
  } faults[] = {{1s, 1}, {2s, 2}, {2s, 2}, {2s, 2}};
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.length.count());
    backoff.fault();
    EXPECT_EQ(backoff.secondsLeft(), fault.secondsLeftAtStart);
    clock.advance(fault.length - 1ms);
    EXPECT_EQ(backoff.secondsLeft(), 1) << "a part of a second left counts as one";
    clock.advance(1ms);
    EXPECT_EQ(backoff.secondsLeft(), 0);
  }
  backoff.fault();
  backoff.clear();
  EXPECT_EQ(backoff.secondsLeft(), 0);
  backoff.fault();
  EXPECT_EQ(backoff.secondsLeft(), 1) << "a cleared back-off starts again at 1 s";
}

// One query grammar for every scheme with a query of keys: the same query gets the same
// answer after a tcp, udp or serial address.
TEST(UriQuery, EverySchemeTakesAndRefusesAQueryAlike) {
  const char* addresses[] = {"tcp://h", "udp://h", "serial:/dev/x"};
  const struct {
    const char* query;
    const char* problem;  // the start of the reason; empty: accepted
  } cases[] = {
      {"", ""},
      {"?base=0x40&verify=all", ""},
      {"?verify=switches&base=1020", ""},
      {"?", "empty query"},
      {"?base=4&", "empty pair after \"&\""},
      {"?base=4&&verify=all", "unknown query \"\""},
      {"?base=4&base=8", "base given twice"},
      {"?verify=all&verify=all", "verify given twice"},
      {"?base=2", "base must be a multiple of 4"},
      {"?base=0xFFFFFFFF", "bad base \"0xFFFFFFFF\""},
      {"?base", "bad base \"\""},
      {"?verify=x", "bad verify \"x\""},
      {"?x=1", "unknown query \"x=1\" ("},
  };
  for (const char* address : addresses) {
    for (const auto& c : cases) {
      const std::string uri = std::string(address) + c.query;
      SCOPED_TRACE(uri);
      const std::string problem = uriProblem(uri);
      if (*c.problem == '\0') {
        EXPECT_EQ(problem, "");
      } else {
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
      }
    }
  }
}

// The skeleton every link stands on, through a scheme of a test's own that has no I/O:
// a fault's reason names the board once, the back-off holds the open with it, the link
// lost says it, and a reset forgets it all.
class FakeLink final : public tarnwick::dpc::LinkBackend {
 public:
  using Outcome = tarnwick::dpc::Outcome;
  Outcome open() override {
    if (Outcome held = heldOff(); !held.ok()) return held;
    open_ = true;
    linkUp();
    return {};
  }
  Outcome wait() override { return {}; }
  Outcome getReg(std::uint8_t, std::uint8_t& value) override {
    if (!open_) return lost();
    value = 0x5a;
    answered();
    return {};
  }
  Outcome putReg(std::uint8_t, std::uint8_t) override { return open_ ? Outcome{} : lost(); }
  Outcome failWith(const std::string& problem, bool namePeer = true) {
    return fault(problem, namePeer);
  }
  bool isOpen() const { return open_; }

 private:
  void dropLink() override { open_ = false; }
  std::string peer() const override { return "fake:1"; }
  std::string notOpen() const override { return "fake:1 is not open"; }
  bool open_ = false;
};

TEST(LinkBackend, AFaultNamesTheBoardOnceHoldsOffTheOpenAndAResetForgetsIt) {
  tarnwick::ManualClock clock;
  tarnwick::ScopedClock installed(clock);
  FakeLink link;
  EXPECT_EQ(link.putReg(1, 2).reason, "fake:1 is not open") << "no fault yet";
  ASSERT_TRUE(link.open().ok());
  EXPECT_FALSE(link.takeRemade().has_value()) << "a first link is no link made anew";

  const struct {
    const char* problem;
    bool namePeer;
    const char* reason;
  } faults[] = {
      {"no answer within 1 s", true, "no answer within 1 s (fake:1)"},
      {"no board at fake:1", true, "no board at fake:1"},
      {"port in use by another program", false, "port in use by another program"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.problem);
    ASSERT_TRUE(link.open().ok());
    const auto failed = link.failWith(f.problem, f.namePeer);
    EXPECT_EQ(failed.erc, ercBackend);
    EXPECT_EQ(failed.reason, f.reason);
    EXPECT_FALSE(link.isOpen()) << "the link is let go";
    EXPECT_EQ(link.putReg(1, 2).reason, f.reason) << "the link lost says why";
    EXPECT_EQ(link.open().reason, std::string(f.reason) + "; next try in 1 s");
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(link.open().ok()) << "the back-off is over";
    std::uint8_t b = 0;
    ASSERT_TRUE(link.getReg(0, b).ok());  // an answer ends the back-off's growth
    EXPECT_TRUE(link.takeRemade().has_value()) << "made anew after the loss";
  }

  link.failWith("gone");
  link.reset();
  EXPECT_TRUE(link.open().ok()) << "a reset ends the back-off";
  EXPECT_FALSE(link.takeRemade().has_value()) << "a reset is no loss";
}
