#pragma once
// A panel on a simulated board: the window is built against a private device table
// and working directory, on a clock that only moves when the panel sleeps. The board's
// journal is read back as a trace: "W0=00" a write, "R30=02" a read, "+10ms" a wait.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "app/TarnwickMain.h"
#include "platform/dpc/simboard.h"
#include "support/clock.h"
#include "support/dialogs.h"
#include "support/support.h"
#include "ui_TarnwickMain.h"

namespace tarnwick::testing {

// The trace of a latch on a register 30 that reads 0: read, set bit 1, wait, clear, wait.
inline std::string Latch() { return "R30=00 W30=02 +10ms W30=00 +10ms"; }

inline std::string Trace(const std::vector<dpc::sim::JournalEntry>& journal,
                         std::chrono::nanoseconds end) {
  std::string out;
  std::chrono::nanoseconds last{-1};
  const auto wait = [&](std::chrono::nanoseconds until) {
    if (last.count() < 0) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - last).count();
    if (ms > 0) out += " +" + std::to_string(ms) + "ms";
  };
  for (const dpc::sim::JournalEntry& e : journal) {
    wait(e.time);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%c%d=%02X", out.empty() ? "" : " ",
                  e.kind == dpc::sim::Access::Read ? 'R' : 'W', e.address, e.value);
    out += buf;
    last = e.time;
  }
  wait(end);
  return out;
}

// The journal's writes to data registers (not 29 or 30), in order.
inline std::string DataWrites(const std::string& trace) {
  std::istringstream words(trace);
  std::string word, out;
  while (words >> word) {
    int address = 0;
    unsigned value = 0;
    if (std::sscanf(word.c_str(), "W%d=%2X", &address, &value) != 2) continue;
    if (address == 29 || address == 30) continue;
    out += (out.empty() ? "" : " ") + word;
  }
  return out;
}

// What fn writes to standard error.
inline std::string StandardErrorOf(const std::function<void()>& fn) {
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  const int saved = ::dup(2);
  ::dup2(::fileno(capture), 2);
  fn();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string text;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
  std::fclose(capture);
  return text;
}

// The settings of a fresh start.
inline ControllerSettings Defaults() {
  ControllerSettings s;
  SetDefaults(s);
  return s;
}

class PanelTest : public ::testing::Test {
 protected:
  static constexpr const char* kDevice = "Bench";

  void SetUp() override { dpc::sim::resetBoards(); }
  void TearDown() override {
    form.reset();
    dpc::sim::resetBoards();
  }

  // Builds the window with the default device on a sim board of the given uri.
  void Start(const std::string& uri = "sim:") {
    sandbox.useSim(kDevice, uri);
    form = std::make_unique<TForm3>();
  }

  // Shows the window and makes it the active one, as the operator finds it.
  void ShowActive() {
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }

  dpc::sim::Board* board() const { return dpc::sim::findBoard(kDevice); }
  Ui::Form3& ui() const { return *form->ui; }
  ControllerSettings& settings() const { return form->ControllerSettings; }

  // The trace since the last call (or since the window was built, when marked).
  std::string Traffic() {
    dpc::sim::Board* b = board();
    if (!b) return "";
    const std::string trace = Trace(b->journal(), clock.now());
    b->clearJournal();
    return trace;
  }
  void ForgetTraffic() {
    if (dpc::sim::Board* b = board()) b->clearJournal();
  }

  // Every message box shown during the test is recorded and answered here, so none can
  // block a test; the panel is expected to show none unless a test says otherwise.
  bool NoMessageBoxShown() const { return boxes.seen().empty(); }

  MessageBoxWatcher boxes;
  Sandbox sandbox;
  ManualClock clock;
  ScopedClock scopedClock{clock};
  std::unique_ptr<TForm3> form;
};

}  // namespace tarnwick::testing
