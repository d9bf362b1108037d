// Register accesses on the sim board, one channel opened and closed per access as the
// window does it. An access must not pay for a table read or an allocation.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/dpc/dpcutil.h"

namespace {

// A private table, so the user's own is never read; the environment is put back.
class BenchTable {
 public:
  BenchTable() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path()).constData(), 1);
    QDir(dir_.path()).mkpath("tarnwick");
    QFile table(dir_.filePath("tarnwick/devices.ini"));
    if (table.open(QIODevice::WriteOnly)) table.write("default=Bench\n\n[Bench]\nuri=sim:\n");
    table.close();
    ok_ = DpcInit(nullptr) != 0;
  }
  ~BenchTable() {
    if (old_) {
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  bool ok() const { return ok_; }

 private:
  QTemporaryDir dir_;
  std::optional<std::string> old_;
  bool ok_ = false;
};

void BM_RegisterRead(benchmark::State& state) {
  BenchTable table;
  if (!table.ok()) return state.SkipWithError("DpcInit failed");
  const char name[kDpcNameCapacity] = "Bench";
  for (auto _ : state) {
    DpcHandle handle = 0;
    DpcErc erc = 0;
    std::uint8_t value = 0;
    if (DpcOpenData(&handle, name, &erc, nullptr)) {
      if (DpcGetReg(handle, 30, &value, &erc, nullptr)) {
        benchmark::DoNotOptimize(DpcGetFirstError(handle));
      }
      DpcCloseData(handle, &erc);
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterRead);

void BM_RegisterWrite(benchmark::State& state) {
  BenchTable table;
  if (!table.ok()) return state.SkipWithError("DpcInit failed");
  const char name[kDpcNameCapacity] = "Bench";
  std::uint8_t value = 0;
  for (auto _ : state) {
    DpcHandle handle = 0;
    DpcErc erc = 0;
    DpcTrid trid = 0;
    if (DpcOpenData(&handle, name, &erc, &trid)) {
      if (DpcWaitForTransaction(handle, trid, &erc) &&
          DpcPutReg(handle, 0, ++value, &erc, nullptr)) {
        benchmark::DoNotOptimize(DpcGetFirstError(handle));
      }
      DpcCloseData(handle, &erc);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterWrite);

}  // namespace
