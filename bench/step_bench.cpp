// One digit step by the arrow key, from the key event to the end of its commit, against
// its floor: the sleeps the commit must make (one 20 ms latch; two for the scan
// frequency's step and divider, three with the amplitude's own). Everything above the
// floor is the panel's cost: reading the edit, the arithmetic, the focus moves, the
// transfers, and for a held key's repeats the repaint. A single press is painted after
// the step, by the event loop: its CPU is reported apart (paint_cpu_ms). The same sleeps
// made bare after the steps give what a step costs beyond the sleep function itself
// (step_over_sleeps), as for the push.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <chrono>

#include "app/TarnwickMain.h"
#include "bench/benchenv.h"
#include "platform/dpc/simboard.h"
#include "platform/vcl/edit.h"
#include "platform/win/clock.h"
#include "ui_TarnwickMain.h"

namespace {

using namespace std::chrono;

struct Target {
  const char* name;
  tarnwick::Edit* Ui::Form3::*edit;
  int latches;  // per step
};

const Target kTargets[] = {{"PIDPiezoP", &Ui::Form3::PIDPiezoPEdit, 1},
                           {"ScanFrequency", &Ui::Form3::ScanFrequencyEdit, 2},
                           {"ScanAmplitude", &Ui::Form3::ScanAmplitudeEdit, 3}};

void BM_StepByKey(benchmark::State& state) {
  const Target& target = kTargets[state.range(0)];
  const bool held = state.range(1) != 0;
  state.SetLabel(std::string(target.name) + (held ? " held" : " press"));
  tarnwick::bench::Sandbox sandbox;
  sandbox.useDevice("Bench", "sim:");
  tarnwick::dpc::sim::resetBoards();
  TForm3 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) state.SkipWithError("window never shown");
  QTabWidget* pages = form.ui->PageControl1;
  tarnwick::Edit* edit = form.ui.get()->*target.edit;
  for (int i = 0; i < pages->count(); ++i)
    if (pages->widget(i)->isAncestorOf(edit)) pages->setCurrentIndex(i);
  edit->SetFocus();
  edit->SetSelStart(static_cast<int>(edit->Text().size()));  // steps the units
  tarnwick::dpc::sim::Board* board = tarnwick::dpc::sim::findBoard("Bench");
  if (!board) state.SkipWithError("no board");

  tarnwick::bench::CountingClock clock;
  tarnwick::ScopedClock scoped(clock);
  const int latchesBefore = board ? board->latchCount() : 0;
  tarnwick::bench::SleptOperations steps(clock);
  nanoseconds paintCpu{0};
  for (auto _ : state) {
    steps.measure([&] {
      if (held) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(edit, &repeat);
      } else {
        QTest::keyPress(edit, Qt::Key_Up);
      }
    });
    const auto paintStart = tarnwick::bench::ThreadCpuTime();
    QCoreApplication::processEvents();
    paintCpu += tarnwick::bench::ThreadCpuTime() - paintStart;
    if (!held) QTest::keyRelease(edit, Qt::Key_Up);
  }
  const int latches = board ? board->latchCount() - latchesBefore : 0;
  if (latches != target.latches * static_cast<int>(state.iterations()))
    state.SkipWithError("not one commit per step");
  steps.report(state, "step");
  const double n = static_cast<double>(state.iterations());
  state.counters["paint_cpu_ms"] = duration<double, std::milli>(paintCpu).count() / n;
}
BENCHMARK(BM_StepByKey)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(7)
    ->Apply(tarnwick::bench::MedianAndRange);

}  // namespace
