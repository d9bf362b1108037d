// The "DPComm" window, driven as an operator drives it: add, edit, remove, set the
// default, test a board, then OK or Cancel. The table file may change only by the
// operator's edits, and only on OK; a failed save keeps the window and the edits.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "boardpeer.h"
#include "device/DeviceAccess.h"
#include "peers.h"
#include "platform/dpc/devicetable.h"
#include "platform/dpc/dpcutil.h"
#include "platform/dpc/simboard.h"
#include "platform/dpc/window/selectionwindow.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using tarnwick::testing::closedPort;
using tarnwick::testing::DeadHost;
using tarnwick::testing::Sandbox;

// The marker equals no expected table, so an unreadable file fails a comparison instead of passing
// for an empty one.
QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// --- driving modal windows -------------------------------------------------------------

// One thing the operator does once the named modal window is up.
struct Step {
  // Compared with the dialog's objectName, not with its title.
  QString window;  // "dpcommWindow" or "deviceEditor"
  std::function<void(QDialog&)> act;
};

// Runs the steps in order, each once its window is the active modal one. A step runs
// from its own timer shot, so one that opens the editor may block in it while the next
// step drives the editor. A window still open after the steps is closed as a failure.
class Driver {
 public:
  // Must be built before the call that opens the window, because that call blocks; from then on
  // the timers fire inside the window's own event loop.
  explicit Driver(std::vector<Step> steps) : steps_(std::move(steps)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] { tick(); });
    poll_.start(5);
    QObject::connect(&guard_, &QTimer::timeout, [] {
      // Closing the top modal window uncovers the one below it, so the loop goes from an open
      // editor down to the main window and every blocked call can return.
      ADD_FAILURE() << "a window was left open";
      while (auto* w = QApplication::activeModalWidget()) w->close();
    });
    guard_.setSingleShot(true);
    guard_.start(20000);
  }
  // The count alone is not enough: next_ moves on when a step is queued. With three steps it is
  // already 3 while the last one still waits for its shot, and only starting_ tells the
  // difference.
  bool allRan() const { return next_ == steps_.size() && !starting_; }

 private:
  // Takes at most one step per poll, and only if the active modal window has the name that step
  // asks for. A main window step therefore waits as long as an editor lies on top.
  void tick() {
    if (starting_ || next_ >= steps_.size()) return;
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!modal || modal->objectName() != steps_[next_].window) return;
    // Keeps the following polls from queuing another step before this one has begun.
    starting_ = true;
    const std::size_t index = next_++;
    // The step gets a timer shot of its own because Qt does not fire poll_ again while its timeout
    // is still being handled, and a step that opens the editor blocks until the editor closes. The
    // QPointer turns null if the dialog is destroyed before the shot, and the step is then
    // skipped.
    QTimer::singleShot(0, [this, index, target = QPointer<QDialog>(modal)] {
      // Cleared before the step runs, not after: a step blocked in the editor needs the polls
      // inside it to start the next step.
      starting_ = false;
      if (target) steps_[index].act(*target);
    });
  }

  // Not changed after construction, so the function of a blocked step stays valid while nested
  // steps run.
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  bool starting_ = false;
  QTimer poll_;
  QTimer guard_;
};

// Finds a widget by type and object name at any depth below w. A renamed widget shows up as a
// failure with its name, so the names used here must match those the window sets.
template <class T>
T* child(QWidget& w, const char* name) {
  auto* c = w.findChild<T*>(name);
  if (!c) ADD_FAILURE() << "no widget named " << name;
  return c;
}

// Sends mouse events instead of calling click(), so the button reacts as to an operator and a
// disabled one does nothing. If the button opens the editor, this returns only after the editor
// has closed.
void click(QWidget& w, const char* name) {
  QTest::mouseClick(child<QPushButton>(w, name), Qt::LeftButton);
}

// Goes key by key, so whatever the editor does on a text change, such as updating its help, runs
// as it would for an operator.
void type(QWidget& w, const char* name, const QString& text) {
  auto* edit = child<QLineEdit>(w, name);
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);  // typing replaces the text
  QTest::keyClicks(edit, text);
}

QString label(QWidget& w, const char* name) { return child<QLabel>(w, name)->text(); }

QListWidget* list(QWidget& w) { return child<QListWidget>(w, "deviceList"); }

// Reads the bare name from Qt::UserRole, since the visible text also carries the uri and marks
// such as "(default)".
QStringList rowNames(QWidget& w) {
  QStringList names;
  for (int row = 0; row < list(w)->count(); ++row)
    names << list(w)->item(row)->data(Qt::UserRole).toString();
  return names;
}

