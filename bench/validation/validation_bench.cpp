// The validation unit's cost, and that of the program's whole results step, on the field of a
// 2304 x 1720 image (32 x 32 windows at 50% overlap: 142 x 105 = 14910 windows), against the
// analysis itself.
//
// Each iteration times the native analysis of one 480 x 640 frame (1064 windows of the same
// size) and then the operation, one right after the other, so that both see the machine at the
// same speed. The figure is
//     ratio = operation time / (frame time x 14910 / 1064),
// the operation's cost as a share of analysing the whole image's windows, reported as the
// minimum and median over the iterations (with both times' medians).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "analysis/Tavlo.h"
#include "libtavlo/results.hpp"
#include "libtavlo/validation/validation.hpp"
#include "tests/libtavlo/validation/fields.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using namespace tavlo;
using clock_type = std::chrono::steady_clock;

constexpr int kRows = 2304, kCols = 1720;
constexpr int kFrameRows = 480, kFrameCols = 640;

struct Scene {
  test::Image im1, im2, frame1, frame2;
  test::TestField field;
  std::vector<double> corr;
  PixelMask mask;
};

// A textured pair moved by (2, -1) px, a smooth field with noise, 2% spurious vectors and a
// noise strip, and a mask over a corner.
const Scene& scene() {
  static const Scene s = [] {
    Scene s;
    s.im1 = test::makeImage(kRows, kCols, [](int r, int c) { return test::texture(r, c); });
    s.im2 = test::makeImage(kRows, kCols, [](int r, int c) { return test::texture(r - 2, c + 1); });
    s.frame1 =
        test::makeImage(kFrameRows, kFrameCols, [](int r, int c) { return test::texture(r, c); });
    s.frame2 = test::makeImage(kFrameRows, kFrameCols,
                               [](int r, int c) { return test::texture(r - 2, c + 1); });
    s.field = test::smoothField(142, 105, 0.05, 1);
    test::Rng rng(2);
    for (int n = 0; n < 300; ++n) {
      const std::size_t k = rng.below(s.field.u.size());
      s.field.u[k] = rng.uniform(-8, 8);
    }
    for (std::size_t j = 0; j < s.field.cols(); ++j) {
      s.field.v[s.field.index(70, j)] = rng.uniform(-8, 8);
    }
    s.corr.assign(s.field.u.size(), 0.9);
    const std::vector<Polygon> corner = {{{-0.5, -0.5}, {600, -0.5}, {-0.5, 500}}};
    s.mask = maskFromPolygons(corner, kRows, kCols);
    return s;
  }();
  return s;
}

double frameAnalysisSeconds(const test::ModuleInstance& inst) {
  const Scene& s = scene();
  zexArray_real_T* out[4];
  for (auto*& a : out) {
    a = test::makeRealArray(0, 0, {});
  }
  const auto t0 = clock_type::now();
  auto body = [&](const zelrtStack* sp) {
    Tavlo(inst.table(), sp, s.frame1.data.data(), s.frame2.data.data(), 32, 32, 0.5, 0.5, 0, 0, 0,
          out[0], out[1], out[2], out[3]);
  };
  const bool failed = test::runModule(body).has_value();
  const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  for (auto* a : out) {
    test::freeArray(a);
  }
  return failed ? -1 : seconds;
}

double median(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  return x.size() % 2 ? x[x.size() / 2] : 0.5 * (x[x.size() / 2 - 1] + x[x.size() / 2]);
}

void againstAnalysis(benchmark::State& state, const std::function<void()>& op) {
  test::ModuleInstance inst;
  const double scale = 14910.0 / 1064.0;
  std::vector<double> ratio, opMs, frameMs;
  for (auto _ : state) {
    const double frame = frameAnalysisSeconds(inst);
    if (frame < 0) {
      state.SkipWithError("the frame analysis failed");
      return;
    }
    const auto t0 = clock_type::now();
    op();
    const double t = std::chrono::duration<double>(clock_type::now() - t0).count();
    state.SetIterationTime(t);
    ratio.push_back(t / (frame * scale));
    opMs.push_back(t * 1e3);
    frameMs.push_back(frame * 1e3);
  }
  state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
  state.counters["ratio_median"] = median(ratio);
  state.counters["op_ms"] = median(opMs);
  state.counters["frame_ms"] = median(frameMs);
  state.counters["image_ms"] = median(frameMs) * scale;
}

