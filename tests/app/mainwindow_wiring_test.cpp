// The wiring from the operator's events to the board: every edit typed into and left,
// every box and button clicked, every menu item triggered, each checked in the sim
// board's journal. A control wired to the wrong handler, or to none, fails here.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/panel.h"
#include "app/window_support.h"
#include "platform/dpc/window/selectionwindow.h"
#include "platform/vcl/edit.h"

namespace tarnwick::testing {
namespace {

using U = Ui::Form3;
using S = ControllerSettings;

int Latches(const std::string& trace) {
  int n = 0;
  for (std::size_t at = 0; (at = trace.find(Latch(), at)) != std::string::npos; at += 1) ++n;
  return n;
}

class WiringTest : public PanelTest {
 protected:
  void StartShown(const std::string& uri = "sim:") {
    Start(uri);
    ShowActive();
  }
  // Brings the tab holding w to the front, as the operator would.
  void ShowPageOf(QWidget* w) {
    QTabWidget* pages = ui().PageControl1;
    for (int i = 0; i < pages->count(); ++i)
      if (pages->widget(i)->isAncestorOf(w)) pages->setCurrentIndex(i);
    ASSERT_TRUE(w->isVisible());
  }
  void Click(QWidget* w) {
    ShowPageOf(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
  }
};

struct EditCase {
  const char* name;
  Edit* U::*edit;
  const char* text;
  const char* writes;  // data registers, in the order the commit sends them
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditWiringTest : public WiringTest, public ::testing::WithParamInterface<EditCase> {};

// Typed text, then Tab: the edit's own commit sends its own registers, then latches.
TEST_P(EditWiringTest, TypingAndLeavingCommitsToItsRegisters) {
  const EditCase& c = GetParam();
  StartShown();
  Edit* edit = ui().*c.edit;
  Click(edit);
  ASSERT_EQ(QApplication::focusWidget(), edit);
  ForgetTraffic();
  edit->selectAll();
  QTest::keyClicks(edit, c.text);
  EXPECT_EQ(Traffic(), "") << "nothing is sent while typing";
  QTest::keyClick(edit, Qt::Key_Tab);
  ASSERT_NE(QApplication::focusWidget(), edit);
  const std::string trace = Traffic();
  EXPECT_EQ(DataWrites(trace), c.writes);
  EXPECT_EQ(edit->Text(), c.text);
}

// Values chosen so that each field's bytes differ from each other and from the defaults.
INSTANTIATE_TEST_SUITE_P(
    Edits, EditWiringTest,
    ::testing::Values(
        EditCase{"PIDPiezoP", &U::PIDPiezoPEdit, "1193046", "W0=12 W1=34 W2=56"},
        EditCase{"PIDPiezoI", &U::PIDPiezoIEdit, "1193047", "W3=12 W4=34 W5=57"},
        EditCase{"PIDPiezoD", &U::PIDPiezoDEdit, "1193048", "W6=12 W7=34 W8=58"},
        EditCase{"PIDPiezoG", &U::PIDPiezoGEdit, "1193049", "W9=12 W10=34 W11=59"},
        EditCase{"PIDPiezoSetPoint", &U::PIDPiezoSetPointEdit, "-1000", "W12=FC W13=18"},
        EditCase{"PIDCurrentP", &U::PIDCurrentPEdit, "1193050", "W14=12 W15=34 W16=5A"},
        EditCase{"PIDCurrentI", &U::PIDCurrentIEdit, "1193051", "W17=12 W18=34 W19=5B"},
        EditCase{"PIDCurrentD", &U::PIDCurrentDEdit, "1193052", "W20=12 W21=34 W22=5C"},
        EditCase{"PIDCurrentG", &U::PIDCurrentGEdit, "1193053", "W23=12 W24=34 W25=5D"},
        EditCase{"PIDCurrentICutOffFrequency", &U::PIDCurrentICutOffFrequencyEdit, "4660",
                 "W26=12 W27=34"},
        EditCase{"InputLowPassCutOffFreq", &U::InputLowPassCutOffFreqEdit, "1193054",
                 "W31=12 W32=34 W33=5E"},
        EditCase{"InputHighPassCutOffFreq", &U::InputHighPassCutOffFreqEdit, "1193055",
                 "W34=12 W35=34 W36=5F"},
        EditCase{"InputOffset", &U::InputOffsetEdit, "-2", "W37=FF W38=FE"},
        EditCase{"InputGain", &U::InputGainEdit, "4661", "W39=12 W40=35"},
        EditCase{"ScanOffset", &U::ScanOffsetEdit, "-3", "W45=FF W46=FD"},
        // The amplitude goes first, then the step and divider derived from it and the
        // stored frequency 50: q = 5000000, divider = 5000000 / 1000 = 5000.
        EditCase{"ScanAmplitude", &U::ScanAmplitudeEdit, "1000",
                 "W47=03 W48=E8 W41=00 W42=01 W43=13 W44=88"},
        // Only the step and divider: q = 250000, divider = 250000 / 32767 = 7.
        EditCase{"ScanFrequency", &U::ScanFrequencyEdit, "1000", "W41=00 W42=01 W43=00 W44=07"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct BoxCase {
  const char* name;
  QCheckBox* U::*box;
  std::uint8_t S::*flag;
  int address;
  int mask;
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class BoxWiringTest : public WiringTest, public ::testing::WithParamInterface<BoxCase> {};

// A click flips exactly its own bit of its own register, and records its flag.
TEST_P(BoxWiringTest, AClickFlipsItsBitAndRecordsTheFlag) {
  const BoxCase& c = GetParam();
  StartShown();
  QCheckBox* box = ui().*c.box;
  for (int click = 0; click < 2; ++click) {
    ForgetTraffic();
    const std::uint8_t flagBefore = settings().*c.flag;
    Click(box);
    const std::string trace = Traffic();
    int readAt = 0, writeAt = 0;
    unsigned read = 0, written = 0;
    char end = 0;
    ASSERT_EQ(
        std::sscanf(trace.c_str(), "R%d=%2X W%d=%2X%c", &readAt, &read, &writeAt, &written, &end),
        4)
        << trace;
    EXPECT_EQ(readAt, c.address);
    EXPECT_EQ(writeAt, c.address);
    EXPECT_EQ(static_cast<int>(read ^ written), c.mask) << trace;
    EXPECT_EQ(settings().*c.flag, flagBefore ? 0 : 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, BoxWiringTest,
    ::testing::Values(
        BoxCase{"Lock", &U::LockCheckBox, &S::Locked, 29, 0x80},
        BoxCase{"PIDPiezoEnable", &U::PIDPiezoEnableCheckBox, &S::PIDPiezoDisabled, 29, 0x04},
        BoxCase{"PIDCurrentEnable", &U::PIDCurrentEnableCheckBox, &S::PIDCurrentDisabled, 29, 0x08},
        BoxCase{"PIDCurrentICutOffEnable", &U::PIDCurrentICutOffEnableCheckBox,
                &S::PIDCurrentICutOffDisabled, 30, 0x01},
        BoxCase{"PIDCurrentPolarity", &U::PIDCurrentPolarityCheckBox,
                &S::PIDCurrentPolarityInverted, 30, 0x08},
        BoxCase{"ScanSetPoint", &U::ScanSetPointCheckBox, &S::ScanSetPoint, 30, 0x10},
        BoxCase{"InputLowPassEnable", &U::InputLowPassEnableCheckBox, &S::InputLowPassDisabled, 29,
                0x01},
        BoxCase{"InputHighPassEnable", &U::InputHighPassEnableCheckBox, &S::InputHighPassDisabled,
                29, 0x02},
        BoxCase{"ScanEnable", &U::ScanEnableCheckBox, &S::ScanDisabled, 29, 0x40},
        BoxCase{"TestWaveformEnable", &U::TestWaveformEnableCheckBox, &S::TestWaveformEnabled, 29,
                0x10},
        BoxCase{"BypassAll", &U::BypassAllCheckBox, &S::BypassAll, 30, 0x04}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WiringTest, ScanRestartButtonPulsesItsStrobe) {
  StartShown();
  ForgetTraffic();
  Click(ui().ScanRestartButton);
  EXPECT_EQ(Traffic(), "R30=00 W30=20 +10ms W30=00");
}

TEST_F(WiringTest, ResetButtonPushesEverythingThenPulsesReset) {
  StartShown();
  ForgetTraffic();
  Click(ui().ResetButton);
  const std::string trace = Traffic();
  EXPECT_EQ(Latches(trace), 20);
  // Register 29 holds the default switches (0x1B); the reset pulse is the last traffic.
  const std::string pulse = "R29=1B W29=3B +10ms W29=1B";
  ASSERT_GE(trace.size(), pulse.size());
  EXPECT_EQ(trace.substr(trace.size() - pulse.size()), pulse) << trace;
}

TEST_F(WiringTest, EnableHintsSwitchesHintsAndItsCheckMarkOncePerChoice) {
  StartShown();
  EXPECT_FALSE(form->ShowHint());
  EXPECT_FALSE(ui().EnableHints1->isChecked());
  TriggerFromMenu(form->menuBar(), ui().EnableHints1);
  EXPECT_TRUE(form->ShowHint());
  EXPECT_TRUE(ui().EnableHints1->isChecked());
  TriggerFromMenu(form->menuBar(), ui().EnableHints1);
  EXPECT_FALSE(form->ShowHint());
  EXPECT_FALSE(ui().EnableHints1->isChecked());
}

// Select Device opens the library's window; the board chosen there receives the very
// next access, and nothing is sent by the choice itself.
TEST_F(WiringTest, SelectDeviceMakesTheChosenBoardTheOneTalkedTo) {
  sandbox.writeTable("default=Bench\n\n[Bench]\nuri=sim:\n\n[Other]\nuri=sim:\n");
  dpc::installSelectionWindow();  // as the program's entry does
  form = std::make_unique<TForm3>();
  ShowActive();
  ASSERT_STREQ(settings().DeviceName, "Bench");

  // The window is modal: a timer answers it from inside its own loop.
  const DeviceWindowChooser chooser(QStringLiteral("Other"));
  TriggerFromMenu(form->menuBar(), ui().SelectDevice1);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return chooser.chosen() && !QApplication::activeModalWidget(); }));
  EXPECT_STREQ(settings().DeviceName, "Other");
  EXPECT_EQ(dpc::sim::findBoard("Other"), nullptr) << "the choice itself sends nothing";

  Click(ui().LockCheckBox);
  ASSERT_NE(dpc::sim::findBoard("Other"), nullptr);
  EXPECT_EQ(Trace(dpc::sim::findBoard("Other")->journal(), clock.now()), "R29=00 W29=80");
}

}  // namespace
}  // namespace tarnwick::testing
