// One whole 32 x 32 analysis call (1064 windows at 50% overlap), natively, with the coverage
// of the instance registered (every logging operation counts), registered with pass-through
// logging, and unregistered (every logging operation returns at once). The difference between
// the first and the last is the cost of coverage. The whole call is long and noisy next to
// that cost, so the logging operations are also timed alone, and the whole-call benchmark
// reports how many of them one call makes: their product is the overhead.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/Tavlo.h"
#include "api/entry.h"
#include "api/record_table.h"
#include "covrt/covrt.hpp"
#include "tests/support/module_harness.hpp"

namespace {

constexpr int32_t kRows = 480;
constexpr int32_t kCols = 640;

std::vector<double> speckle(uint32_t seed, int32_t shiftRows) {
  std::vector<double> noise(static_cast<size_t>(kRows) * kCols);
  uint32_t s = seed;
  for (double& v : noise) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<double>(s >> 8) / 16777216.0;
  }
  std::vector<double> im(noise.size());
  for (int32_t c = 0; c < kCols; ++c) {
    for (int32_t r = 0; r < kRows; ++r) {
      double sum = 0;
      for (int32_t d = -1; d <= 1; ++d) {
        const int32_t rr = std::clamp(r - shiftRows + d, 0, kRows - 1);
        sum += noise[rr + static_cast<size_t>(kRows) * c];
      }
      im[r + static_cast<size_t>(kRows) * c] = sum;
    }
  }
  return im;
}

enum Mode { kRegistered, kPassThrough, kUnregistered };

void wholeCall(benchmark::State& state) {
  const Mode mode = static_cast<Mode>(state.range(0));
  static const std::vector<double> im1 = speckle(11, 0);
  static const std::vector<double> im2 = speckle(11, 2);
  tavlo::test::ModuleInstance inst;
  void** t = inst.table();
  if (mode != kUnregistered) {
    Tavlo_once(t);
  }
  if (mode == kPassThrough) {
    covrt::setLoggingMode(covrt::LoggingMode::PassThrough);
  }
  zexArray_real_T* xi = tavlo::test::makeRealArray(0, 0, {});
  zexArray_real_T* yi = tavlo::test::makeRealArray(0, 0, {});
  zexArray_real_T* iu = tavlo::test::makeRealArray(0, 0, {});
  zexArray_real_T* iv = tavlo::test::makeRealArray(0, 0, {});
  const double* a = im1.data();
  const double* b = im2.data();
  auto body = [&](const zelrtStack* sp) {
    Tavlo(t, sp, a, b, 32, 32, 0.5, 0.5, 0, 0, 0, xi, yi, iu, iv);
    tavlo::test::keepArray(xi);
    tavlo::test::keepArray(yi);
    tavlo::test::keepArray(iu);
    tavlo::test::keepArray(iv);
  };
  if (mode == kRegistered) {
    covrt::ScopedLogTrace trace;
    if (tavlo::test::runModule(body)) {
      state.SkipWithError("the analysis call failed");
      return;
    }
    state.counters["logging_calls"] = static_cast<double>(trace.events().size());
  }
  for (auto _ : state) {
    if (tavlo::test::runModule(body)) {
      state.SkipWithError("the analysis call failed");
      break;
    }
    benchmark::DoNotOptimize(iu->data);
  }
  covrt::setLoggingMode(covrt::LoggingMode::Normal);
  for (int i = 0; i < 4; ++i) {
    covrtFreeInstanceData(static_cast<covrtInstance*>(t[ZEL_ENTRY_COVERAGE]));
  }
  tavlo::test::freeArray(xi);
  tavlo::test::freeArray(yi);
  tavlo::test::freeArray(iu);
  tavlo::test::freeArray(iv);
}

BENCHMARK(wholeCall)
    ->ArgName("mode")
    ->Arg(kRegistered)
    ->Arg(kPassThrough)
    ->Arg(kUnregistered)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One window's worth of the driver's per-pass logging: loop pass, block, four clipping ifs
// with their blocks, the rejection conditions and decision.
void loggingOps(benchmark::State& state) {
  const bool registered = state.range(0) != 0;
  tavlo::test::ModuleInstance inst;
  void** t = inst.table();
  if (registered) {
    Tavlo_once(t);
  }
  covrtInstance* cov = static_cast<covrtInstance*>(t[ZEL_ENTRY_COVERAGE]);
  int32_t v = 0;
  for (auto _ : state) {
    covrtLogFor(cov, 0, 0, 1, 1);
    covrtLogBasicBlock(cov, 0, 4);
    for (int32_t i = 1; i <= 4; ++i) {
      v += covrtLogIf(cov, 0, 0, i, v & 1);
      covrtLogBasicBlock(cov, 0, 4 + 2 * i);
    }
    v += covrtLogCond(cov, 0, 0, 2, covrtLogCond(cov, 0, 0, 2, v & 1));
    v += covrtLogMcdc(cov, 0, 0, 1, 0);
    v += covrtLogIf(cov, 0, 0, 6, 0);
    covrtLogBasicBlock(cov, 0, 16);
    benchmark::DoNotOptimize(v);
  }
  state.counters["ops_per_iteration"] = 16;
  for (int i = 0; i < 4; ++i) {
    covrtFreeInstanceData(cov);
  }
}

BENCHMARK(loggingOps)->ArgName("registered")->Arg(1)->Arg(0);

} // namespace
