// xcorr2_norm per call at the driver's shapes, against the FFT work inside one call, and the
// two implementations behind the host FFT entry points against each other.
//
// A 32 x 32 template in a 48 x 48 region goes through the frequency engine with a 79 x 79
// transform: six batched host calls (forward rows and columns of both operands, inverse rows
// and columns of the product). FftBatches runs exactly those calls on buffers of the same
// shapes; the difference to Xcorr2Norm/32 is everything else a call does.
//
// The *PathRatio benchmarks run the same work on the FFTW path and on the vector path this
// processor runs by default, alternating call by call so that both see the same load on a
// shared machine. Each repetition reports the median of the paired ratios (vector / FFTW);
// the min and median over the repetitions are its aggregates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <vector>

#include <optional>

#include "correlation/xcorr2_norm.h"
#include "tests/support/module_harness.hpp"
#include "zelrt/runtime.hpp"
#include "zelrt/testing.hpp"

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

// dst (cols x rows) := the transpose of src (rows x cols), complex.
std::vector<double> transposed(const std::vector<double>& src, int32_t rows, int32_t cols) {
  std::vector<double> dst(src.size());
  for (int32_t j = 0; j < cols; ++j) {
    for (int32_t i = 0; i < rows; ++i) {
      dst[2 * (j + static_cast<std::size_t>(cols) * i)] =
          src[2 * (i + static_cast<std::size_t>(rows) * j)];
      dst[2 * (j + static_cast<std::size_t>(cols) * i) + 1] =
          src[2 * (i + static_cast<std::size_t>(rows) * j) + 1];
    }
  }
  return dst;
}

// The six host calls of one frequency-domain correlation of a t x t template with a 1.5 t x
// 1.5 t region (for t = 32: outsize 79 x 79), each with the thread request the module makes
// before it, on the inputs a real call hands them: made once by running the module's passes
// between the calls (the transposes and the spectrum product) on the default path, then fixed.
struct SixBatches {
  explicit SixBatches(int32_t t = 32)
      : t(t), r(t + t / 2), L(t + r - 1), templ(randomValues(t * t, 3)),
        region(randomValues(r * r, 4)), out(6, std::vector<double>(2 * L * L)) {
    std::vector<double> rowsT(2 * L * t);
    std::vector<double> rowsA(2 * L * r);
    zelrtFFTW_1D_R2C(templ.data(), rowsT.data(), 1, L, t, t, -1);
    colsT = transposed(rowsT, L, t);
    zelrtFFTW_1D_R2C(region.data(), rowsA.data(), 1, L, r, r, -1);
    colsA = transposed(rowsA, L, r);
    std::vector<double> FT(2 * L * L);
    std::vector<double> FA(2 * L * L);
    zelrtFFTW_1D_C2C(colsT.data(), FT.data(), 1, L, t, L, -1);
    zelrtFFTW_1D_C2C(colsA.data(), FA.data(), 1, L, r, L, -1);
    std::vector<double> P(2 * L * L);
    for (std::size_t i = 0; i < P.size(); i += 2) {
      P[i] = FT[i] * FA[i] - FA[i + 1] * FT[i + 1];
      P[i + 1] = FT[i] * FA[i + 1] + FT[i + 1] * FA[i];
    }
    inverseRows = transposed(P, L, L);
    std::vector<double> R(2 * L * L);
    zelrtFFTW_1D_C2C(inverseRows.data(), R.data(), 1, L, L, L, 1);
    inverseCols = transposed(R, L, L);
  }
  void run() {
    zelrtFFTWSetNumThreads(2);
    zelrtFFTW_1D_R2C(templ.data(), out[0].data(), 1, L, t, t, -1);
    zelrtFFTWSetNumThreads(2);
    zelrtFFTW_1D_C2C(colsT.data(), out[1].data(), 1, L, t, L, -1);
    zelrtFFTWSetNumThreads(2);
    zelrtFFTW_1D_R2C(region.data(), out[2].data(), 1, L, r, r, -1);
    zelrtFFTWSetNumThreads(2);
    zelrtFFTW_1D_C2C(colsA.data(), out[3].data(), 1, L, r, L, -1);
    zelrtFFTWSetNumThreads(2);
    zelrtFFTW_1D_C2C(inverseRows.data(), out[4].data(), 1, L, L, L, 1);
    zelrtFFTWSetNumThreads(2);
    zelrtFFTW_1D_C2C(inverseCols.data(), out[5].data(), 1, L, L, L, 1);
  }
  const double* result() const { return out[5].data(); }
  int32_t t, r, L;
  // The template turned and transposed and the region transposed, as real rows; the row
  // spectra transposed (columns of t or r values); the product's rows; the inverse's columns.
  std::vector<double> templ, region, colsT, colsA, inverseRows, inverseCols;
  std::vector<std::vector<double>> out;
};

