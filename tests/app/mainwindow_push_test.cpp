// The full push: every setting into its control and through its handler, in the order
// the board receives them; and the reset that follows a push.
#include <QCheckBox>
#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>

#include "config/ConfigCodec.h"
#include "config/ConfigFile.h"
#include "control/Catalogue.h"
#include "device/map/RegisterMap.h"
#include "dpc/boardpeer.h"
#include "panel.h"
#include "platform/dpc/library.h"
#include "platform/vcl/edit.h"
#include "platform/vcl/radiogroup.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// The twenty-nine steps with the defaults, on a board whose register 29 reads reg29 at
// the start and whose register 30 reads 0.
std::string DefaultPush(int reg29 = 0) {
  const std::string L = Latch();
  const auto a = [&reg29](int mask, bool set) {
    char buf[32];
    const int written = set ? (reg29 | mask) : (reg29 & ~mask);
    std::snprintf(buf, sizeof buf, "R29=%02X W29=%02X", reg29, written);
    reg29 = written;
    return std::string(buf);
  };
  const std::vector<std::string> steps = {
      "W0=00 W1=00 W2=01 " + L,                      // 1 PIDPiezoP
      "W3=00 W4=00 W5=01 " + L,                      // 2 PIDPiezoI
      "W6=00 W7=00 W8=01 " + L,                      // 3 PIDPiezoD
      "W9=00 W10=00 W11=64 " + L,                    // 4 PIDPiezoG
      "W12=00 W13=00 " + L,                          // 5 PIDPiezoSetPoint
      a(0x04, false),                                // 6 piezo loop enabled
      "W14=00 W15=00 W16=01 " + L,                   // 7 PIDCurrentP
      "W17=00 W18=00 W19=01 " + L,                   // 8 PIDCurrentI
      "W20=00 W21=00 W22=01 " + L,                   // 9 PIDCurrentD
      "W23=00 W24=00 W25=64 " + L,                   // 10 PIDCurrentG
      a(0x08, true),                                 // 11 current loop disabled
      "W26=00 W27=64 " + L,                          // 12 current high-pass cutoff
      "R30=00 W30=00",                               // 13 current high-pass enabled
      "R30=00 W30=00",                               // 14 polarity not inverted
      a(0x80, false),                                // 15 not locked
      "W41=00 W42=01 " + L + " W43=00 W44=98 " + L,  // 16 frequency 50 with amplitude 32767
      "W47=7F W48=FF " + L + " W41=00 W42=01 " + L + " W43=00 W44=98 " + L,  // 17 amplitude
      "W45=00 W46=00 " + L,                                                  // 18 ScanOffset
      a(0x40, false),                                                        // 19 scan enabled
      "W37=00 W38=00 " + L,                                                  // 20 InputOffset
      "W39=00 W40=01 " + L,                                                  // 21 InputGain
      "W31=00 W32=01 W33=F4 " + L,  // 22 input low-pass cutoff
      a(0x01, true),                // 23 input low-pass disabled
      "W34=00 W35=01 W36=F4 " + L,  // 24 input high-pass cutoff
      a(0x02, true),                // 25 input high-pass disabled
      a(0x10, true),                // 26 test waveform on
                                    // 27 the radio group sends nothing
      "R30=00 W30=00",              // 28 no bypass
      "R30=00 W30=00",              // 29 scan setpoint off
  };
  std::string out;
  for (const std::string& s : steps) out += (out.empty() ? "" : " ") + s;
  return out;
}

TEST_F(PanelTest, StartUpPushesEveryDefaultInOrder) {
  Start();
  ASSERT_NE(board(), nullptr);
  EXPECT_EQ(board()->latchCount(), 20);
  EXPECT_EQ(clock.now(), std::chrono::milliseconds(400));  // twenty latches of 20 ms
  EXPECT_EQ(Traffic(), DefaultPush());
}

