// xcorr2_norm per call at the driver's shapes, against the FFT work inside one call.
//
// A 32 x 32 template in a 48 x 48 region goes through the frequency engine with a 79 x 79
// transform: six batched host calls (forward rows and columns of both operands, inverse rows
// and columns of the product). FftBatches runs exactly those calls on buffers of the same
// shapes; the difference to Xcorr2Norm/32 is everything else a call does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <vector>

#include "correlation/xcorr2_norm.h"
#include "tests/support/module_harness.hpp"
#include "zelrt/runtime.hpp"

namespace {

std::vector<double> randomValues(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(0.0, 255.0);
  std::vector<double> v(n);
  for (double& x : v) {
    x = dist(gen);
  }
  return v;
}

// Template m x m in a region r x r, as the driver cuts them.
void Xcorr2Norm(benchmark::State& state) {
  const int32_t m = static_cast<int32_t>(state.range(0));
  const int32_t r = static_cast<int32_t>(state.range(1));
  tavlo::test::ModuleInstance inst;
  zexArray_real_T* T = tavlo::test::makeRealArray(m, m, randomValues(m * m, 1));
  zexArray_real_T* A = tavlo::test::makeRealArray(r, r, randomValues(r * r, 2));
  zexArray_real_T* C = tavlo::test::makeRealArray(0, 0, {});
  auto body = [&](const zelrtStack* sp) { xcorr2_norm(inst.table(), sp, T, A, C); };
  for (auto _ : state) {
    if (tavlo::test::runModule(body)) {
      state.SkipWithError("xcorr2_norm reported an error");
      break;
    }
  }
  tavlo::test::freeArray(T);
  tavlo::test::freeArray(A);
  tavlo::test::freeArray(C);
}
BENCHMARK(Xcorr2Norm)
    ->Args({16, 24})
    ->Args({32, 48})
    ->Args({64, 96})
    ->ArgNames({"t", "region"})
    ->Unit(benchmark::kMicrosecond);

// The six host calls of one frequency-domain correlation of a 32 x 32 template with a 48 x 48
// region (outsize 79 x 79), with the thread request the module makes before each.
struct SixBatches {
  static constexpr int32_t L = 79;
  std::vector<double> templ = randomValues(32 * 32, 3);  // turned template, transposed
  std::vector<double> region = randomValues(48 * 48, 4); // region, transposed
  std::vector<double> rowsT = std::vector<double>(79 * 32 * 2);
  std::vector<double> rowsA = std::vector<double>(79 * 48 * 2);
  std::vector<double> colsT = std::vector<double>(79 * 79 * 2);
  std::vector<double> colsA = std::vector<double>(79 * 79 * 2);
  std::vector<double> inverseRows = std::vector<double>(79 * 79 * 2);
  std::vector<double> result = std::vector<double>(79 * 79 * 2);

