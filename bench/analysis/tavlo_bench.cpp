// The displacement driver, native. BM_Tavlo times whole calls on a 480 x 640 particle-image
// pair at 50% overlap; BM_WindowCorrelations times only the xcorr2_norm calls of the same
// windows (manual time: the sum of the calls, nothing else), with the findpeak32 calls summed
// into a counter, so that the driver's own share of a call is the difference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "analysis/Tavlo.h"
#include "analysis/findpeak32.h"
#include "api/record_table.h"
#include "correlation/xcorr2_norm.h"
#include "tests/support/particles.hpp"
#include "zelrt/runtime.hpp"

extern "C" void** JIT_init_mem_fcn(void);
extern "C" void JIT_release_mem_fcn(void** ptr_gvar_instance);

namespace {

constexpr int kRows = 480;
constexpr int kCols = 640;

using Images = tavlo::test::ImagePair;

// Moved by 2.3 rows and -1.7 columns in the second image.
const Images& images() {
  static const Images im = tavlo::test::particlePair(2.3, -1.7);
  return im;
}

class Instance {
public:
  Instance() : table_(JIT_init_mem_fcn()) {
    *static_cast<uint8_t**>(table_[ZEL_ENTRY_BREAK]) = zelrtGetBreakCheckFlagAddressR2012b();
  }
  ~Instance() { JIT_release_mem_fcn(table_); }
  void** table() const { return table_; }

private:
  void** table_;
};

void BM_Tavlo(benchmark::State& state) {
  Instance inst;
  const Images& im = images();
  const double n = static_cast<double>(state.range(0));
  int windows = 0;
  auto body = [&](zelrtStack* sp) {
    zexArray_real_T *xi, *yi, *iu, *iv;
    zexInit_real_T(sp, &xi, 2, zelRTE(inst.table(), api_1_1), false);
    zexInit_real_T(sp, &yi, 2, zelRTE(inst.table(), api_1_1), false);
    zexInit_real_T(sp, &iu, 2, zelRTE(inst.table(), api_1_1), false);
    zexInit_real_T(sp, &iv, 2, zelRTE(inst.table(), api_1_1), false);
    Tavlo(inst.table(), sp, im.im1.data(), im.im2.data(), n, n, 0.5, 0.5, 0.0, 0.0, 0.0, xi, yi, iu,
          iv);
    windows = iu->size[0] * iu->size[1];
    zexFree_real_T(sp, &xi);
    zexFree_real_T(sp, &yi);
    zexFree_real_T(sp, &iu);
    zexFree_real_T(sp, &iv);
  };
  for (auto _ : state) {
    if (zelrt::trap(body)) {
      state.SkipWithError("the call failed");
      break;
    }
  }
  state.counters["windows"] = windows;
}
BENCHMARK(BM_Tavlo)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// One window's template and clipped search region, as the driver cuts them.
struct Window {
  int r0, r1, c0, c1;     // template rows r0+1..r1, columns c0+1..c1
  int sr0, sr1, sc0, sc1; // search region likewise
};

std::vector<Window> windowsOf(int n) {
  // Centres from floor(0.75 n) + 0.5 in steps of n / 2 up to (L - ceil(0.75 n)) + 1; window
  // start = centre - (n / 2 + 0.5), one-based; margin n / 4. For n a multiple of 4 all of these are
  // whole.
  const int step = n / 2, h = (3 * n) / 4, half = n / 2, wn = n / 4;
  std::vector<int> rows, cols;
  for (int c = h; c + 0.5 <= kRows - h + 1; c += step) {
    rows.push_back(c - half - 1); // zero-based first row
  }
  for (int c = h; c + 0.5 <= kCols - h + 1; c += step) {
    cols.push_back(c - half - 1);
  }
  std::vector<Window> w;
  for (int c0 : cols) {
    for (int r0 : rows) {
      w.push_back({r0, r0 + n, c0, c0 + n, std::max(0, r0 - wn), std::min(kRows, r0 + n + wn),
                   std::max(0, c0 - wn), std::min(kCols, c0 + n + wn)});
    }
  }
  return w;
}

void cut(const zelrtStack* sp, const zelrtRTEInfo* rte, zexArray_real_T* a,
         const std::vector<double>& im, int r0, int r1, int c0, int c1) {
  const int old = a->size[0] * a->size[1];
  a->size[0] = r1 - r0;
  a->size[1] = c1 - c0;
  zexEnsureCapacity_real_T(sp, a, old, rte);
  for (int s = 0; s < c1 - c0; ++s) {
    for (int r = 0; r < r1 - r0; ++r) {
      a->data[r + (r1 - r0) * s] = im[(r0 + r) + kRows * (c0 + s)];
    }
  }
}

void BM_WindowCorrelations(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  Instance inst;
  const Images& im = images();
  const std::vector<Window> windows = windowsOf(static_cast<int>(state.range(0)));
  clock::duration correlate{}, peak{};
  auto body = [&](zelrtStack* sp) {
    zexArray_real_T *T, *A, *C3;
    zexInit_real_T(sp, &T, 2, zelRTE(inst.table(), api_1_1), false);
    zexInit_real_T(sp, &A, 2, zelRTE(inst.table(), api_1_1), false);
    zexInit_real_T(sp, &C3, 2, zelRTE(inst.table(), api_1_1), false);
    for (const Window& w : windows) {
      cut(sp, zelRTE(inst.table(), api_1_1), T, im.im1, w.r0, w.r1, w.c0, w.c1);
      cut(sp, zelRTE(inst.table(), api_1_1), A, im.im2, w.sr0, w.sr1, w.sc0, w.sc1);
      const auto t0 = clock::now();
      xcorr2_norm(inst.table(), sp, T, A, C3);
      const auto t1 = clock::now();
      double xpeak, ypeak, max_f;
      findpeak32(inst.table(), sp, C3, &xpeak, &ypeak, &max_f);
      const auto t2 = clock::now();
      benchmark::DoNotOptimize(xpeak);
      correlate += t1 - t0;
      peak += t2 - t1;
    }
    zexFree_real_T(sp, &T);
    zexFree_real_T(sp, &A);
    zexFree_real_T(sp, &C3);
  };
  double peakSeconds = 0;
  for (auto _ : state) {
    correlate = peak = clock::duration{};
    if (zelrt::trap(body)) {
      state.SkipWithError("a window failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(correlate).count());
    peakSeconds += std::chrono::duration<double>(peak).count();
  }
  state.counters["windows"] = static_cast<double>(windows.size());
  state.counters["findpeak32_ms"] =
      benchmark::Counter(peakSeconds * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WindowCorrelations)->Arg(32)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
