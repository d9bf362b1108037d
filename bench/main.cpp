// Benchmarks run inside one application object, on the offscreen platform unless the
// caller chose another, with the panel's own sleeps.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/vcl/application.h"
#include "platform/win/clock.h"

int main(int argc, char** argv) {
  tarnwick::SleepPrecisely();  // as the panel starts
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  tarnwick::Application app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