// Clicks the device's row.
void pick(QWidget& w, const QString& name) {
  // Goes through a real click, so it also covers selection by mouse. The rectangle of an item is
  // in viewport coordinates, so the click must go to the viewport and not to the list itself.
  QListWidget* l = list(w);
  for (int row = 0; row < l->count(); ++row) {
    if (l->item(row)->data(Qt::UserRole).toString() != name) continue;
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(l->item(row)).center());
    // A failed assertion leaves only this function; the step that called it goes on.
    ASSERT_EQ(l->currentRow(), row) << "the click did not select " << name.toStdString();
    return;
  }
  ADD_FAILURE() << "no row for " << name.toStdString();
}

// A missing row gives an empty text, which would pass a check that something is absent. Pair such
// a check with one that the row exists.
QString rowText(QWidget& w, const QString& name) {
  for (int row = 0; row < list(w)->count(); ++row)
    if (list(w)->item(row)->data(Qt::UserRole).toString() == name)
      return list(w)->item(row)->text();
  return {};
}

// Add (or Edit), fill the editor in and press its OK: it must take the entry.
std::vector<Step> enter(const char* button, const QString& name, const QString& uri) {
  // Two steps, because the click in the first one blocks until the second has closed the editor.
  // The lambdas capture by value since they run long after this function has returned; button is
  // kept as a pointer, so pass a literal.
  return {{"dpcommWindow", [=](QDialog& w) { click(w, button); }},
          {"deviceEditor", [=](QDialog& e) {
             type(e, "nameEdit", name);
             type(e, "uriEdit", uri);
             click(e, "editorOkButton");
             // An accepted entry hides the editor before the click returns. If it is still
             // visible, the problem label says why it was refused.
             EXPECT_FALSE(e.isVisible()) << label(e, "problemLabel").toStdString();
           }}};
}

// Takes its left side by value and appends to it, so a script can be built from enter() and single
// steps in reading order.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Three sections of which two are usable: the last name has 17 letters, one over the limit. The
// comments and the note are there to show that a save carries over text the window does not use.
constexpr const char* kOperatorsTable =
    "; lab devices, kept by hand\n"
    "default=Bench\n"
    "\n"
    "[Bench]\n"
    "uri=sim:\n"
    "\n"
    "; the laser table's board\n"
    "[LabBoard]\n"
    "uri=tcp://127.0.0.1:1234\n"
    "\n"
    "[ABCDEFGHIJKLMNOPQ]\n"
    "uri=sim:\n"
    "note=too long, but mine\n";

class SelectionWindowTest : public ::testing::Test {
 protected:
  // Runs before every test, so no simulated board or its journal carries over, and the hook that
  // TearDown removed is in place again.
  void SetUp() override {
    tarnwick::dpc::sim::resetBoards();
    tarnwick::dpc::installSelectionWindow();  // as the program does at start-up
  }
  void TearDown() override { tarnwick::dpc::setSelectionWindowHook(nullptr); }

  // Opens the window through the library and drives it; the window must be closed by
  // the last step.
  DpcBool runWindow(std::vector<Step> steps, DpcErc& erc) {
    // The driver comes first because the next call does not return until the window closes.
    Driver driver(std::move(steps));
    const DpcBool result = DvmgStartConfigureDevices(nullptr, &erc);
    // Expectations sit inside the steps, so a step that never ran would otherwise pass silently.
    EXPECT_TRUE(driver.allRan()) << "the window closed before every step ran";
    return result;
  }

  // GoogleTest builds a new fixture for each test, so each one starts with a sandbox of its own; a
  // test that calls neither writeTable nor useSim starts without a table.
  Sandbox sandbox;
};

// --- the operator's whole session ------------------------------------------------------

