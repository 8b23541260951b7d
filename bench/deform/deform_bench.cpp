// Interpolators and the cost of deformation.
//
// 1. Accuracy: a particle image (pixel-integrated Gaussian particles) is resampled at a uniform
//    sub-pixel offset and compared with the same particles rendered at the offset position:
//    RMS error over the interior, relative to the RMS of the image. Own B-splines of degree 3,
//    5 and 7 against OpenCV's remap (bilinear, cubic convolution, Lanczos 8 x 8).
// 2. Speed of the same resampling, each interpolator's time as a ratio to the degree-7 B-spline
//    timed in the same run (min and median of the repetitions).
// 3. Deformation of a 2304 x 1720 pair against one pass's analysis of that size, estimated as
//    (area / frame area) x the analysis time of one 480 x 640 frame with 32 px windows at 50%
//    overlap, timed in the same run.
// 4. The steps of each pass of a 3-pass analysis of one frame: deformation against analysis.
//
// deform_bench [repetitions]  (default 5, at least 2)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "libtavlo/deform/field_interp.hpp"
#include "libtavlo/deform/image_interp.hpp"
#include "libtavlo/deform/multipass.hpp"
#include "tests/libtavlo/deform/deform_support.hpp"

#ifdef TAVLO_BENCH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace tavlo;
using tavlo::test::ImagePair;
using Clock = std::chrono::steady_clock;

struct Timing {
  double min = 0, median = 0;
};

Timing summarize(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2]};
}