  SixBatches() {
    // Row spectra transposed back: 32 (48) rows of 79 bins, as the column pass sees them.
    for (std::size_t i = 0; i < rowsT.size(); ++i) {
      rowsT[i] = 0.001 * static_cast<double>(i % 997);
    }
    for (std::size_t i = 0; i < rowsA.size(); ++i) {
      rowsA[i] = 0.002 * static_cast<double>(i % 991);
    }
  }
  void run() {
    zelrtFFTWSetNumThreads(2);
    zelrtFFTW_1D_R2C(templ.data(), rowsT.data(), 1, L, 32, 32, -1);
    zelrtFFTWSetNumThreads(2);
    zelrtFFTW_1D_C2C(rowsT.data(), colsT.data(), 1, L, 32, 79, -1);
    zelrtFFTWSetNumThreads(2);
    zelrtFFTW_1D_R2C(region.data(), rowsA.data(), 1, L, 48, 48, -1);
    zelrtFFTWSetNumThreads(2);
    zelrtFFTW_1D_C2C(rowsA.data(), colsA.data(), 1, L, 48, 79, -1);
    zelrtFFTWSetNumThreads(2);
    zelrtFFTW_1D_C2C(colsT.data(), inverseRows.data(), 1, L, L, 79, 1);
    zelrtFFTWSetNumThreads(2);
    zelrtFFTW_1D_C2C(inverseRows.data(), result.data(), 1, L, L, 79, 1);
  }
};

void FftBatches(benchmark::State& state) {
  SixBatches b;
  b.run();
  for (auto _ : state) {
    b.run();
    benchmark::DoNotOptimize(b.result.data());
  }
}
BENCHMARK(FftBatches)->Unit(benchmark::kMicrosecond);

// The same six calls with an empty plan cache each time, interleaved with calls on a full
// cache: the counters are the medians of both and the planning cost, their difference.
void FftBatchesFirstCall(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  SixBatches b;
  b.run();
  std::vector<double> first;
  std::vector<double> steady;
  for (auto _ : state) {
    state.PauseTiming();
    zelrt::fftClearPlans();
    state.ResumeTiming();
    const auto t0 = clock::now();
    b.run();
    const auto t1 = clock::now();
    b.run();
    const auto t2 = clock::now();
    first.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    steady.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  std::sort(first.begin(), first.end());
  std::sort(steady.begin(), steady.end());
  const double f = first[first.size() / 2];
  const double s = steady[steady.size() / 2];
  state.counters["first_us"] = f;
  state.counters["steady_us"] = s;
  state.counters["planning_us"] = f - s;
  state.counters["plans"] = static_cast<double>(zelrt::fftPlanCount());
}
BENCHMARK(FftBatchesFirstCall)->Unit(benchmark::kMicrosecond);

// Xcorr2Norm/32 and FftBatches interleaved, call by call, so that both see the same load on a
// shared machine: the counters are the median of each and their ratio.
void Xcorr2NormOverFftBatches(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  tavlo::test::ModuleInstance inst;
  zexArray_real_T* T = tavlo::test::makeRealArray(32, 32, randomValues(32 * 32, 1));
  zexArray_real_T* A = tavlo::test::makeRealArray(48, 48, randomValues(48 * 48, 2));
  zexArray_real_T* C = tavlo::test::makeRealArray(0, 0, {});
  auto body = [&](const zelrtStack* sp) { xcorr2_norm(inst.table(), sp, T, A, C); };
  SixBatches b;
  b.run();
  std::vector<double> call;
  std::vector<double> batches;
  for (auto _ : state) {
    const auto t0 = clock::now();
    if (tavlo::test::runModule(body)) {
      state.SkipWithError("xcorr2_norm reported an error");
      break;
    }
    const auto t1 = clock::now();
    b.run();
    const auto t2 = clock::now();
    call.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    batches.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  if (!call.empty()) {
    std::sort(call.begin(), call.end());
    std::sort(batches.begin(), batches.end());
    const double c = call[call.size() / 2];
    const double f = batches[batches.size() / 2];
    state.counters["call_us"] = c;
    state.counters["batches_us"] = f;
    state.counters["ratio"] = c / f;
  }
  tavlo::test::freeArray(T);
  tavlo::test::freeArray(A);
  tavlo::test::freeArray(C);
}
BENCHMARK(Xcorr2NormOverFftBatches)->Unit(benchmark::kMicrosecond);

// One batch, with one thread or split between two, at sizes from the driver's up to the
// largest surface the images allow.
void FftBatchThreads(benchmark::State& state) {
  const int32_t L = static_cast<int32_t>(state.range(0));
  const int32_t k = static_cast<int32_t>(state.range(1));
  const int32_t threads = static_cast<int32_t>(state.range(2));
  std::vector<double> in = randomValues(static_cast<std::size_t>(L) * k * 2, 5);
  std::vector<double> out(in.size());
  zelrtFFTWSetNumThreads(threads);
  zelrtFFTW_1D_C2C(in.data(), out.data(), 1, L, L, k, -1);
  for (auto _ : state) {
    zelrtFFTW_1D_C2C(in.data(), out.data(), 1, L, L, k, -1);
    benchmark::DoNotOptimize(out.data());
  }
  zelrtFFTWSetNumThreads(1);
}
BENCHMARK(FftBatchThreads)
    ->ArgsProduct({{79}, {79}, {1, 2}})
    ->ArgsProduct({{111}, {111}, {1, 2}})
    ->ArgsProduct({{127}, {127}, {1, 2}})
    ->ArgsProduct({{159}, {159}, {1, 2}})
    ->ArgsProduct({{255}, {255}, {1, 2}})
    ->ArgsProduct({{959}, {1279}, {1, 2}})
    ->ArgNames({"L", "k", "threads"})
    ->Unit(benchmark::kMicrosecond);

} // namespace