TEST_F(SelectionWindowTest, SettingUpBoardsInTheWindowSavesThemAndTheNewDefaultIsTalkedTo) {
  // The longest script: it adds three devices, tries refused entries, sets the default, tests
  // boards and removes one, then checks the returned name, the saved bytes and the traffic.
  sandbox.writeTable(kOperatorsTable);
  tarnwick::device::DeviceNameBuffer name{};
  ASSERT_EQ(tarnwick::device::OpenDefaultDevice(name), 1);
  ASSERT_STREQ(name, "Bench");
  // Nothing listens on this port, so testing the Net device is refused at once instead of waiting
  // for a deadline.
  const int port = closedPort();
  const QString netUri = QString("tcp://127.0.0.1:%1").arg(port);

  std::vector<Step> steps{{"dpcommWindow", [](QDialog& w) {
                             EXPECT_EQ(w.windowTitle(), "DPComm");
                             EXPECT_EQ(w.parentWidget(), nullptr) << "owned by no window";
                             EXPECT_EQ(rowNames(w), (QStringList{"Bench", "LabBoard"}));
                             EXPECT_TRUE(rowText(w, "Bench").contains("sim:"));
                             EXPECT_TRUE(rowText(w, "Bench").contains("(default)"));
                             EXPECT_TRUE(rowText(w, "LabBoard").contains("tcp://127.0.0.1:1234"));
                             EXPECT_FALSE(rowText(w, "LabBoard").contains("(default)"));
                             // The ignored entry is the section with the 17-letter name; it gets
                             // no row but is counted in the status.
                             EXPECT_TRUE(label(w, "statusLabel").contains("1 ignored"));
                           }}};
  steps = steps + enter("addButton", "Bench2", "sim:?reg30=0x5A");
  // A tcp device through the scheme combo: picking tcp:// puts its template in.
  steps.push_back({"dpcommWindow", [](QDialog& w) { click(w, "addButton"); }});
  steps.push_back({"deviceEditor", [netUri](QDialog& e) {
                     EXPECT_EQ(e.windowTitle(), "Add Device");
                     auto* scheme = child<QComboBox>(e, "schemeCombo");
                     EXPECT_EQ(scheme->currentText(), "sim:");
                     QTest::keyClick(scheme, Qt::Key_Down);
                     EXPECT_EQ(scheme->currentText(), "tcp://");
                     EXPECT_EQ(child<QLineEdit>(e, "uriEdit")->text(), "tcp://127.0.0.1:1234");
                     EXPECT_TRUE(label(e, "uriHelpLabel").contains("tcp://HOST[:PORT]"));
                     for (const char* offered : {"udp://", "serial:"}) {
                       EXPECT_GE(scheme->findText(offered), 0) << offered;
                     }
                     type(e, "nameEdit", "Net");
                     type(e, "uriEdit", netUri);
                     click(e, "editorOkButton");
                     EXPECT_FALSE(e.isVisible()) << label(e, "problemLabel").toStdString();
                   }});
  // Refusals keep the editor open with the reason; Cancel then leaves the table alone.
  steps.push_back({"dpcommWindow", [](QDialog& w) { click(w, "addButton"); }});
  // One editor serves all the cases, and each case retypes both fields, so nothing typed for an
  // earlier case is left over.
  steps.push_back({"deviceEditor", [](QDialog& e) {
                     struct Case {
                       QString name, uri, reason;
                     };
                     // Each row has one thing wrong. The first name has 17 letters, "general"
                     // shows that the reserved name is matched without regard to case, and 300
                     // does not fit an 8-bit register. The uri cases use "Spare", a name the
                     // editor would take, so the refusal must come from the uri.
                     const Case cases[] = {
                         {"ABCDEFGHIJKLMNOPR", "sim:", "longer than 16 characters"},
                         {"Bench", "sim:", "There is already a device named \"Bench\""},
                         {"general", "sim:", "\"General\" is reserved"},
                         {"Lab=1", "sim:", "contains \"=\""},
                         {"Spare", "sim:?reg30=300", "bad value for reg30"},
                         {"Spare", "tcp://127.0.0.1:0", "bad port"},
                         {"Spare", "udp://127.0.0.1:0", "bad port"},
                         {"Spare", "serial:ttyUSB0", "absolute path"},
                         {"Spare", "serial:/dev/ttyUSB0?baud=12345", "bad baud"},
                         {"Spare", "usb:1", "unknown scheme"},
                     };
                     for (const Case& c : cases) {
                       type(e, "nameEdit", c.name);
                       type(e, "uriEdit", c.uri);
                       click(e, "editorOkButton");
                       EXPECT_TRUE(e.isVisible()) << c.name.toStdString();
                       EXPECT_TRUE(label(e, "problemLabel").contains(c.reason))
                           << c.name.toStdString() << ": "
                           << label(e, "problemLabel").toStdString();
                     }
                     click(e, "editorCancelButton");
                   }});
  // The uri is well formed, so the editor takes it; its fault appears only when the board is
  // opened by Test below.
  steps = steps + enter("addButton", "Broken", "sim:?fail=open");
  steps.push_back(
      {"dpcommWindow", [netUri](QDialog& w) {
         // Rows are sorted by name and not by age: Net was added before Broken but comes last.
         // "Spare" is missing because its editor was cancelled.
         EXPECT_EQ(rowNames(w), (QStringList{"Bench", "Bench2", "Broken", "LabBoard", "Net"}));
         pick(w, "Bench2");
         click(w, "setDefaultButton");
         EXPECT_TRUE(rowText(w, "Bench2").contains("(default)"));
         EXPECT_FALSE(rowText(w, "Bench").contains("(default)"));

         // Bench2 is not in the file yet, so Test has to use the entry as it stands in the window.
         // The 0x5A comes from the reg30 in its uri.
         click(w, "testButton");
         EXPECT_TRUE(label(w, "testLabel").contains("register 30 reads 0x5A"))
             << label(w, "testLabel").toStdString();
         pick(w, "Broken");
         click(w, "testButton");
         EXPECT_TRUE(label(w, "testLabel").contains("Broken: cannot open"))
             << label(w, "testLabel").toStdString();
         pick(w, "Net");
         // Timed because Test runs inside the click and holds up the window until it ends.
         const auto start = std::chrono::steady_clock::now();
         click(w, "testButton");
         // Bounded by the backend's deadlines (1 s connect, 1 s reply).
         EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
         EXPECT_TRUE(label(w, "testLabel").contains("Net: cannot open"))
             << label(w, "testLabel").toStdString();

         pick(w, "LabBoard");
         click(w, "removeButton");
         EXPECT_EQ(rowNames(w), (QStringList{"Bench", "Bench2", "Broken", "Net"}));
         click(w, "okButton");
       }});

  // ChooseDevice opens the window itself, so this test builds its own driver instead of using
  // runWindow.
  Driver driver(std::move(steps));
  tarnwick::device::ChooseDevice(name);
  EXPECT_TRUE(driver.allRan());
  EXPECT_STREQ(name, "Bench2");

  // Removing LabBoard takes out its header and uri line but leaves the comment above and the blank
  // line below. New sections go to the end in the order they were added, so Net precedes Broken
  // here although the list sorts them the other way.
  const std::string expected = std::string(
                                   "; lab devices, kept by hand\n"
                                   "default=Bench2\n"
                                   "\n"
                                   "[Bench]\n"
                                   "uri=sim:\n"
                                   "\n"
                                   "; the laser table's board\n"
                                   "\n"
                                   "[ABCDEFGHIJKLMNOPQ]\n"
                                   "uri=sim:\n"
                                   "note=too long, but mine\n"
                                   "\n"
                                   "[Bench2]\n"
                                   "uri=sim:?reg30=0x5A\n"
                                   "\n"
                                   "[Net]\n"
                                   "uri=") +
                               netUri.toStdString() +
                               "\n"
                               "\n"
                               "[Broken]\n"
                               "uri=sim:?fail=open\n";
  EXPECT_EQ(readBytes(sandbox.tableFile()).toStdString(), expected);

  // Test read register 30 of the new board; the next access is the panel's own.
  tarnwick::device::WriteRegister(name, 29, 0x80);
  // Finding Bench2 at all shows that Test and the later write went to the same simulated board,
  // the one registered under the device's name.
  const auto* board = tarnwick::dpc::sim::findBoard("Bench2");
  ASSERT_NE(board, nullptr);
  const auto journal = board->journal();
  // An assertion, since the lines below index both entries. Two entries also mean that choosing
  // and saving caused no further access.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].kind, tarnwick::dpc::sim::Access::Read);
  EXPECT_EQ(journal[0].address, 30);
  EXPECT_EQ(journal[0].value, 0x5A);
  EXPECT_EQ(journal[1].kind, tarnwick::dpc::sim::Access::Write);
  EXPECT_EQ(journal[1].address, 29);
  EXPECT_EQ(journal[1].value, 0x80);
  EXPECT_EQ(tarnwick::dpc::sim::findBoard("Bench"), nullptr) << "the old default got nothing";
}