void FftBatches(benchmark::State& state) {
  SixBatches b;
  b.run();
  for (auto _ : state) {
    b.run();
    benchmark::DoNotOptimize(b.result());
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
// largest surface the images allow, on the FFTW path (path 0) and the vector path (1): the
// thresholds above which the entry points honour a thread request come from here.
void FftBatchThreads(benchmark::State& state) {
  const int32_t L = static_cast<int32_t>(state.range(0));
  const int32_t k = static_cast<int32_t>(state.range(1));
  const int32_t threads = static_cast<int32_t>(state.range(2));
  if (state.range(3) == 0) {
    zelrt::fftUsePath(zelrt::FftPath::Fftw);
  }
  std::vector<double> in = randomValues(static_cast<std::size_t>(L) * k * 2, 5);
  std::vector<double> out(in.size());
  zelrtFFTWSetNumThreads(threads);
  zelrtFFTW_1D_C2C(in.data(), out.data(), 1, L, L, k, -1);
  for (auto _ : state) {
    zelrtFFTW_1D_C2C(in.data(), out.data(), 1, L, L, k, -1);
    benchmark::DoNotOptimize(out.data());
  }
  zelrtFFTWSetNumThreads(1);
  zelrt::fftUsePath(std::nullopt);
}
BENCHMARK(FftBatchThreads)
    ->ArgsProduct({{79}, {79}, {1, 2}, {0, 1}})
    ->ArgsProduct({{159}, {159}, {1, 2}, {0, 1}})
    ->ArgsProduct({{255}, {255}, {1, 2}, {0, 1}})
    ->ArgsProduct({{399}, {399}, {1, 2}, {0, 1}})
    ->ArgsProduct({{639}, {639}, {1, 2}, {0, 1}})
    ->ArgsProduct({{959}, {1279}, {1, 2}, {0, 1}})
    ->ArgNames({"L", "k", "threads", "vector"})
    ->Unit(benchmark::kMicrosecond);

// ---- the vector path against the FFTW path ----

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs work on each path in turn, call by call, and reports the median of the paired ratios
// and the medians of both times.
template <class Work> void pathRatio(benchmark::State& state, Work& work) {
  using clock = std::chrono::steady_clock;
  const std::optional<zelrt::FftPath> vector = [] {
    zelrt::fftUsePath(std::nullopt);
    return zelrt::fftActivePath();
  }();
  if (!vector || *vector == zelrt::FftPath::Fftw) {
    state.SkipWithError("TAVLO_FFT chooses no vector path");
    return;
  }
  std::vector<double> fftw, vec, ratios;
  for (auto _ : state) {
    zelrt::fftUsePath(zelrt::FftPath::Fftw);
    const auto t0 = clock::now();
    work();
    const auto t1 = clock::now();
    zelrt::fftUsePath(*vector);
    work();
    const auto t2 = clock::now();
    fftw.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    vec.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    ratios.push_back(vec.back() / fftw.back());
  }
  zelrt::fftUsePath(std::nullopt);
  state.counters["fftw_us"] = median(fftw);
  state.counters["vector_us"] = median(vec);
  state.counters["ratio"] = median(ratios);
  state.SetLabel(zelrt::fftPathName(*vector));
}

double minimum(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// Windows of 16, 32 and 64 pixels, five repetitions reported by their min and median.
void windowsWithRepetitions(benchmark::internal::Benchmark* b) {
  b->Arg(16)
      ->Arg(32)
      ->Arg(64)
      ->ArgName("t")
      ->Repetitions(5)
      ->ComputeStatistics("min", minimum)
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMicrosecond);
}

// The six batches of one window of t x t (t = 16 would take the spatial engine in the
// analysis; its batches are measured all the same).
void SixBatchesPathRatio(benchmark::State& state) {
  SixBatches b(static_cast<int32_t>(state.range(0)));
  auto work = [&] {
    b.run();
    benchmark::DoNotOptimize(b.result());
  };
  zelrt::fftUsePath(zelrt::FftPath::Fftw);
  work();
  pathRatio(state, work);
}
BENCHMARK(SixBatchesPathRatio)->Apply(windowsWithRepetitions);

// Whole xcorr2_norm calls of a t x t template in a 1.5 t x 1.5 t region.
void Xcorr2NormPathRatio(benchmark::State& state) {
  const int32_t m = static_cast<int32_t>(state.range(0));
  const int32_t r = m + m / 2;
  tavlo::test::ModuleInstance inst;
  zexArray_real_T* T = tavlo::test::makeRealArray(m, m, randomValues(m * m, 1));
  zexArray_real_T* A = tavlo::test::makeRealArray(r, r, randomValues(r * r, 2));
  zexArray_real_T* C = tavlo::test::makeRealArray(0, 0, {});
  auto body = [&](const zelrtStack* sp) { xcorr2_norm(inst.table(), sp, T, A, C); };
  bool failed = false;
  auto work = [&] { failed = failed || tavlo::test::runModule(body).has_value(); };
  work();
  pathRatio(state, work);
  if (failed) {
    state.SkipWithError("xcorr2_norm reported an error");
  }
  tavlo::test::freeArray(T);
  tavlo::test::freeArray(A);
  tavlo::test::freeArray(C);
}
BENCHMARK(Xcorr2NormPathRatio)->Apply(windowsWithRepetitions);

} // namespace
