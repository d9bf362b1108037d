// Numeric commits: what reaches the board, what the edit shows and what is stored.
#include <QCheckBox>

#include "panel.h"
#include "platform/vcl/edit.h"

namespace tarnwick::testing {
namespace {

using Handler = void (TForm3::*)(QObject*);
using EditField = Edit* Ui::Form3::*;

// One row of the commit table. Pointers to members let a single test body drive any edit with its
// exit handler and read the matching setting back. The expected writes put the high byte in the
// lowest register: -1000 is FC18 in 16 bits, so W12=FC comes before W13=18, and 500 over three
// registers is 00 01 F4.
struct CommitCase {
  const char* name;
  EditField edit;
  Handler exit;
  std::int32_t ControllerSettings::*setting;
  const char* text;
  std::int32_t stored;    // the setting afterwards
  const char* shown;      // the edit's text afterwards
  const char* dataBytes;  // the writes before the latch
};
// GoogleTest finds this overload by argument-dependent lookup, so a failing case is reported by
// its name rather than as a dump of the struct's bytes.
void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

class CommitTest : public PanelTest, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(CommitTest, WritesTheBytesLatchesAndStores) {
  const CommitCase& c = GetParam();
  Start();
  // Drops what has been recorded so far, because the trace is compared as a whole below and may
  // hold only this commit.
  ForgetTraffic();
  (ui().*c.edit)->SetText(c.text);
  ((*form).*c.exit)(form.get());
  // An exact match: the data bytes go first, then one latch, with nothing before, between or
  // after.
  EXPECT_EQ(Traffic(), std::string(c.dataBytes) + " " + Latch());
  EXPECT_EQ(settings().*c.setting, c.stored);
  // Checked apart from the setting because the two can differ: "0012" stores 12 but stays "0012"
  // in the edit.
  EXPECT_EQ((ui().*c.edit)->Text(), c.shown);
  EXPECT_TRUE(NoMessageBoxShown());
}

using U = Ui::Form3;
using S = ControllerSettings;
// Rows with refused text expect the value the setting holds after Start(): 1, 100 or 0 depending
// on the field. For example 16777216 in PIDPiezoGEdit gives back 100, sent as 00 00 64. The last
// argument turns each row's name into a test name suffix, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, CommitTest,
    ::testing::Values(
        // Bad text falls back to the stored value, which is sent again.
        CommitCase{"abc", &U::PIDPiezoPEdit, &TForm3::PIDPiezoPEditExit, &S::PIDPiezoP, "abc", 1,
                   "1", "W0=00 W1=00 W2=01"},
        CommitCase{"empty", &U::PIDPiezoPEdit, &TForm3::PIDPiezoPEditExit, &S::PIDPiezoP, "", 1,
                   "1", "W0=00 W1=00 W2=01"},
        CommitCase{"trailing_junk", &U::PIDPiezoIEdit, &TForm3::PIDPiezoIEditExit, &S::PIDPiezoI,
                   "12abc", 1, "1", "W3=00 W4=00 W5=01"},
        CommitCase{"fraction", &U::PIDCurrentDEdit, &TForm3::PIDCurrentDEditExit, &S::PIDCurrentD,
                   "1.5", 1, "1", "W20=00 W21=00 W22=01"},
        CommitCase{"beyond_32_bits", &U::InputGainEdit, &TForm3::InputGainEditExit, &S::InputGain,
                   "99999999999", 1, "1", "W39=00 W40=01"},
        // Bounds, both ends inclusive.
        CommitCase{"max24", &U::PIDPiezoGEdit, &TForm3::PIDPiezoGEditExit, &S::PIDPiezoG,
                   "16777215", 16777215, "16777215", "W9=FF W10=FF W11=FF"},
        CommitCase{"max24_plus_1", &U::PIDPiezoGEdit, &TForm3::PIDPiezoGEditExit, &S::PIDPiezoG,
                   "16777216", 100, "100", "W9=00 W10=00 W11=64"},
        CommitCase{"minus_1_unsigned", &U::PIDPiezoGEdit, &TForm3::PIDPiezoGEditExit, &S::PIDPiezoG,
                   "-1", 100, "100", "W9=00 W10=00 W11=64"},
        CommitCase{"min16_offset", &U::InputOffsetEdit, &TForm3::InputOffsetEditExit,
                   &S::InputOffset, "-32768", -32768, "-32768", "W37=80 W38=00"},
        CommitCase{"max16_plus_1_offset", &U::InputOffsetEdit, &TForm3::InputOffsetEditExit,
                   &S::InputOffset, "32768", 0, "0", "W37=00 W38=00"},
        CommitCase{"min16_scan_offset", &U::ScanOffsetEdit, &TForm3::ScanOffsetEditExit,
                   &S::ScanOffset, "-32768", -32768, "-32768", "W45=80 W46=00"},
        CommitCase{"min16_minus_1_scan_offset", &U::ScanOffsetEdit, &TForm3::ScanOffsetEditExit,
                   &S::ScanOffset, "-32769", 0, "0", "W45=00 W46=00"},
        CommitCase{"setpoint_minus_1000", &U::PIDPiezoSetPointEdit,
                   &TForm3::PIDPiezoSetPointEditExit, &S::PIDPiezoSetPoint, "-1000", -1000, "-1000",
                   "W12=FC W13=18"},
        CommitCase{"cutoff_max16", &U::PIDCurrentICutOffFrequencyEdit,
                   &TForm3::PIDCurrentICutOffFrequencyEditExit, &S::PIDCurrentICutOffFrequency,
                   "65535", 65535, "65535", "W26=FF W27=FF"},
        CommitCase{"cutoff_max16_plus_1", &U::PIDCurrentICutOffFrequencyEdit,
                   &TForm3::PIDCurrentICutOffFrequencyEditExit, &S::PIDCurrentICutOffFrequency,
                   "65536", 100, "100", "W26=00 W27=64"},
        CommitCase{"lowpass_500", &U::InputLowPassCutOffFreqEdit,
                   &TForm3::InputLowPassCutOffFreqEditExit, &S::InputLowPassCutOffFreq, "500", 500,
                   "500", "W31=00 W32=01 W33=F4"},
        // Leading zeros are accepted and left as typed.
        CommitCase{"leading_zeros", &U::InputHighPassCutOffFreqEdit,
                   &TForm3::InputHighPassCutOffFreqEditExit, &S::InputHighPassCutOffFreq, "0012",
                   12, "0012", "W34=00 W35=00 W36=0C"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PanelTest, LeavingAnEditUnchangedSendsTheSameBytesAgain) {
  Start();
  ForgetTraffic();
  form->PIDCurrentGEditExit(form.get());
  form->PIDCurrentGEditExit(form.get());
  const std::string once = "W23=00 W24=00 W25=64 " + Latch();
  // Both calls must send the full sequence, so a commit may not skip a value because it equals the
  // one sent before.
  EXPECT_EQ(Traffic(), once + " " + once);
}

// The stored value is the fallback even when it lies outside the bounds: it survives and
// goes out as its low bits.
TEST_F(PanelTest, AStoredValueOutsideTheBoundsSurvivesACommit) {
  Start();
  // Set directly, past the edit's check: 16777216 is one above the 24-bit maximum.
  settings().PIDPiezoP = 16777216;
  ui().PIDPiezoPEdit->SetText("16777216");
  ForgetTraffic();
  form->PIDPiezoPEditExit(form.get());
  // 16777216 is 0x1000000, so its low 24 bits are all zero and three 00 bytes go out while the
  // setting keeps the full number.
  EXPECT_EQ(Traffic(), "W0=00 W1=00 W2=00 " + Latch());
  EXPECT_EQ(settings().PIDPiezoP, 16777216);
  EXPECT_EQ(ui().PIDPiezoPEdit->Text(), "16777216");
}

// A latch built on the byte read back keeps register 30's other bits as they are.
TEST_F(PanelTest, LatchKeepsTheOtherBitsOfRegister30) {
  Start();
  // Comes before ForgetTraffic() so that this preparing write stays out of the compared trace.
  form->WriteRegister(30, 0xC3);  // bit 1 already reads as set
  ForgetTraffic();
  form->LatchParameters();
  // Setting bit 1 in C3 changes nothing, yet the write is still made; clearing it gives C1, with
  // bits 0, 6 and 7 kept.
  EXPECT_EQ(Traffic(), "R30=C3 W30=C3 +10ms W30=C1 +10ms");
}

// One test on the real clock: the latch really holds the thread for two 10 ms waits.
TEST(RealTime, LatchWaitsTwiceTenMilliseconds) {
  dpc::sim::resetBoards();
  Sandbox sandbox;
  sandbox.useSim("Bench");
  // Declared after the sandbox, so it is destroyed first.
  TForm3 form;
  dpc::sim::Board* board = dpc::sim::findBoard("Bench");
  ASSERT_NE(board, nullptr);
  // Leaves the latch's own accesses as entries 0 to 2: the read, the write that sets the bit and
  // the write that clears it.
  board->clearJournal();
  const auto start = std::chrono::steady_clock::now();
  form.LatchParameters();
  const auto took = std::chrono::steady_clock::now() - start;
  const std::vector<dpc::sim::JournalEntry> j = board->journal();
  // Has to stop the test on a mismatch, since the entries are indexed next.
  ASSERT_EQ(j.size(), 3u);
  // The gap between the two writes is the first wait. The second follows the last journal entry,
  // so only the total time below can show it.
  EXPECT_GE(j[2].time - j[1].time, std::chrono::milliseconds(10));
  EXPECT_GE(took, std::chrono::milliseconds(20));
  form.SetTearingDown(true);
}

}  // namespace
}  // namespace tarnwick::testing