// Test reads a verify=all device's settings registers back too, as tarnwick-devices
// --test does, and says so below the read of register 30; another device's only that.
TEST_F(SelectionWindowTest, TestReadsAVerifyAllDeviceBackToo) {
  // A real peer process, with register 3 preset to 0x21, answers over tcp. Both devices point to
  // it and differ only in verify=all, so a difference in the test text comes from that option
  // alone.
  tarnwick::testing::BoardProcess board(sandbox.work().toStdString(),
                                        {"--quiet", "--reg", "3=0x21"});
  ASSERT_GT(board.port(), 0);
  const std::string uri = "tcp://127.0.0.1:" + std::to_string(board.port());
  sandbox.writeTable("default=Data\n\n[Data]\nuri=" + uri + "?verify=all\n\n[Plain]\nuri=" + uri +
                     "\n");
  ASSERT_TRUE(DpcInit(nullptr));
  DpcErc erc = -1;
  std::vector<Step> steps{{"dpcommWindow", [](QDialog& w) {
                             pick(w, "Data");
                             click(w, "testButton");
                             // Compares the whole label, so an extra or missing line fails.
                             EXPECT_EQ(label(w, "testLabel"),
                                       "Data: register 30 reads 0x00 (0)\n"
                                       "Data: registers 0 to 48 but 28 read back (verify=all)");
                             // Picked second, so this also shows that the new result replaces the
                             // two lines of the previous one.
                             pick(w, "Plain");
                             click(w, "testButton");
                             EXPECT_EQ(label(w, "testLabel"), "Plain: register 30 reads 0x00 (0)");
                             click(w, "okButton");
                           }}};
  EXPECT_TRUE(runWindow(std::move(steps), erc));
}