// With every switch of register 30 set, each step's read-modify-write builds on the one
// before, so the order of the steps shows in the bytes: 13 then 14, 28 then 29.
TEST_F(PanelTest, TheSwitchesOfRegister30GoInTheirOrder) {
  Start();
  settings().PIDCurrentICutOffDisabled = 1;
  settings().PIDCurrentPolarityInverted = 1;
  settings().BypassAll = 1;
  settings().ScanSetPoint = 1;
  form->WriteRegister(30, 0x00);
  ForgetTraffic();
  form->ApplyAllSettings();
  const std::string trace = Traffic();
  EXPECT_NE(trace.find("W27=64 R30=00 W30=02 +10ms W30=00 +10ms R30=00 W30=01 R30=01 W30=09 R29="),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("R30=09 W30=0D R30=0D W30=1D"), std::string::npos) << trace;
  const std::string tail = "R30=0D W30=1D";
  EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail);
}

TEST_F(PanelTest, DefaultsShowInTheControls) {
  Start();
  const Ui::Form3& u = ui();
  EXPECT_TRUE(u.PIDPiezoEnableCheckBox->isChecked());
  EXPECT_TRUE(u.PIDCurrentICutOffEnableCheckBox->isChecked());
  EXPECT_TRUE(u.ScanEnableCheckBox->isChecked());
  EXPECT_TRUE(u.TestWaveformEnableCheckBox->isChecked());
  EXPECT_FALSE(u.PIDCurrentEnableCheckBox->isChecked());
  EXPECT_FALSE(u.InputLowPassEnableCheckBox->isChecked());
  EXPECT_FALSE(u.InputHighPassEnableCheckBox->isChecked());
  EXPECT_FALSE(u.LockCheckBox->isChecked());
  EXPECT_FALSE(u.PIDCurrentPolarityCheckBox->isChecked());
  EXPECT_FALSE(u.BypassAllCheckBox->isChecked());
  EXPECT_FALSE(u.ScanSetPointCheckBox->isChecked());
  EXPECT_EQ(u.TestWaveformRadioGroup->ItemIndex(), 0);  // from the designed "Triangle"
  EXPECT_EQ(u.ScanAmplitudeEdit->Text(), "32767");
  EXPECT_EQ(u.ScanFrequencyEdit->Text(), "50");
  EXPECT_EQ(u.PIDPiezoGEdit->Text(), "100");
  EXPECT_TRUE(NoMessageBoxShown());
}

TEST_F(PanelTest, APushNormalisesFlagsAndKeepsOutOfBoundsNumbers) {
  Start();
  settings().ScanSetPoint = 2;      // direct: ticked, stored as 1
  settings().ScanDisabled = 7;      // inverted: unticked, stored as 1
  settings().PIDPiezoP = 16777216;  // beyond 24 bits: sent as its low bits
  settings().InputOffset = -40000;  // below its bounds
  ForgetTraffic();
  form->ApplyAllSettings();
  EXPECT_EQ(settings().ScanSetPoint, 1);
  EXPECT_TRUE(ui().ScanSetPointCheckBox->isChecked());
  EXPECT_EQ(settings().ScanDisabled, 1);
  EXPECT_FALSE(ui().ScanEnableCheckBox->isChecked());
  EXPECT_EQ(settings().PIDPiezoP, 16777216);
  EXPECT_EQ(settings().InputOffset, -40000);
  EXPECT_EQ(ui().InputOffsetEdit->Text(), "-40000");
  const std::string trace = Traffic();
  EXPECT_EQ(trace.rfind("W0=00 W1=00 W2=00 ", 0), 0u) << trace;
  EXPECT_NE(trace.find("W37=63 W38=C0 "), std::string::npos) << trace;  // -40000 & 0xFFFF
}

TEST_F(PanelTest, AWaveformIndexOutsideTheItemsShowsNoneAndIsKept) {
  Start();
  settings().TestWaveformIndex = 5;
  form->ApplyAllSettings();
  EXPECT_EQ(ui().TestWaveformRadioGroup->ItemIndex(), -1);
  EXPECT_EQ(settings().TestWaveformIndex, 5);
  settings().TestWaveformIndex = -3;
  form->ApplyAllSettings();
  EXPECT_EQ(settings().TestWaveformIndex, -3);
  settings().TestWaveformIndex = 1;
  form->ApplyAllSettings();
  EXPECT_EQ(ui().TestWaveformRadioGroup->ItemIndex(), 1);
  EXPECT_EQ(settings().TestWaveformIndex, 1);
}