FieldView view() {
  return scene().field.view();
}

void BM_ValidateAndReplace(benchmark::State& state) {
  const Scene& s = scene();
  std::size_t replaced = 0;
  againstAnalysis(state, [&] {
    const std::vector<Status> status = validate({view(), s.corr, {}, {}, {}}, ValidationOptions{});
    const ReplacedField r = replaceOutliers(view(), status, {}, {});
    replaced = countStatuses(r.status)[Status::replaced];
    benchmark::DoNotOptimize(r.u.data());
  });
  state.counters["replaced"] = static_cast<double>(replaced);
}

void BM_MaskWindows(benchmark::State& state) {
  const Scene& s = scene();
  againstAnalysis(state, [&] {
    const std::vector<std::uint8_t> m = maskWindows(s.mask, view().grid);
    benchmark::DoNotOptimize(m.data());
  });
}

void BM_CorrelationField(benchmark::State& state) {
  const Scene& s = scene();
  test::TestField f = s.field;
  f.u.assign(f.u.size(), 2.3);
  f.v.assign(f.v.size(), -0.6);
  againstAnalysis(state, [&] {
    const std::vector<double> c =
        correlationField(f.view(), s.im1.view(), s.im2.view(), static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(c.data());
  });
}

void BM_PeakRatioField(benchmark::State& state) {
  const Scene& s = scene();
  againstAnalysis(state, [&] {
    const std::vector<double> r =
        peakRatioField(view().grid, s.im1.view(), s.im2.view(), analysisSearchMargin(32),
                       static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(r.data());
  });
}

// The program's whole step from the analysis's field to its outputs' layers (computeResults):
// the correlation coefficient, the mask, the default validation, replacement, the user's grid
// and vorticity, on the scene's image and field.
void BM_ProgramResults(benchmark::State& state) {
  const Scene& s = scene();
  auto rowMajor = [](const test::Image& im) {
    tavlo::Image out;
    out.rows = im.rows;
    out.cols = im.cols;
    out.pixels.resize(im.data.size());
    for (int r = 0; r < im.rows; ++r)
      for (int c = 0; c < im.cols; ++c)
        out.pixels[static_cast<std::size_t>(r) * im.cols + c] =
            im.data[static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * im.rows];
    return out;
  };
  const tavlo::Image im1 = rowMajor(s.im1), im2 = rowMajor(s.im2);
  // The images' own shift with 0.05 px of noise, and 2% spurious vectors.
  test::TestField f = s.field;
  test::Rng rng(3);
  for (std::size_t k = 0; k < f.u.size(); ++k) {
    f.u[k] = 2 + 0.05 * rng.normal();
    f.v[k] = -1 + 0.05 * rng.normal();
  }
  for (int n = 0; n < 300; ++n)
    f.u[rng.below(f.u.size())] = rng.uniform(-8, 8);
  const Field field(f.xr, f.yc, f.u, f.v);
  ResultOptions o;
  o.replace = true;
  o.derive.vorticity = true;
  o.threads = static_cast<int>(state.range(0));
  std::size_t valid = 0;
  againstAnalysis(state, [&] {
    const Results r = computeResults(field, im1, im2, Parameters{}, o, &s.mask);
    valid = r.counts[Status::valid];
    benchmark::DoNotOptimize(r.layers.data());
  });
  state.counters["valid"] = static_cast<double>(valid);
}

BENCHMARK(BM_ValidateAndReplace)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramResults)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskWindows)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
// The argument is the number of threads.
BENCHMARK(BM_CorrelationField)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakRatioField)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

} // namespace