TEST_F(SelectionWindowTest, EditRenamesTheDefaultAndChangesItsUri) {
  sandbox.writeTable(kOperatorsTable);
  ASSERT_TRUE(DpcInit(nullptr));
  DpcErc erc = -1;
  // Edit works on the selected row, so the pick must come before the steps from enter().
  std::vector<Step> steps{{"dpcommWindow", [](QDialog& w) { pick(w, "Bench"); }}};
  steps = steps + enter("editButton", "Bench1", "sim:?reg29=0x45");
  steps.push_back({"dpcommWindow", [](QDialog& w) {
                     EXPECT_EQ(rowNames(w), (QStringList{"Bench1", "LabBoard"}));
                     // The default mark follows the device through the rename, although the file
                     // stores the default by name.
                     EXPECT_TRUE(rowText(w, "Bench1").contains("(default)"));
                     click(w, "okButton");
                   }});
  EXPECT_TRUE(runWindow(std::move(steps), erc));
  EXPECT_EQ(erc, ercNoError);
  // The section is rewritten where it stood, not removed and added again at the end. The default
  // line has to change with it, or it would name a section that no longer exists.
  EXPECT_EQ(readBytes(sandbox.tableFile()),
            QByteArray(kOperatorsTable)
                .replace("default=Bench\n", "default=Bench1\n")
                .replace("[Bench]\nuri=sim:\n", "[Bench1]\nuri=sim:?reg29=0x45\n"));
  EXPECT_EQ(DvmgGetDefaultDev(nullptr), 0) << "the library read the saved table";
  char name[kDpcNameCapacity] = {};
  ASSERT_TRUE(DvmgGetDevName(0, name, nullptr));
  EXPECT_STREQ(name, "Bench1");
}

TEST_F(SelectionWindowTest, ADoubleClickSetsTheDefaultAndEnterChoosesAndSaves) {
  struct Case {
    const char* how;
    // The point is in viewport coordinates, the centre of the row to choose.
    std::function<void(QListWidget*, QPoint)> choose;
  };
  const Case cases[] = {
      {"double click then OK",
       [](QListWidget* l, QPoint at) {
         // QTest's double click needs the row to be current first.
         QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, at);
         QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, at);
         EXPECT_TRUE(l->window()->isVisible()) << "a double click does not close";
         // Row 1 is LabBoard, so the mark has moved away from Bench, the default in the file.
         EXPECT_TRUE(l->item(1)->text().contains("(default)"));
         click(*l->window(), "okButton");
       }},
      {"Enter",
       [](QListWidget* l, QPoint at) {
         // The click only selects the row. The Return key alone must then make it the default,
         // save and close, with no press of OK.
         QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, at);
         l->setFocus();
         QTest::keyClick(l, Qt::Key_Return);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Written again for each case, because the case before has already saved LabBoard as the
    // default.
    sandbox.writeTable(kOperatorsTable);
    ASSERT_TRUE(DpcInit(nullptr));
    DpcErc erc = -1;
    EXPECT_TRUE(runWindow({{"dpcommWindow",
                            [&c](QDialog& w) {
                              QListWidget* l = list(w);
                              c.choose(l, l->visualItemRect(l->item(1)).center());
                              // Checked inside the step, so the window must have closed by the
                              // time choose returns.
                              EXPECT_FALSE(w.isVisible());
                            }}},
                          erc));
    EXPECT_EQ(erc, ercNoError);
    EXPECT_EQ(readBytes(sandbox.tableFile()),
              QByteArray(kOperatorsTable).replace("default=Bench\n", "default=LabBoard\n"));
    EXPECT_EQ(DvmgGetDefaultDev(nullptr), 1);
  }
}

// --- leaving without saving ----------------------------------------------------------

