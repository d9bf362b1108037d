// Benchmarks run inside one application object, on the offscreen platform unless the
// caller chose another.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/vcl/application.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  tarnwick::Application app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
