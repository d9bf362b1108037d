// Choosing the default device: the "DPComm" window and the save behind it, which may
// change the default key of the operator's file and nothing else.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <thread>

#include "platform/dpc/devicetable.h"
#include "platform/dpc/dpcutil.h"
#include "platform/dpc/simboard.h"
#include "support/support.h"

namespace {

using tarnwick::testing::Sandbox;

// A file that cannot be opened, or a directory in its place, yields a marker that equals no
// expected table, so a comparison fails instead of taking it for an empty file.
QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// --- the window ----------------------------------------------------------------------

constexpr const char* kOperatorsTable =
    "; lab devices, kept by hand\n"
    "default=Bench\n"
    "\n"
    "[Bench]\n"
    "uri=sim:\n"
    "\n"
    "[LabBoard]\n"
    "uri=tcp://127.0.0.1:1234\n"
    "\n"
    "[ABCDEFGHIJKLMNOPQ]\n"
    "uri=sim:\n"
    "note=too long, but mine\n";

struct Window {
  QDialog* dialog;
  QListWidget* list;
  QLabel* status;
  QPushButton* ok;
  QPushButton* cancel;
};

class SelectionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { tarnwick::sim::resetBoards(); }

  // Opens the window; drive runs once it is up and must close it.
  DpcBool runWindow(const std::function<void(const Window&)>& drive, DpcErc& erc) {
    // The zero timer is queued before the blocking call below and fires from the event loop that
    // the modal window runs, so drive works on a window that is really up. This flag tells
    // afterwards whether that happened.
    bool driven = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      driven = true;
      const Window window{dialog, dialog->findChild<QListWidget*>("deviceList"),
                          dialog->findChild<QLabel*>("statusLabel"),
                          dialog->findChild<QPushButton*>("okButton"),
                          dialog->findChild<QPushButton*>("cancelButton")};
      // Rejecting ends the modal loop, so a renamed widget costs one failure here instead of a
      // null pointer in drive.
      if (!window.list || !window.status || !window.ok || !window.cancel) {
        ADD_FAILURE() << "the window lacks a named widget";
        dialog->reject();
        return;
      }
      drive(window);
    });
    // A window left open must not hang the run.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
      if (auto* w = QApplication::activeModalWidget()) {
        ADD_FAILURE() << "the window was left open";
        w->close();
      }
    });
    guard.start(10000);
    const DpcBool result = DvmgStartConfigureDevices(nullptr, &erc);
    // Without this check a call that returned without showing a window would skip every
    // expectation inside drive unnoticed.
    EXPECT_TRUE(driven) << "no modal window appeared";
    return result;
  }

  Sandbox sandbox;
};

TEST_F(SelectionWindowTest, ChoosingADefaultSavesOnlyThatAndTheLibrarySeesIt) {
  sandbox.writeTable(kOperatorsTable);
  ASSERT_TRUE(DpcInit(nullptr));
  ASSERT_EQ(DvmgGetDefaultDev(nullptr), 0);
  DpcErc erc = -1;
  const DpcBool result = runWindow(
      [](const Window& w) {
        EXPECT_EQ(w.dialog->windowTitle(), "DPComm");
        // The table has three sections but two rows: the name ABCDEFGHIJKLMNOPQ has 17 letters,
        // one over the limit of 16.
        ASSERT_EQ(w.list->count(), 2);
        EXPECT_TRUE(w.list->item(0)->text().contains("Bench"));
        EXPECT_TRUE(w.list->item(0)->text().contains("sim:"));
        EXPECT_TRUE(w.list->item(1)->text().contains("tcp://127.0.0.1:1234"));
        EXPECT_EQ(w.list->currentRow(), 0) << "the current default is preselected";
        w.list->setCurrentRow(1);
        w.ok->click();
      },
      erc);
  EXPECT_TRUE(result);
  EXPECT_EQ(erc, ercNoError);
  // Comparing the whole file shows that the comment, the blank lines and even the ignored section
  // with its note survive the save.
  EXPECT_EQ(readBytes(sandbox.tableFile()),
            QByteArray(kOperatorsTable).replace("default=Bench", "default=LabBoard"));
  EXPECT_EQ(DvmgGetDefaultDev(nullptr), 1) << "no DpcInit needed after a save";
  // SetUp cleared the simulated boards, so a board found under this name could only come from
  // traffic caused by the window.
  EXPECT_EQ(tarnwick::sim::findBoard("Bench"), nullptr) << "the choice sends nothing";
}