TEST_F(SelectionWindowTest, CancelEscAndTheCloseBoxLeaveTheFileByteForByte) {
  struct Case {
    const char* how;
    std::function<void(QDialog&)> leave;
  };
  // Three ways out that must mean the same: nothing is saved and the caller's name stays.
  const Case cases[] = {
      {"Cancel", [](QDialog& w) { click(w, "cancelButton"); }},
      {"Esc", [](QDialog& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
      {"close box", [](QDialog& w) { w.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    sandbox.writeTable(kOperatorsTable);
    ASSERT_TRUE(DpcInit(nullptr));
    // The time is compared as well as the bytes, since a rewrite with the same content would pass
    // the byte comparison.
    const auto before = QFileInfo(sandbox.tableFile()).lastModified();
    tarnwick::device::DeviceNameBuffer name = "Bench";
    std::vector<Step> steps = enter("addButton", "Spare", "sim:");
    // An added device, a new default and a removed default are all pending when the window is
    // left, so there is something to discard. The name checked below would change if any of it
    // came through.
    steps.push_back({"dpcommWindow", [&c](QDialog& w) {
                       pick(w, "LabBoard");
                       click(w, "setDefaultButton");
                       pick(w, "Bench");
                       click(w, "removeButton");
                       c.leave(w);
                     }});
    Driver driver(std::move(steps));
    tarnwick::device::ChooseDevice(name);
    EXPECT_TRUE(driver.allRan());
    EXPECT_EQ(readBytes(sandbox.tableFile()), QByteArray(kOperatorsTable));
    EXPECT_EQ(QFileInfo(sandbox.tableFile()).lastModified(), before);
    EXPECT_STREQ(name, "Bench");
  }
}

// With a file present, OK without edits must not write at all, which the modification time shows.
// Without a file, OK creates one, as a later test checks.
TEST_F(SelectionWindowTest, OkWithoutEditsLeavesAnExistingFileUntouched) {
  sandbox.writeTable(kOperatorsTable);
  ASSERT_TRUE(DpcInit(nullptr));
  const auto before = QFileInfo(sandbox.tableFile()).lastModified();
  DpcErc erc = -1;
  EXPECT_TRUE(runWindow({{"dpcommWindow", [](QDialog& w) { click(w, "okButton"); }}}, erc));
  EXPECT_EQ(erc, ercNoError);
  EXPECT_EQ(readBytes(sandbox.tableFile()), QByteArray(kOperatorsTable));
  EXPECT_EQ(QFileInfo(sandbox.tableFile()).lastModified(), before);
}

TEST_F(SelectionWindowTest, RemovingTheDefaultLeavesTheDeviceNameAsItWas) {
  sandbox.writeTable(kOperatorsTable);
  tarnwick::device::DeviceNameBuffer name{};
  ASSERT_EQ(tarnwick::device::OpenDefaultDevice(name), 1);
  Driver driver({{"dpcommWindow", [](QDialog& w) {
                    pick(w, "Bench");
                    click(w, "removeButton");
                    click(w, "okButton");
                  }}});
  tarnwick::device::ChooseDevice(name);
  EXPECT_TRUE(driver.allRan());
  // -1 means that no device is the default. The default line went together with the section it
  // named, and no other device was promoted.
  EXPECT_EQ(DvmgGetDefaultDev(nullptr), -1);
  // ChooseDevice has no default to hand over, so the buffer keeps the name it held when the window
  // opened.
  EXPECT_STREQ(name, "Bench");
  EXPECT_FALSE(readBytes(sandbox.tableFile()).contains("default="));
}

// --- a table that cannot be saved or read ------------------------------------------------

// Files may grow no further than limit bytes while it lives (EFBIG instead of SIGXFSZ).
class FileSizeLimit {
 public:
  // The limit covers the whole process, so any file written while it lives is affected, a test
  // report included. Keep its scope to the save that has to fail.
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Ignored before the limit is lowered, because the default action of SIGXFSZ ends the process.
    // The destructor goes the other way round and lifts the limit before it restores the handler.
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    // Only the soft limit is lowered. The hard limit stays, so an unprivileged process may raise
    // the soft one again in the destructor.
    lower.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  // A copy would restore the limit and the handler a second time, possibly while the other object
  // still needs them.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

TEST_F(SelectionWindowTest, AFailedSaveShowsTheReasonAndKeepsTheWindowWithTheEdits) {
  struct Case {
    const char* what;
    // Called just before OK is pressed, and mendTable just after, so only that one save meets the
    // fault.
    std::function<void()> breakTable;
    std::function<void()> mendTable;
    const char* reason;
  };
  const QString file = sandbox.tableFile();
  // Declared outside the cases because one lambda creates the limit and another ends it.
  std::unique_ptr<FileSizeLimit> limit;
  // The first line of the table alone is longer than 16 bytes, so a save of it must hit the limit.
  // The second case puts a directory in the file's place instead.
  const Case cases[] = {
      {"a write that fails", [&] { limit = std::make_unique<FileSizeLimit>(16); },
       [&] { limit.reset(); }, "Cannot create file"},
      {"a table that became unreadable",
       [&] {
         QFile::remove(file);
         QDir().mkpath(file);
       },
       [&] {
         // The directory has to go first, or the table could not be written at the same path.
         QDir().rmdir(file);
         sandbox.writeTable(kOperatorsTable);
       },
       "cannot be read (a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox.writeTable(kOperatorsTable);
    ASSERT_TRUE(DpcInit(nullptr));
    DpcErc erc = -1;
    std::vector<Step> steps = enter("addButton", "Spare", "sim:");
    steps.push_back({"dpcommWindow", [&](QDialog& w) {
                       pick(w, "Spare");
                       click(w, "setDefaultButton");
                       c.breakTable();
                       click(w, "okButton");
                       // Mended before the checks, since they read the file and the second OK must
                       // succeed. In the first case nothing rewrites the table here, so the byte
                       // comparison below shows that the failed save left it whole.
                       c.mendTable();
                       EXPECT_TRUE(w.isVisible()) << "the window stays open";
                       EXPECT_TRUE(label(w, "statusLabel").contains("Not saved"));
                       EXPECT_TRUE(label(w, "statusLabel").contains(c.reason))
                           << label(w, "statusLabel").toStdString();
                       EXPECT_EQ(rowNames(w), (QStringList{"Bench", "LabBoard", "Spare"}));
                       EXPECT_TRUE(rowText(w, "Spare").contains("(default)"));
                       EXPECT_EQ(readBytes(file), QByteArray(kOperatorsTable));
                       click(w, "okButton");  // nothing was lost: the retry saves it all
                     }});
    EXPECT_TRUE(runWindow(std::move(steps), erc));
    EXPECT_EQ(erc, ercNoError);
    EXPECT_EQ(readBytes(file), QByteArray(kOperatorsTable)
                                   .replace("default=Bench\n", "default=Spare\n")
                                   .append("\n[Spare]\nuri=sim:\n"));
    // Positions follow the sorted names: Bench is 0, LabBoard 1 and Spare 2.
    EXPECT_EQ(DvmgGetDefaultDev(nullptr), 2);
  }
}

TEST_F(SelectionWindowTest, AFailedSaveThenCancelReportsItAndKeepsTheFile) {
  sandbox.writeTable(kOperatorsTable);
  ASSERT_TRUE(DpcInit(nullptr));
  DpcErc erc = -1;
  std::vector<Step> steps{{"dpcommWindow", [](QDialog& w) {
                             pick(w, "LabBoard");
                             click(w, "setDefaultButton");
                             {
                               // The inner block ends the limit before Cancel, so only the save
                               // fails and the checks after the window run without it.
                               FileSizeLimit limit(16);
                               click(w, "okButton");
                             }
                             click(w, "cancelButton");
                           }}};
  // A plain Cancel returns true. After a failed save it returns false with ercTableNotSaved, so
  // the caller learns that the operator's choice was not kept.
  EXPECT_FALSE(runWindow(std::move(steps), erc));
  EXPECT_EQ(erc, ercTableNotSaved);
  EXPECT_EQ(readBytes(sandbox.tableFile()), QByteArray(kOperatorsTable));
  // The library keeps Bench as its default: a choice that was not saved does not take effect in
  // memory either.
  EXPECT_EQ(DvmgGetDefaultDev(nullptr), 0);
}

TEST_F(SelectionWindowTest, AnUnreadableTableIsReportedAndNotOverwritten) {
  sandbox.useSim("Bench");
  ASSERT_TRUE(DpcInit(nullptr));
  // The table is read once while good and then replaced by a directory, which no user can read as
  // a file. The window must not list the devices remembered from the first read.
  QFile::remove(sandbox.tableFile());
  ASSERT_TRUE(QDir().mkpath(sandbox.tableFile()));
  DpcErc erc = -1;
  EXPECT_FALSE(runWindow({{"dpcommWindow",
                           [](QDialog& w) {
                             EXPECT_TRUE(label(w, "statusLabel").contains("cannot be read"))
                                 << label(w, "statusLabel").toStdString();
                             EXPECT_EQ(list(w)->count(), 0);
                             // Add and Test are disabled as well as OK, so no edits can be
                             // collected that could not be saved.
                             for (const char* b : {"okButton", "addButton", "testButton"})
                               EXPECT_FALSE(child<QPushButton>(w, b)->isEnabled()) << b;
                             click(w, "okButton");  // disabled: does nothing
                             EXPECT_TRUE(w.isVisible());
                             click(w, "cancelButton");
                           }}},
                         erc));
  EXPECT_EQ(erc, ercTableUnreadable);
  EXPECT_TRUE(QFileInfo(sandbox.tableFile()).isDir());
  EXPECT_EQ(DvmgGetDefaultDev(nullptr), 0) << "the table read before stays in force";
}

TEST_F(SelectionWindowTest, WithoutAFileOkSavesTheSimulatorAndTheEdits) {
  ASSERT_TRUE(DpcInit(nullptr));
  DpcErc erc = -1;
  std::vector<Step> steps{{"dpcommWindow", [](QDialog& w) {
                             EXPECT_EQ(rowNames(w), QStringList{"Simulator"});
                             EXPECT_TRUE(label(w, "statusLabel").contains("no device table yet"));
                           }}};
  // An IPv6 host is written in brackets, which keeps its colons apart from the one before the
  // port.
  steps = steps + enter("addButton", "Lab", "tcp://[::1]:4000");
  steps.push_back({"dpcommWindow", [](QDialog& w) { click(w, "okButton"); }});
  EXPECT_TRUE(runWindow(std::move(steps), erc));
  EXPECT_EQ(erc, ercNoError);
  EXPECT_EQ(
      readBytes(sandbox.tableFile()),
      QByteArray("default=Simulator\n\n[Simulator]\nuri=sim:\n\n[Lab]\nuri=tcp://[::1]:4000\n"));
  // Simulator stays the default at position 1: Lab sorts before it, although its section was
  // appended after it in the file.
  EXPECT_EQ(DvmgGetDefaultDev(nullptr), 1);
}

// A scheme the library gains is offered, explained and accepted by the editor with no
// change to the window.
TEST_F(SelectionWindowTest, ASchemeAddedToTheRegistryIsListedExplainedAndAccepted) {
  using tarnwick::dpc::BackendResult;
  // The test does not take the scheme out again, so tests that run later in the same process may
  // find it too and should not count the schemes.
  tarnwick::dpc::registerScheme(
      {"testlink", "testlink:", "testlink:port7", "testlink:PORT  a link only tests know",
       [](std::string_view uri) {
         // The check returns an empty string to accept a uri and the reason to refuse it. For
         // "testlink:port2" the part after the colon is "port2" and passes; for "testlink:serial"
         // it is "serial" and gives "no port".
         return uri.substr(uri.find(':') + 1).starts_with("port") ? std::string()
                                                                  : std::string("no port");
       },
       [](std::string_view, std::string_view) { return BackendResult{}; }});
  sandbox.useSim("Bench");
  std::vector<Step> steps{{"dpcommWindow", [](QDialog& w) { click(w, "addButton"); }},
                          {"deviceEditor",
                           [](QDialog& e) {
                             auto* scheme = child<QComboBox>(e, "schemeCombo");
                             // A new scheme is listed last, which the End key below relies on to
                             // reach it.
                             ASSERT_EQ(scheme->findText("testlink:"), scheme->count() - 1);
                             type(e, "uriEdit", "nolink:x");
                             EXPECT_TRUE(label(e, "uriHelpLabel").contains("testlink:"))
                                 << "the unknown-scheme help lists every scheme";
                             // Choosing the scheme replaces the uri typed before with the scheme's
                             // template, and the help narrows to its single line.
                             scheme->setFocus();
                             QTest::keyClick(scheme, Qt::Key_End);
                             EXPECT_EQ(child<QLineEdit>(e, "uriEdit")->text(), "testlink:port7");
                             EXPECT_EQ(label(e, "uriHelpLabel"),
                                       "testlink:PORT  a link only tests know");
                             type(e, "nameEdit", "Rig");
                             type(e, "uriEdit", "testlink:serial");
                             click(e, "editorOkButton");
                             EXPECT_TRUE(e.isVisible()) << "its check refuses the uri";
                             EXPECT_TRUE(label(e, "problemLabel").contains("no port"));
                             type(e, "uriEdit", "testlink:port2");
                             click(e, "editorOkButton");
                             EXPECT_FALSE(e.isVisible()) << label(e, "problemLabel").toStdString();
                           }},
                          {"dpcommWindow", [](QDialog& w) {
                             EXPECT_TRUE(rowText(w, "Rig").contains("testlink:port2"));
                             // The row is checked against the registry too, so a scheme the
                             // library knows must not be marked as unusable.
                             EXPECT_FALSE(rowText(w, "Rig").contains("unusable"));
                             click(w, "okButton");
                           }}};
  DpcErc erc = -1;
  EXPECT_TRUE(runWindow(std::move(steps), erc));
  EXPECT_TRUE(readBytes(sandbox.tableFile()).contains("[Rig]\nuri=testlink:port2\n"));
}

TEST_F(SelectionWindowTest, OffTheGuiThreadOrWithoutTheProgramsHookNoWindowIsShown) {
  sandbox.useSim("Bench");
  // The values start opposite to the expected ones, so the checks prove that the call set both.
  DpcBool result = 1;
  DpcErc erc = 0;
  std::thread([&] { result = DvmgStartConfigureDevices(nullptr, &erc); }).join();
  EXPECT_FALSE(result);
  EXPECT_EQ(erc, ercNoWindow);

  // Removes the hook that SetUp installed. This call is made on the GUI thread, so the missing
  // hook is the only reason left for the refusal.
  tarnwick::dpc::setSelectionWindowHook(nullptr);
  // Reset so that the second ercNoWindow cannot be the one left by the first call.
  erc = 0;
  EXPECT_FALSE(DvmgStartConfigureDevices(nullptr, &erc));
  EXPECT_EQ(erc, ercNoWindow);
  EXPECT_EQ(readBytes(sandbox.tableFile()), QByteArray("default=Bench\n\n[Bench]\nuri=sim:\n"));
}

}  // namespace
