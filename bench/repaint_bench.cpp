// What a commit and a digit step repaint: the CPU of the paint the event loop runs after
// each, and how many widgets and pixels it painted, against a bare window's repaint of one
// QLineEdit given a new text, taken in turn in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QPaintEvent>
#include <QTest>
#include <chrono>
#include <optional>
#include <string>

#include "app/TarnwickMain.h"
#include "bench/benchenv.h"
#include "bench/board.h"
#include "platform/dpc/dpcutil.h"
#include "platform/dpc/simboard.h"
#include "platform/vcl/edit.h"
#include "platform/win/clock.h"
#include "ui_TarnwickMain.h"

namespace {

using namespace std::chrono;

// Counts the paint events delivered to any widget and the pixels they cover.
class PaintCount : public QObject {
 public:
  PaintCount() { qApp->installEventFilter(this); }
  ~PaintCount() override { qApp->removeEventFilter(this); }
  PaintCount(const PaintCount&) = delete;
  PaintCount& operator=(const PaintCount&) = delete;
  long long widgets = 0;
  long long pixels = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      ++widgets;
      for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
        pixels += static_cast<long long>(r.width()) * r.height();
    }
    return false;
  }
};

// The CPU the event loop takes for what is pending: the paint.
nanoseconds PaintCpu() {
  const auto start = tarnwick::bench::ThreadCpuTime();
  QCoreApplication::processEvents();
  return tarnwick::bench::ThreadCpuTime() - start;
}

// One change after another on the Lock tab's first edit, each followed by its paint.
void Painted(benchmark::State& state, bool step) {
  TForm3 form;
  form.show();
  QWidget bare;
  bare.resize(527, 361);
  auto* line = new QLineEdit(&bare);
  line->setGeometry(16, 16, 89, 21);  // the size of the panel's edit
  bare.show();
  if (!QTest::qWaitForWindowExposed(&form) || !QTest::qWaitForWindowExposed(&bare))
    return state.SkipWithError("window never shown");
  form.activateWindow();
  tarnwick::Edit* edit = form.ui->PIDPiezoPEdit;
  edit->SetFocus();
  QCoreApplication::processEvents();
  tarnwick::bench::CountingClock clock;
  tarnwick::ScopedClock scoped(clock);
  nanoseconds panelCpu{0}, bareCpu{0};
  long long widgets = 0, pixels = 0, bareWidgets = 0;
  int value = 1000;
  for (auto _ : state) {
    ++value;
    if (step) {
      edit->SetSelStart(static_cast<int>(edit->Text().size()));
      QTest::keyClick(edit, Qt::Key_Up);
    } else {
      edit->selectAll();
      QTest::keyClicks(edit, QString::number(value));
      QCoreApplication::processEvents();  // the typing's own paint
      QTest::keyClick(edit, Qt::Key_Return);
    }
    {
      const PaintCount count;
      panelCpu += PaintCpu();
      widgets += count.widgets;
      pixels += count.pixels;
    }
    line->setText(QString::number(value));
    {
      const PaintCount count;
      bareCpu += PaintCpu();
      bareWidgets += count.widgets;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["paint_cpu_ms"] = duration<double, std::milli>(panelCpu).count() / n;
  state.counters["edit_paint_cpu_ms"] = duration<double, std::milli>(bareCpu).count() / n;
  state.counters["paint_over_edit"] = duration<double>(panelCpu) / duration<double>(bareCpu);
  state.counters["widgets_painted"] = static_cast<double>(widgets) / n;
  state.counters["edit_widgets_painted"] = static_cast<double>(bareWidgets) / n;
  state.counters["pixels_painted"] = static_cast<double>(pixels) / n;
}

void BM_RepaintOfChange(benchmark::State& state) {
  const bool step = state.range(0) != 0;
  const auto kind = static_cast<tarnwick::bench::BoardKind>(state.range(1));
  state.SetLabel(std::string(step ? "step " : "commit ") + tarnwick::bench::BoardLabel(kind));
  tarnwick::bench::Sandbox sandbox;
  std::optional<tarnwick::bench::Board> board;
  if (!tarnwick::bench::UseBoard(sandbox, kind, board))
    return state.SkipWithError("tarnwick-board did not start");
  tarnwick::dpc::sim::resetBoards();
  Painted(state, step);
  DpcInit(nullptr);  // drops the connection before the board goes
}
BENCHMARK(BM_RepaintOfChange)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(7)
    ->Apply(tarnwick::bench::MedianAndRange);

}  // namespace
