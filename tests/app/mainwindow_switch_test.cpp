// Switches, strobes and scan timing as the board sees them.
#include <QCheckBox>

#include "panel.h"
#include "platform/vcl/edit.h"
#include "platform/vcl/radiogroup.h"

namespace tarnwick::testing {
namespace {

using Handler = void (TForm3::*)(QObject*);
using U = Ui::Form3;
using S = ControllerSettings;

// One row per box: member pointers let the same test reach the box, its click handler and its
// flag. With inverted set, the register bit and the flag mean "disabled", so checking the box
// clears them: Lock checked gives bit and flag 1, PIDPiezoEnable checked gives 0.
struct SwitchCase {
  const char* name;
  QCheckBox* U::*box;
  Handler click;
  std::uint8_t S::*flag;
  int address;
  int mask;
  bool inverted;
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SwitchTest : public PanelTest, public ::testing::WithParamInterface<SwitchCase> {};

// Each box owns one bit: checking and unchecking changes only that bit of the byte read
// back, and the flag records the bit.
TEST_P(SwitchTest, ReadModifyWritesItsBitAndRecordsTheFlag) {
  const SwitchCase& c = GetParam();
  Start();
  // Three starting bytes: nothing set, everything but the own bit set, everything set. For mask
  // 0x80 these are 00, 7F and FF, so a handler that disturbed a neighbouring bit, or wrote a fixed
  // byte, would show in at least one of them.
  for (const int other : {0x00, 0xFF & ~c.mask, 0xFF}) {
    form->WriteRegister(static_cast<std::uint8_t>(c.address), static_cast<std::uint8_t>(other));
    for (const bool checked : {true, false}) {
      // Drops the write that put the starting byte in place, so the trace holds the click's own
      // traffic.
      ForgetTraffic();
      (ui().*c.box)->setChecked(checked);
      ((*form).*c.click)(form.get());
      const bool bitSet = checked != c.inverted;
      const int read = other;
      // With mask 0x80 and a read of 7F, a set bit gives FF and a cleared one 7F. The complement
      // of the mask is a negative int, but read lies in 0 to FF, so the result still fits the two
      // hex digits printed.
      const int written = bitSet ? (read | c.mask) : (read & ~c.mask);
      char expected[32];
      std::snprintf(expected, sizeof expected, "R%d=%02X W%d=%02X", c.address, read, c.address,
                    written);
      // Exactly one read and one write, with no latch after them. The box is set by setChecked
      // before the handler is called by hand, so setChecked alone must send nothing or the trace
      // would be longer.
      EXPECT_EQ(Traffic(), expected) << "checked=" << checked << " other=" << other;
      EXPECT_EQ(settings().*c.flag, bitSet ? 1 : 0);
      // The click changed the register. Putting the starting byte back makes the unchecked pass
      // read the same value as the checked one.
      form->WriteRegister(static_cast<std::uint8_t>(c.address), static_cast<std::uint8_t>(other));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, SwitchTest,
    ::testing::Values(
        SwitchCase{"Lock", &U::LockCheckBox, &TForm3::LockCheckBoxClick, &S::Locked, 29, 0x80,
                   false},
        SwitchCase{"PIDPiezoEnable", &U::PIDPiezoEnableCheckBox,
                   &TForm3::PIDPiezoEnableCheckBoxClick, &S::PIDPiezoDisabled, 29, 0x04, true},
        SwitchCase{"PIDCurrentEnable", &U::PIDCurrentEnableCheckBox,
                   &TForm3::PIDCurrentEnableCheckBoxClick, &S::PIDCurrentDisabled, 29, 0x08, true},
        SwitchCase{"PIDCurrentICutOffEnable", &U::PIDCurrentICutOffEnableCheckBox,
                   &TForm3::PIDCurrentICutOffEnableCheckBoxClick, &S::PIDCurrentICutOffDisabled, 30,
                   0x01, true},
        SwitchCase{"PIDCurrentPolarity", &U::PIDCurrentPolarityCheckBox,
                   &TForm3::PIDCurrentPolarityCheckBoxClick, &S::PIDCurrentPolarityInverted, 30,
                   0x08, false},
        SwitchCase{"ScanSetPoint", &U::ScanSetPointCheckBox, &TForm3::ScanSetPointCheckBoxClick,
                   &S::ScanSetPoint, 30, 0x10, false},
        SwitchCase{"InputLowPassEnable", &U::InputLowPassEnableCheckBox,
                   &TForm3::InputLowPassEnableCheckBoxClick, &S::InputLowPassDisabled, 29, 0x01,
                   true},
        SwitchCase{"InputHighPassEnable", &U::InputHighPassEnableCheckBox,
                   &TForm3::InputHighPassEnableCheckBoxClick, &S::InputHighPassDisabled, 29, 0x02,
                   true},
        SwitchCase{"ScanEnable", &U::ScanEnableCheckBox, &TForm3::ScanEnableCheckBoxClick,
                   &S::ScanDisabled, 29, 0x40, true},
        SwitchCase{"TestWaveformEnable", &U::TestWaveformEnableCheckBox,
                   &TForm3::TestWaveformEnableCheckBoxClick, &S::TestWaveformEnabled, 29, 0x10,
                   false},
        SwitchCase{"BypassAll", &U::BypassAllCheckBox, &TForm3::BypassAllCheckBoxClick,
                   &S::BypassAll, 30, 0x04, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The uri gives the simulated board its starting registers and its failures. The trace is the
// whole traffic expected from one click, so an access too many fails as surely as a wrong byte.
struct PresetCase {
  const char* name;
  const char* uri;
  QCheckBox* U::*box;
  Handler click;
  bool checked;
  const char* trace;
};
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.name; }

class PresetTest : public PanelTest, public ::testing::WithParamInterface<PresetCase> {};

// The board's own bits, and a read that fails, as the first access after start-up sees
// them: the push is run on a board whose registers are preset again afterwards.
TEST_P(PresetTest, WritesBackWhatWasRead) {
  const PresetCase& c = GetParam();
  Start(c.uri);
  // The push rewrote the control registers; put the preset back as the board would hold it.
  dpc::sim::Config config;
  // The same uri is parsed a second time here just to learn its presets; a negative entry means
  // that the register has none.
  ASSERT_TRUE(dpc::sim::parseUri(c.uri, config));
  for (const std::size_t reg : {29u, 30u})
    if (config.presets[reg] >= 0)
      form->WriteRegister(static_cast<std::uint8_t>(reg),
                          static_cast<std::uint8_t>(config.presets[reg]));
  // The restoring writes are left out of the trace but still matter to the failed read: it falls
  // back on the byte written last, FB, and setting bit 0x04 gives FF.
  ForgetTraffic();
  (ui().*c.box)->setChecked(c.checked);
  ((*form).*c.click)(form.get());
  EXPECT_EQ(Traffic(), c.trace);
}

// Worked bytes: 45 with 0x80 set is C5; 45 with 0x40 cleared is 05, since enabling the scan clears
// its disable bit; C0 with 0x04 set is C4. The failing read leaves no R entry in its trace.
INSTANTIATE_TEST_SUITE_P(
    Registers, PresetTest,
    ::testing::Values(PresetCase{"LockFrom45", "sim:?reg29=0x45", &U::LockCheckBox,
                                 &TForm3::LockCheckBoxClick, true, "R29=45 W29=C5"},
                      PresetCase{"ScanEnableFrom45", "sim:?reg29=0x45", &U::ScanEnableCheckBox,
                                 &TForm3::ScanEnableCheckBoxClick, true, "R29=45 W29=05"},
                      PresetCase{"BypassFromC0", "sim:?reg30=0xC0", &U::BypassAllCheckBox,
                                 &TForm3::BypassAllCheckBoxClick, true, "R30=C0 W30=C4"},
                      // A failed read starts from the last byte written there: the
                      // register's other bits stay as the board holds them.
                      PresetCase{"PiezoEnableReadFails", "sim:?reg29=0xFB&fail=getreg:29",
                                 &U::PIDPiezoEnableCheckBox, &TForm3::PIDPiezoEnableCheckBoxClick,
                                 false, "W29=FF"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PanelTest, ScanRestartPulsesBit5AndKeepsTheRest) {
  Start();
  // Bit 5 is 0x20: 18 goes to 38 for 10 ms and back to 18. The last write clears the bit in the
  // byte read and does not restore that byte, which is what the second half checks by starting
  // from 38.
  form->WriteRegister(30, 0x18);
  ForgetTraffic();
  form->ScanRestartButtonClick(form.get());
  EXPECT_EQ(Traffic(), "R30=18 W30=38 +10ms W30=18");
  form->WriteRegister(30, 0x38);  // bit 5 already set: it still ends clear
  ForgetTraffic();
  form->ScanRestartButtonClick(form.get());
  EXPECT_EQ(Traffic(), "R30=38 W30=38 +10ms W30=18");
}

TEST_F(PanelTest, RadioGroupRecordsItsItemOnlyWhileTheTestWaveformIsOn) {
  Start();
  ui().TestWaveformEnableCheckBox->setChecked(false);
  // The item is moved while the waveform is off, so the first click must leave the index at 0. The
  // second click, with the box checked, records the same item without another move.
  ui().TestWaveformRadioGroup->SetItemIndex(1);
  ForgetTraffic();
  form->TestWaveformRadioGroupClick(form.get());
  EXPECT_EQ(settings().TestWaveformIndex, 0);
  ui().TestWaveformEnableCheckBox->setChecked(true);
  form->TestWaveformRadioGroupClick(form.get());
  EXPECT_EQ(settings().TestWaveformIndex, 1);
  EXPECT_EQ(Traffic(), "");
}

// --- Scan timing through the window ------------------------------------------------

TEST_F(PanelTest, AmplitudeCommitSendsAmplitudeThenStepAndDivider) {
  Start();
  // Both edits are filled but just the amplitude's exit is run. The stored frequency of 1000 and
  // the divider show that this commit takes the frequency edit along: 09C4 is 2500, or 250000000 /
  // (100 * 1000), where the default 50 would give 50000.
  ui().ScanAmplitudeEdit->SetText("100");
  ui().ScanFrequencyEdit->SetText("1000");
  ForgetTraffic();
  form->ScanAmplitudeEditExit(form.get());
  EXPECT_EQ(Traffic(),
            "W47=00 W48=64 " + Latch() + " W41=00 W42=01 " + Latch() + " W43=09 W44=C4 " + Latch());
  EXPECT_EQ(settings().ScanAmplitude, 100);
  EXPECT_EQ(settings().ScanFrequency, 1000);
}

TEST_F(PanelTest, ZeroFrequencyRestartsTheScanBeforeSending) {
  Start();
  ui().ScanFrequencyEdit->SetText("0");
  ForgetTraffic();
  form->ScanFrequencyEditExit(form.get());
  // The restart pulse on register 30 comes first, then step 0 and divider 1, each pair followed by
  // its own latch.
  EXPECT_EQ(Traffic(),
            "R30=00 W30=20 +10ms W30=00 W41=00 W42=00 " + Latch() + " W43=00 W44=01 " + Latch());
}

TEST_F(PanelTest, ZeroAmplitudeSendsNoStepAndNoRestart) {
  Start();
  ui().ScanAmplitudeEdit->SetText("0");
  ForgetTraffic();
  form->ScanAmplitudeEditExit(form.get());
  // Step 0 and divider 1 as for a zero frequency, but register 30 is not touched.
  EXPECT_EQ(Traffic(),
            "W47=00 W48=00 " + Latch() + " W41=00 W42=00 " + Latch() + " W43=00 W44=01 " + Latch());
}

// A frequency beyond the scan clock can only come from a file: it must not divide by
// zero, and the step goes out as its low bits.
TEST_F(PanelTest, AStoredFrequencyBeyondTheClockIsSentWithoutDividingByZero) {
  Start();
  // The setting is written directly because the step tests put this parameter's upper limit at
  // 16777215: a text of 300000000 is refused there and the stored value is sent instead.
  settings().ScanFrequency = 300000000;
  ui().ScanFrequencyEdit->SetText("300000000");
  ForgetTraffic();
  form->ScanFrequencyEditExit(form.get());
  // The step bytes 7F FF are 32767 and the divider is 1. No amplitude registers appear, since a
  // frequency commit sends just the step and the divider.
  EXPECT_EQ(Traffic(), "W41=7F W42=FF " + Latch() + " W43=00 W44=01 " + Latch());
  EXPECT_EQ(settings().ScanFrequency, 300000000);
}

}  // namespace
}  // namespace tarnwick::testing