TEST_F(PanelTest, APushWithoutABoardStillSetsAndStoresEverything) {
  sandbox.writeTable("[Bench]\nuri=sim:\n");  // no default device
  form = std::make_unique<TForm3>();
  EXPECT_STREQ(settings().DeviceName, "");
  EXPECT_EQ(board(), nullptr);  // nothing ever reached a board
  EXPECT_EQ(ui().PIDPiezoGEdit->Text(), "100");
  EXPECT_TRUE(ui().TestWaveformEnableCheckBox->isChecked());
  EXPECT_EQ(settings().TestWaveformEnabled, 1);
  EXPECT_EQ(clock.now(), std::chrono::milliseconds(400));  // the latches still wait
  EXPECT_TRUE(NoMessageBoxShown());
}

// A read of register 30 that delivers nothing no longer clears the register's other bits:
// the latch starts from the last byte the board took there.
TEST_F(PanelTest, ALatchWhoseReadFailsKeepsTheSwitchesOfRegister30) {
  Start("sim:?fail=getreg:30");
  ForgetTraffic();
  ui().BypassAllCheckBox->setChecked(true);
  form->BypassAllCheckBoxClick(form.get());
  EXPECT_EQ(Traffic(), "W30=04");
  ui().PIDPiezoPEdit->SetText("7");
  form->PIDPiezoPEditExit(form.get());
  EXPECT_EQ(Traffic(), "W0=00 W1=00 W2=07 W30=06 +10ms W30=04 +10ms");
  EXPECT_EQ(board()->active(30) & 0x04, 0x04);  // bypass is still on
  EXPECT_EQ(form->Board.tracker.state(), device::LinkState::NoAnswer);
  EXPECT_TRUE(NoMessageBoxShown());
}

// Inside a push, a control register whose read fails with no byte known yet starts from
// 0: every switch goes out at its own step, so the push writes exactly what it writes to
// a fresh board that answers (Lock at step 15, bypass at 28), though the stored switches
// would imply them from the first latch on.
struct FailedReadCase {
  const char* name;
  const char* uri;
};
void PrintTo(const FailedReadCase& c, std::ostream* os) { *os << c.name; }

class FailedReadPushTest : public PanelTest, public ::testing::WithParamInterface<FailedReadCase> {
 protected:
  // The writes of the start-up push, the settings stored with Lock, bypass and the scan
  // setpoint on.
  std::string StartUpWrites(const std::string& uri) {
    ControllerSettings stored = Defaults();
    stored.Locked = 1;
    stored.BypassAll = 1;
    stored.ScanSetPoint = 1;
    const config::ConfigImage image = config::EncodeConfig(stored);
    config::WriteConfigBytes(sandbox.work().toStdString() + "/default.cfg", image);
    dpc::sim::resetBoards();
    Start(uri);
    std::string writes;
    std::istringstream words(Traffic());
    for (std::string word; words >> word;)
      if (word[0] == 'W') writes += (writes.empty() ? "" : " ") + word;
    form.reset();
    return writes;
  }
};

TEST_P(FailedReadPushTest, StartsFromZeroSoEachSwitchGoesOutAtItsStep) {
  const std::string expected = StartUpWrites("sim:");
  ASSERT_NE(expected.find("W29=08 W26=00"), std::string::npos) << expected;  // no Lock before 15
  ASSERT_TRUE(expected.ends_with("W30=04 W30=14")) << expected;              // 28 and 29
  EXPECT_EQ(StartUpWrites(GetParam().uri), expected);
}