double seconds(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Resamples a rows x cols image at (r + dr, c + dc) for every pixel.
using Resampler =
    std::function<std::vector<double>(const std::vector<double>&, int, int, double, double)>;

Resampler bspline(int degree) {
  return [degree](const std::vector<double>& im, int rows, int cols, double dr, double dc) {
    const BSplineImage s({im, rows, cols}, degree);
    std::vector<double> out(im.size());
    for (int j = 0; j < cols; ++j) {
      for (int i = 0; i < rows; ++i) {
        out[i + static_cast<std::size_t>(rows) * j] = s.at(i + 1 + dr, j + 1 + dc);
      }
    }
    return out;
  };
}

#ifdef TAVLO_BENCH_OPENCV
// The column-major rows x cols image is OpenCV's row-major cols x rows matrix: its x (column)
// is our row and its y our column.
Resampler remap(int mode) {
  return [mode](const std::vector<double>& im, int rows, int cols, double dr, double dc) {
    const cv::Mat src(cols, rows, CV_64F, const_cast<double*>(im.data()));
    cv::Mat mapX(cols, rows, CV_32F), mapY(cols, rows, CV_32F);
    for (int j = 0; j < cols; ++j) {
      for (int i = 0; i < rows; ++i) {
        mapX.at<float>(j, i) = static_cast<float>(i + dr);
        mapY.at<float>(j, i) = static_cast<float>(j + dc);
      }
    }
    cv::Mat dst;
    cv::remap(src, dst, mapX, mapY, mode, cv::BORDER_REFLECT_101);
    return std::vector<double>(dst.ptr<double>(), dst.ptr<double>() + im.size());
  };
}
#endif

struct Method {
  const char* name;
  Resampler run;
};

std::vector<Method> methods() {
  std::vector<Method> m = {
      {"B-spline 3", bspline(3)}, {"B-spline 5", bspline(5)}, {"B-spline 7", bspline(7)}};
#ifdef TAVLO_BENCH_OPENCV
  m.push_back({"cv bilinear", remap(cv::INTER_LINEAR)});
  m.push_back({"cv cubic", remap(cv::INTER_CUBIC)});
  m.push_back({"cv lanczos4", remap(cv::INTER_LANCZOS4)});
#endif
  return m;
}

void accuracy(const std::vector<Method>& ms) {
  constexpr int rows = tavlo::test::kFrameRows, cols = tavlo::test::kFrameCols, margin = 12;
  const double diameters[] = {2, 2.6, 4, 6};
  const double offsets[] = {0.1, 0.25, 0.4, 0.5};
  std::printf("1. Resampling error, RMS over the interior relative to the image's RMS "
              "(offset applied along rows and columns)\n");
  std::printf("%-13s", "diameter/off");
  for (const Method& m : ms) {
    std::printf(" %12s", m.name);
  }
  std::printf("\n");
  for (const double d : diameters) {
    for (const double o : offsets) {
      // Sampling im1 at x + o gives the particles moved by -o: im2 of a pair shifted by -o.
      const ImagePair p = tavlo::test::movedParticlePair(tavlo::test::uniformShift(-o, -o),
                                                         tavlo::test::sigmaOfDiameter(d), 11);
      std::printf("d %-3.1f o %-4.2f", d, o);
      for (const Method& m : ms) {
        const std::vector<double> out = m.run(p.im1, rows, cols, o, o);
        double se = 0, ss = 0;
        for (int j = margin; j < cols - margin; ++j) {
          for (int i = margin; i < rows - margin; ++i) {
            const std::size_t k = i + static_cast<std::size_t>(rows) * j;
            se += (out[k] - p.im2[k]) * (out[k] - p.im2[k]);
            ss += p.im2[k] * p.im2[k];
          }
        }
        std::printf(" %12.2e", std::sqrt(se / ss));
      }
      std::printf("\n");
    }
  }
}

void speed(const std::vector<Method>& ms, int reps) {
  constexpr int rows = tavlo::test::kFrameRows, cols = tavlo::test::kFrameCols;
  const ImagePair p = tavlo::test::movedParticlePair(tavlo::test::uniformShift(0, 0), 0.65, 11);
  std::vector<std::vector<double>> t(ms.size());
  for (int r = 0; r < reps; ++r) {
    for (std::size_t k = 0; k < ms.size(); ++k) {
      t[k].push_back(seconds([&] { (void)ms[k].run(p.im1, rows, cols, 0.3, -0.2); }));
    }
  }
  std::size_t ref = 2; // B-spline 7
  std::printf("\n2. Resampling one 480 x 640 image (prefilter included), %d repetitions\n", reps);
  std::printf("%-13s %10s %10s %12s %12s\n", "method", "min ms", "median ms", "ratio(min)",
              "ratio(med)");
  const Timing tr = summarize(t[ref]);
  for (std::size_t k = 0; k < ms.size(); ++k) {
    const Timing tk = summarize(t[k]);
    std::printf("%-13s %10.2f %10.2f %12.2f %12.2f\n", ms[k].name, tk.min * 1e3, tk.median * 1e3,
                tk.min / tr.min, tk.median / tr.median);
  }
}

void costBesideAnalysis(int reps) {
  constexpr int bigRows = 2304, bigCols = 1720;
  const double tiles = static_cast<double>(bigRows) * bigCols /
                       (static_cast<double>(tavlo::test::kFrameRows) * tavlo::test::kFrameCols);
  // A smooth predictor of a few pixels over a 32 px grid of the large image.
  GridField f;
  for (double x = 24.5; x <= bigRows - 23; x += 16) {
    f.xi.push_back(x);
  }
  for (double y = 24.5; y <= bigCols - 23; y += 16) {
    f.yi.push_back(y);
  }
  for (const double y : f.yi) {
    for (const double x : f.xi) {
      f.u.push_back(2.5 * std::sin(x / 300) + 0.3);
      f.v.push_back(-1.5 * std::cos(y / 250));
    }
  }
  const FieldInterpolant predictor(f);
  const ImagePair big = tavlo::test::movedParticlePair(tavlo::test::uniformShift(0.3, 0.2), 0.65, 5,
                                                       0.03, bigRows, bigCols);
  const ImagePair frame =
      tavlo::test::movedParticlePair(tavlo::test::uniformShift(0.3, 0.2), 0.65, 5);
  tavlo::test::ModuleInstance inst;
  const int threads =
      static_cast<int>(std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
  std::vector<double> tDeform, tDeformN, tFrame, tDeform5, tOneSided;
  for (int r = 0; r < reps; ++r) {
    tDeform.push_back(seconds([&] {
      (void)deformPair({big.im1, bigRows, bigCols}, {big.im2, bigRows, bigCols}, predictor, {7, 1});
    }));
    tOneSided.push_back(seconds([&] {
      (void)deformPair({big.im1, bigRows, bigCols}, {big.im2, bigRows, bigCols}, predictor,
                       {7, 1, 0});
    }));
    tDeform5.push_back(seconds([&] {
      (void)deformPair({big.im1, bigRows, bigCols}, {big.im2, bigRows, bigCols}, predictor, {5, 1});
    }));
    tDeformN.push_back(seconds([&] {
      (void)deformPair({big.im1, bigRows, bigCols}, {big.im2, bigRows, bigCols}, predictor,
                       {7, threads});
    }));
    tFrame.push_back(seconds([&] {
      (void)tavlo::test::analyzeFrame(inst, tavlo::test::frameView(frame.im1),
                                      tavlo::test::frameView(frame.im2), WindowSettings{});
    }));
  }
  const Timing d = summarize(tDeform), d5 = summarize(tDeform5), dn = summarize(tDeformN),
               a = summarize(tFrame), d1 = summarize(tOneSided);
  std::printf("\n3. Deformation of a %d x %d pair against one pass's analysis of that size\n",
              bigRows, bigCols);
  std::printf("   (%d repetitions; analysis = %.2f frames x one 480 x 640 frame, 32 px windows, "
              "50%% overlap, one thread)\n",
              reps, tiles);
  std::printf("%-34s %10s %10s\n", "", "min s", "median s");
  std::printf("%-34s %10.3f %10.3f\n", "one frame's analysis", a.min, a.median);
  std::printf("%-34s %10.3f %10.3f\n", "analysis estimate (frames x frame)", tiles * a.min,
              tiles * a.median);
  std::printf("%-34s %10.3f %10.3f\n", "deformation, degree 7, 1 thread", d.min, d.median);
  std::printf("%-34s %10.3f %10.3f\n", "deformation, degree 5, 1 thread", d5.min, d5.median);
  std::printf("%-34s %10.3f %10.3f\n", "second image only, degree 7", d1.min, d1.median);
  std::printf("%-30s %2d %10.3f %10.3f\n", "deformation, degree 7, threads", threads, dn.min,
              dn.median);
  std::printf("deformation / analysis, both on one thread: degree 7: min %.3f median %.3f; "
              "degree 5: min %.3f median %.3f\n",
              d.min / (tiles * a.min), d.median / (tiles * a.median), d5.min / (tiles * a.min),
              d5.median / (tiles * a.median));
  std::printf("second image only (the multi-pass default) / analysis: min %.3f median %.3f\n",
              d1.min / (tiles * a.min), d1.median / (tiles * a.median));
}

// Every pass of a 3-pass analysis of one 480 x 640 frame, split into its steps.
void costPerPass(int reps) {
  const ImagePair p = tavlo::test::movedParticlePair(tavlo::test::vortexField(), 0.75, 8);
  tavlo::test::ModuleInstance inst;
  const AnalyzePass analyze = [&](ColumnView a, ColumnView b, const WindowSettings& w) {
    return tavlo::test::analyzeFrame(inst, a, b, w);
  };
  MultipassOptions o;
  o.convergence = 0;
  std::vector<std::vector<double>> deform(3), analysis(3), ratio(3);
  for (int r = 0; r < reps; ++r) {
    const MultipassResult res =
        multipass(tavlo::test::frameView(p.im1), tavlo::test::frameView(p.im2),
                  parseSchedule("32", 3), analyze, tavlo::test::medianFill, o);
    for (int k = 0; k < 3; ++k) {
      deform[k].push_back(res.reports[k].deformSeconds);
      analysis[k].push_back(res.reports[k].analysisSeconds);
      ratio[k].push_back(res.reports[k].deformSeconds / res.reports[k].analysisSeconds);
    }
  }
  std::printf(
      "\n4. Passes of a 3 x 32 px analysis of one 480 x 640 frame, %d repetitions, seconds\n",
      reps);
  std::printf("%5s %18s %18s %22s\n", "pass", "deform min/med", "analysis min/med",
              "deform/analysis min/med");
  for (int k = 0; k < 3; ++k) {
    const Timing d = summarize(deform[k]), a = summarize(analysis[k]), q = summarize(ratio[k]);
    std::printf("%5d %8.4f %9.4f %8.3f %9.3f %10.3f %11.3f\n", k + 1, d.min, d.median, a.min,
                a.median, q.min, q.median);
  }
}

} // namespace

int main(int argc, char** argv) {
  // scripts/bench passes Google Benchmark's flags to every benchmark; they mean nothing here.
  const int reps = argc > 1 && argv[1][0] != '-' ? std::max(2, std::atoi(argv[1])) : 5;
  const std::vector<Method> ms = methods();
  accuracy(ms);
  speed(ms, reps);
  costBesideAnalysis(reps);
  costPerPass(reps);
  return 0;
}