TEST_F(SelectionWindowTest, CancelChangesNothing) {
  sandbox.writeTable(kOperatorsTable);
  ASSERT_TRUE(DpcInit(nullptr));
  DpcErc erc = -1;
  // Cancel counts as success: the call returns true with ercNoError, unlike the unreadable table
  // below.
  EXPECT_TRUE(runWindow(
      [](const Window& w) {
        w.list->setCurrentRow(1);
        w.cancel->click();
      },
      erc));
  EXPECT_EQ(erc, ercNoError);
  EXPECT_EQ(readBytes(sandbox.tableFile()), QByteArray(kOperatorsTable));
  EXPECT_EQ(DvmgGetDefaultDev(nullptr), 0);
}

TEST_F(SelectionWindowTest, WithoutADefaultNothingIsChosenUntilTheOperatorPicks) {
  // There is no default line here, so the window has no row to preselect and OK stays disabled
  // until one is picked.
  sandbox.writeTable("[Bench]\nuri=sim:\n[Lab]\nuri=sim:\n");
  ASSERT_TRUE(DpcInit(nullptr));
  DpcErc erc = -1;
  EXPECT_TRUE(runWindow(
      [](const Window& w) {
        EXPECT_EQ(w.list->currentItem(), nullptr);
        EXPECT_FALSE(w.ok->isEnabled());
        w.list->setCurrentRow(0);
        EXPECT_TRUE(w.ok->isEnabled());
        w.ok->click();
      },
      erc));
  // The new default line goes in front of the first section, and the rest of the file keeps its
  // bytes.
  EXPECT_EQ(readBytes(sandbox.tableFile()),
            QByteArray("default=Bench\n[Bench]\nuri=sim:\n[Lab]\nuri=sim:\n"));
  EXPECT_EQ(DvmgGetDefaultDev(nullptr), 0);
}

TEST_F(SelectionWindowTest, WithoutAFileSavingCreatesItWithTheSimulator) {
  // No table is written first, and DpcInit succeeds all the same; the list then offers a single
  // built-in row.
  ASSERT_TRUE(DpcInit(nullptr));
  DpcErc erc = -1;
  EXPECT_TRUE(runWindow(
      [](const Window& w) {
        ASSERT_EQ(w.list->count(), 1);
        EXPECT_TRUE(w.list->item(0)->text().contains("Simulator"));
        // OK is pressed without touching the list, so the one row must already be chosen.
        w.ok->click();
      },
      erc));
  EXPECT_EQ(erc, ercNoError);
  EXPECT_EQ(readBytes(sandbox.tableFile()),
            QByteArray("default=Simulator\n\n[Simulator]\nuri=sim:\n"));
  EXPECT_EQ(DvmgGetDefaultDev(nullptr), 0);
}

TEST_F(SelectionWindowTest, AnUnreadableTableIsReportedAndNotOverwritten) {
  sandbox.useSim("Bench");
  ASSERT_TRUE(DpcInit(nullptr));
  // A directory at the table's path cannot be read as a file by any user, root included, which
  // taking away read permission would not ensure. DpcInit runs before the swap, so the library
  // already holds a good table.
  QFile::remove(sandbox.tableFile());
  ASSERT_TRUE(QDir().mkpath(sandbox.tableFile()));
  DpcErc erc = -1;
  EXPECT_FALSE(runWindow(
      [](const Window& w) {
        EXPECT_TRUE(w.status->text().contains("cannot be read")) << w.status->text().toStdString();
        EXPECT_EQ(w.list->count(), 0);
        EXPECT_FALSE(w.ok->isEnabled());
        w.ok->click();  // disabled: does nothing
        w.cancel->click();
      },
      erc));
  EXPECT_EQ(erc, ercTableUnreadable);
  EXPECT_TRUE(QFileInfo(sandbox.tableFile()).isDir());
  EXPECT_EQ(DvmgGetDefaultDev(nullptr), 0) << "the table read before stays in force";
}

TEST_F(SelectionWindowTest, OffTheGuiThreadNoWindowIsShown) {
  sandbox.useSim("Bench");
  // Both start at the opposite of what is expected, so the checks below prove that the call set
  // them.
  DpcBool result = 1;
  DpcErc erc = 0;
  // The join comes before the checks, so the thread's writes through the captured references are
  // complete when they are read.
  std::thread([&] { result = DvmgStartConfigureDevices(nullptr, &erc); }).join();
  EXPECT_FALSE(result);
  EXPECT_EQ(erc, ercNoWindow);
  EXPECT_EQ(readBytes(sandbox.tableFile()), QByteArray("default=Bench\n\n[Bench]\nuri=sim:\n"));
}

}  // namespace