INSTANTIATE_TEST_SUITE_P(Reads, FailedReadPushTest,
                         ::testing::Values(FailedReadCase{"Register29", "sim:?fail=getreg:29"},
                                           FailedReadCase{"Register30", "sim:?fail=getreg:30"},
                                           FailedReadCase{"Both", "sim:?fail=getreg"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Outside a push, before the board ever answered, a switch builds on what the stored
// switches imply: a failed read does not clear the other switches of its register.
TEST_F(PanelTest, ASwitchWhoseReadFailsBeforeAnyByteBuildsOnTheStoredSwitches) {
  Start("sim:?fail=getreg:29");
  form->Board.forgetBoard();
  ForgetTraffic();
  ui().LockCheckBox->click();
  EXPECT_EQ(Traffic(), "W29=9B");  // the defaults' 0x1B with the lock
  EXPECT_TRUE(NoMessageBoxShown());
}

// --- Reset -------------------------------------------------------------------------

TEST_F(PanelTest, ResetLooksUpTheBoardPushesThenPulsesReset) {
  Start();
  ForgetTraffic();
  // The default board changes behind the panel's back: the reset goes to the new one.
  sandbox.writeTable("default=Other\n\n[Bench]\nuri=sim:\n\n[Other]\nuri=sim:\n");
  form->ResetButtonClick(form.get());
  EXPECT_STREQ(settings().DeviceName, "Other");
  EXPECT_EQ(Traffic(), "");  // nothing more for the old board
  dpc::sim::Board* other = dpc::sim::findBoard("Other");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Trace(other->journal(), clock.now()), DefaultPush() + " R29=1B W29=3B +10ms W29=1B");
}

// A board whose every reply is valid but 900 ms late (within the 1 s deadline): 650 ms
// beyond the allowance each, so the start-up push and a Reset each hold the window for
// the five reads that spend the library's budget, not for the 18 s their 20 reads would
// take; the next operation starts with the whole budget.
TEST_F(PanelTest, OnABoardThatAnswersSlowlyEachOperationEndsWithinItsBudget) {
  using std::chrono::steady_clock;
  BoardProcess slow(sandbox.work().toStdString(), {"--delay", "900"});
  ASSERT_GT(slow.port(), 0);
  sandbox.useSim(kDevice, "tcp://127.0.0.1:" + std::to_string(slow.port()));
  // The strobes sleep on the test's clock; only the board's replies take real time.
  const auto bound = 5 * 900ms + 1s;
  auto start = steady_clock::now();
  form = std::make_unique<TForm3>();
  EXPECT_LT(steady_clock::now() - start, bound) << "the start-up push";
  ASSERT_TRUE(dpc::linkStatus(kDevice).has_value());
  EXPECT_TRUE(dpc::linkStatus(kDevice)->lastFailure.starts_with("answers too slowly: "))
      << dpc::linkStatus(kDevice)->lastFailure;

  ShowActive();
  start = steady_clock::now();
  QTest::mouseClick(ui().ResetButton, Qt::LeftButton);
  EXPECT_LT(steady_clock::now() - start, bound) << "a Reset";

  QTest::mouseClick(ui().LockCheckBox, Qt::LeftButton);
  EXPECT_EQ(dpc::linkStatus(kDevice)->failures, 0u) << "the switch's read and write went through";
  // The board serves requests in order: a read behind the write shows it arrived.
  const Access lock = readVia(kDevice, regs::ControlRegisterA);
  ASSERT_TRUE(lock.ok);
  EXPECT_EQ(lock.value & regs::LockBit, regs::LockBit);
}

// A push that loses one setting on the way goes on, and is told once, as it ended: with
// the settings that reached the board, not those before the failure.
TEST_F(PanelTest, APushThatLosesOneSettingIsToldOnceAsItEnded) {
  ::testing::internal::CaptureStderr();
  Start("sim:?fail=putreg:2");  // a byte of PIDPiezoP, the first setting
  const std::string said = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t at = said.find("may not hold"); at != std::string::npos;
       at = said.find("may not hold", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << said;
  EXPECT_NE(said.find("28 of 29 settings were sent"), std::string::npos) << said;
  EXPECT_EQ(form->Board.tracker.state(), device::LinkState::NotInStep);
}

TEST_F(PanelTest, ResetWithoutADefaultKeepsThePreviousBoard) {
  Start();
  sandbox.writeTable("[Bench]\nuri=sim:\n");
  ForgetTraffic();
  form->ResetButtonClick(form.get());
  EXPECT_STREQ(settings().DeviceName, kDevice);
  EXPECT_EQ(Traffic(), DefaultPush(0x1B) + " R29=1B W29=3B +10ms W29=1B");
}

// The reset pulse builds on the byte the push wrote, not on 0.
TEST_F(PanelTest, ResetWhileRegister29CannotBeReadKeepsItsSwitches) {
  Start("sim:?fail=getreg:29");
  ForgetTraffic();
  form->ResetButtonClick(form.get());
  const std::string trace = Traffic();
  const std::string pulse = " W29=3B +10ms W29=1B";
  ASSERT_GE(trace.size(), pulse.size());
  EXPECT_EQ(trace.substr(trace.size() - pulse.size()), pulse) << trace;
}

// The settings in the order the board hears of them, read from the journal: a data byte
// names the setting of its field (the scan step and divider the frequency's), and a
// control register byte the switch of each bit it newly sets. Strobes name nothing.
std::vector<std::string> HeardOrder(const std::vector<dpc::sim::JournalEntry>& journal) {
  std::vector<std::string> heard;
  const auto hear = [&heard](std::string_view name) {
    if (heard.empty() || heard.back() != name) heard.emplace_back(name);
  };
  std::uint8_t last[2] = {0, 0};
  for (const dpc::sim::JournalEntry& e : journal) {
    if (e.kind != dpc::sim::Access::Write) continue;
    if (e.address == regs::ControlRegisterA || e.address == regs::ControlRegisterB) {
      std::uint8_t& before = last[e.address - regs::ControlRegisterA];
      const auto set = static_cast<std::uint8_t>(e.value & ~before);
      before = e.value;
      for (const control::Switch& sw : control::kSwitches)
        if (sw.address == e.address && (set & sw.mask)) hear(control::flagSetting(sw).name);
      continue;
    }
    for (const control::Setting* row : control::RegisterFields()) {
      if (e.address < row->field.address || e.address >= row->field.address + row->field.width)
        continue;
      const bool derived = row == &control::ScanStep || row == &control::ScanDivider;
      hear(derived ? control::ScanFrequency.name : row->name);
    }
  }
  return heard;
}

// The order the catalogue gives the push. A setting with neither field nor switch (the
// waveform choice) sends nothing; the amplitude's commit runs the frequency's again.
std::vector<std::string> CatalogueOrder() {
  std::vector<const control::Setting*> steps;
  for (const control::Setting& s : control::kSettings)
    if (s.pushStep != control::kNotPushed) steps.push_back(&s);
  std::sort(steps.begin(), steps.end(),
            [](const auto* a, const auto* b) { return a->pushStep < b->pushStep; });
  std::vector<std::string> order;
  for (const control::Setting* s : steps) {
    if (!s->hasField() && !s->isFlag() && s != &control::ScanFrequency) continue;
    order.emplace_back(s->name);
    if (s == &control::ScanAmplitude) order.emplace_back(control::ScanFrequency.name);
  }
  return order;
}

// Every flag set and both control registers cleared first, so that every switch step
// sets its own bit and shows in the journal.
TEST_F(PanelTest, ThePushFollowsTheCataloguesOrder) {
  Start();
  for (const control::Switch& sw : control::kSwitches) settings().*sw.flag = 1;
  form->WriteRegister(regs::ControlRegisterA, 0);
  form->WriteRegister(regs::ControlRegisterB, 0);
  ForgetTraffic();
  form->ApplyAllSettings();
  EXPECT_EQ(HeardOrder(board()->journal()), CatalogueOrder());
}

// The window's rows point at their catalogue rows: each setting's edit and each switch's
// box is the control named after it.
TEST_F(PanelTest, EverySettingAndSwitchFindsItsOwnControl) {
  Start();
  // Every pushed number has an edit but the waveform choice, which has the radio group.
  const control::Setting* waveform = control::findSetting("TestWaveformIndex");
  for (const control::Setting& s : control::kSettings) {
    Edit* edit = form->EditOf(s).edit;
    if (s.isFlag() || s.pushStep == control::kNotPushed || &s == waveform) {
      EXPECT_EQ(edit, nullptr) << s.name;
      continue;
    }
    ASSERT_NE(edit, nullptr) << s.name;
    EXPECT_EQ(edit->objectName().toStdString(), std::string(s.name) + "Edit");
  }
  for (const control::Switch& sw : control::kSwitches) {
    QCheckBox* box = form->CheckBoxOf(sw).box;
    ASSERT_NE(box, nullptr) << sw.name;
    EXPECT_EQ(box->objectName().toStdString(), std::string(sw.name) + "CheckBox");
  }
}

}  // namespace
}  // namespace tarnwick::testing
