// A script driving the window through its control socket: each request runs what the
// operator's event runs, seen in the board's journal and in the window's edits; what is
// refused leaves both alone; a watching client hears every change.
#include <QCheckBox>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>

#include "control_panel.h"
#include "platform/vcl/edit.h"

namespace tarnwick::testing {
namespace {

TEST_F(ControlTest, SetIsTheEditsCommitInTheOrderGiven) {
  Start();
  const std::string reply = Ask(R"({"op":"set","values":{"PIDPiezoI":300,"PIDPiezoP":12}})");
  EXPECT_TRUE(Has(reply, R"("ok":true)")) << reply;
  EXPECT_TRUE(Has(reply, R"("PIDPiezoP":12,"PIDPiezoI":300)")) << reply;
  // I's bytes and latch, then P's: what typing each and leaving it sends.
  EXPECT_EQ(Traffic(), "W3=00 W4=01 W5=2C " + Latch() + " W0=00 W1=00 W2=0C " + Latch());
  EXPECT_EQ(ui().PIDPiezoPEdit->Text(), "12");
  EXPECT_EQ(ui().PIDPiezoIEdit->Text(), "300");
  EXPECT_EQ(settings().PIDPiezoP, 12);
  EXPECT_TRUE(NoMessageBoxShown());
}

TEST_F(ControlTest, ARefusedValueStopsTheRequestThereWithItsRange) {
  Start();
  const std::string reply =
      Ask(R"({"op":"set","values":{"PIDPiezoD":5,"PIDPiezoSetPoint":40000,"PIDPiezoI":7}})");
  EXPECT_EQ(
      reply,
      R"({"ok":false,"error":"PIDPiezoSetPoint: 40000 is out of range -32768 to 32767","name":"PIDPiezoSetPoint","min":-32768,"max":32767,"applied":["PIDPiezoD"],"reached":true})");
  EXPECT_EQ(Traffic(), "W6=00 W7=00 W8=05 " + Latch());  // D only
  EXPECT_EQ(ui().PIDPiezoSetPointEdit->Text(), "0");
  EXPECT_EQ(settings().PIDPiezoI, 1);
  EXPECT_EQ(ui().PIDPiezoIEdit->Text(), "1");
  // A name or a type the panel does not know applies nothing at all.
  EXPECT_TRUE(Has(Ask(R"({"op":"set","values":{"PIDPiezoD":6,"PIDPiezoQ":1}})"),
                  R"("error":"unknown name \"PIDPiezoQ\"")"));
  EXPECT_EQ(Traffic(), "");
  EXPECT_TRUE(NoMessageBoxShown());
}

TEST_F(ControlTest, SwitchClicksTheBoxOnlyWhenItsStateChanges) {
  Start();
  EXPECT_TRUE(Has(Ask(R"({"op":"switch","values":{"Lock":true}})"), R"("Lock":true)"));
  EXPECT_EQ(Traffic(), "R29=1B W29=9B");  // the lock bit set, nothing latched
  EXPECT_TRUE(ui().LockCheckBox->isChecked());
  EXPECT_TRUE(Has(Ask(R"({"op":"switch","values":{"Lock":true}})"), R"("ok":true)"));
  EXPECT_EQ(Traffic(), "");
  // A box that says "Enable" drives a flag that means disabled.
  const std::string reply = Ask(R"({"op":"switch","values":{"ScanEnable":false}})");
  EXPECT_TRUE(Has(reply, R"("ScanEnable":false)")) << reply;
  EXPECT_EQ(settings().ScanDisabled, 1);
  EXPECT_FALSE(ui().ScanEnableCheckBox->isChecked());
}

TEST_F(ControlTest, StepTakesTheDigitOfThePlaceAndRefusesPlacesBeyondIt) {
  Start();
  EXPECT_EQ(Ask(R"({"op":"step","name":"PIDPiezoG","direction":"up","place":1})"),
            R"({"ok":true,"name":"PIDPiezoG","value":110,"reached":true})");
  EXPECT_EQ(Traffic(), "W9=00 W10=00 W11=6E " + Latch());
  EXPECT_EQ(ui().PIDPiezoGEdit->Text(), "110");
  // One above the leading digit is a place; two above is not.
  EXPECT_EQ(Ask(R"({"op":"step","name":"PIDPiezoG","direction":"up","place":3})"),
            R"({"ok":true,"name":"PIDPiezoG","value":1110,"reached":true})");
  EXPECT_EQ(
      Ask(R"({"op":"step","name":"PIDPiezoG","direction":"down","place":5})"),
      R"({"ok":false,"error":"PIDPiezoG is 1110: its digit step takes places 0 to 4, not 5","min_place":0,"max_place":4})");
  // Across zero, as the "-" button goes.
  EXPECT_EQ(Ask(R"({"op":"step","name":"ScanOffset","direction":"down","place":1})"),
            R"({"ok":true,"name":"ScanOffset","value":-10,"reached":true})");
  EXPECT_EQ(ui().ScanOffsetEdit->Text(), "-10");
  EXPECT_TRUE(NoMessageBoxShown());
}

TEST_F(ControlTest, GetGivesEverySettingAsHeldAndTheNamesAskedFor) {
  Start();
  settings().TestWaveformIndex = 1;
  const std::string all = Ask(R"({"op":"get"})");
  EXPECT_TRUE(Has(all, R"({"ok":true,"values":{"Lock":false,"BypassAll":false,)")) << all;
  EXPECT_TRUE(Has(all, R"("TestWaveformIndex":1,)")) << all;
  EXPECT_TRUE(Has(all, R"("ScanEnable":true,)")) << all;
  EXPECT_FALSE(Has(all, "Disabled")) << all;
  EXPECT_EQ(Ask(R"({"op":"get","names":["ScanOffset","PIDPiezoG"],"id":"a"})"),
            R"({"ok":true,"id":"a","values":{"ScanOffset":0,"PIDPiezoG":100}})");
  EXPECT_EQ(Traffic(), "");  // nothing is read from the board
}

TEST_F(ControlTest, SaveAndLoadWithTheFileMenusChecks) {
  Start();
  const std::string file = socketDir.path().toStdString() + "/laser.cfg";
  Ask(R"({"op":"set","values":{"InputGain":42}})");
  EXPECT_EQ(Ask(R"({"op":"save","path":")" + file + R"("})"),
            R"({"ok":true,"path":")" + file + R"("})");
  EXPECT_EQ(std::filesystem::file_size(file), 107u);
  Ask(R"({"op":"set","values":{"InputGain":7}})");
  ForgetTraffic();
  const std::string loaded = Ask(R"({"op":"load","path":")" + file + R"("})");
  EXPECT_TRUE(Has(loaded, R"("InputGain":42)")) << loaded;
  EXPECT_EQ(ui().InputGainEdit->Text(), "42");
  EXPECT_TRUE(Has(Traffic(), "W39=00 W40=2A"));  // the full push
  const std::string state = Ask(R"({"op":"state"})");
  EXPECT_TRUE(Has(state, R"("file":")" + file + "\"")) << state;
  // The scan the board runs on what it was sent: the defaults' 50 mHz over 32767, as a
  // step of 1 every 152 clock ticks makes it.
  EXPECT_TRUE(Has(state, R"("scan":{"hertz":0.0501949)")) << state;
  EXPECT_TRUE(Has(state, R"("rate":"The board scans at 0.0502 Hz","step":1,"divider":152})"))
      << state;

  // A file that is not a configuration is refused before anything reaches the board.
  const std::string shortFile = socketDir.path().toStdString() + "/short.cfg";
  std::ofstream(shortFile) << "abc";
  EXPECT_EQ(
      Ask(R"({"op":"load","path":")" + shortFile + R"("})"),
      R"({"ok":false,"error":"\")" + shortFile +
          R"(\" is not a configuration file: it holds 3 bytes, a configuration file holds 107. Nothing was loaded."})");
  EXPECT_TRUE(Has(Ask(R"({"op":"load","path":")" + socketDir.path().toStdString() + R"("})"),
                  "it is not a regular file"));
  EXPECT_TRUE(Has(Ask(R"({"op":"save","path":"/nonexistent-dir/x.cfg"})"), R"("ok":false)"));
  EXPECT_TRUE(Has(Ask(R"({"op":"load","path":"laser.cfg"})"), "needs an absolute path"));
  EXPECT_EQ(Traffic(), "");
  EXPECT_TRUE(NoMessageBoxShown());
}

TEST_F(ControlTest, AWatcherHearsEveryChangeWhoeverMadeIt) {
  Start();
  ControlClient watcher(path);
  EXPECT_EQ(watcher.Exchange(R"({"op":"watch"})"), R"({"ok":true,"watching":true})");
  // Each event says when and who: a script by its process and the words it gave.
  Ask(R"({"op":"set","values":{"PIDCurrentP":5},"from":"nightly scan"})");
  EXPECT_EQ(Timeless(watcher.ReadLine()), R"({"event":"commit","time":"T",)" +
                                              ScriptSource("nightly scan") +
                                              R"(,"name":"PIDCurrentP","value":5})");
  // The operator's own commit and click, through the handlers the events run.
  ui().PIDCurrentIEdit->SetText("8");
  ui().PIDCurrentIEdit->OnExit();
  EXPECT_EQ(
      Timeless(watcher.ReadLine()),
      R"({"event":"commit","time":"T","source":{"kind":"window"},"name":"PIDCurrentI","value":8})");
  ui().BypassAllCheckBox->click();
  EXPECT_EQ(
      Timeless(watcher.ReadLine()),
      R"({"event":"switch","time":"T","source":{"kind":"window"},"name":"BypassAll","value":true})");
  // A full push is one event with every value, not thirty.
  form->ResetButtonClick(form.get());
  const std::string reset = Timeless(watcher.ReadLine());
  EXPECT_TRUE(Has(
      reset,
      R"({"event":"reset","time":"T","source":{"kind":"window"},"action":"reset","values":{"Lock":false,"BypassAll":true,)"))
      << reset;
  EXPECT_EQ(watcher.ReadLine(500), "TIMEOUT");
  // A commit that leaves the value as it was changes nothing and is not told.
  form->PIDCurrentIEditExit(form.get());
  EXPECT_EQ(watcher.ReadLine(500), "TIMEOUT");
}

// While the File menu's dialog is open the operator is in the middle of something: a
// change is answered busy, a question is still answered.
TEST_F(ControlTest, BusyWhileAModalWindowIsOpen) {
  Start();
  std::string busy, get;
  QTimer::singleShot(0, form.get(), [&] {
    QTimer::singleShot(100, form.get(), [&] {
      busy = Ask(R"({"op":"set","values":{"PIDPiezoP":12}})");
      get = Ask(R"({"op":"get","names":["PIDPiezoP"]})");
      form->OpenDialog1->reject();
    });
    ui().LoadSettings1->trigger();
  });
  QTRY_VERIFY_WITH_TIMEOUT(!get.empty(), 20000);
  EXPECT_TRUE(Has(busy, R"({"ok":false,"error":"busy: a window is open)")) << busy;
  EXPECT_TRUE(Has(busy, R"("busy":true)")) << busy;
  EXPECT_EQ(get, R"({"ok":true,"values":{"PIDPiezoP":1}})");
  EXPECT_EQ(Traffic(), "");
  EXPECT_EQ(Ask(R"({"op":"set","values":{"PIDPiezoP":12}})").substr(0, 11), R"({"ok":true,)");
}

// The link's state by its wire name, with the indicator's words and tip; a device no
// access can use is told apart from a silent board.
TEST_F(ControlTest, StateGivesTheLinksWireNameTextAndReason) {
  const struct {
    const char* uri;
    std::string link;
  } cases[] = {
      {"sim:",
       R"("link":{"state":"simulated","text":"Bench: simulated","reason":"Board \"Bench\": sim:\nA simulated board: nothing reaches a laser."})"},
      {"sim:?fail=open", R"("link":{"state":"no answer","text":"Bench: no answer since )"},
      {"foo://x",
       R"("link":{"state":"not usable","text":"Bench: not usable","reason":"Board \"Bench\": foo://x\nThe uri cannot be used: unknown scheme \"foo\". Nothing is sent to this board.\nChoose a board or correct its uri with Edit > Select Device..."})"},
  };
  for (const auto& c : cases) {
    Start(c.uri);
    const std::string state = Ask(R"({"op":"state"})");
    EXPECT_TRUE(Has(state, c.link)) << state;
    client.reset();
    form.reset();
  }
  // A change for a device no access can use did not reach it, though nothing failed.
  Start("foo://x");
  const std::string set = Ask(R"({"op":"set","values":{"PIDPiezoP":12}})");
  EXPECT_TRUE(Has(set, R"("reached":false,"link":{"state":"not usable")")) << set;
}

}  // namespace
}  // namespace tarnwick::testing
