/*
 * Runs the multi-pass analysis with the program's own analyzer and turns the --passes text into a
 * schedule. analyzeWithPasses wraps the analyzer in a callback for column-major frames, hands it
 * to analyzeMultipass with the run's tests and replacement, and packs the outcome into a Field
 * with a status layer. The storage order changes twice on the way: the row-major images become
 * column-major for the passes, and each frame is turned back before the analyzer sees it.
 */
#include "libtavlo/pass_run.hpp"

#include <stdexcept>
#include <string>

#include "libtavlo/derive/numbers.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/frame_size.hpp"
#include "libtavlo/passes/multipass_analysis.hpp"

namespace tavlo {

namespace {

// Changes the storage order, not the picture: with 480 rows and 640 columns, row 2 of column 1 is
// read at 2 + 1 * 480 = 482 and written at 2 * 640 + 1 = 1281. The frame must hold kFrameRows *
// kFrameCols values.
Image rowMajorFrame(std::span<const double> frame) {
  Image im{kFrameRows, kFrameCols, std::vector<double>(frame.size()), {}};
  for (int c = 0; c < kFrameCols; ++c) {
    for (int r = 0; r < kFrameRows; ++r) {
      im.pixels[static_cast<std::size_t>(r) * kFrameCols + c] =
          frame[static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * kFrameRows];
    }
  }
  return im;
}

} // namespace

PassRunResult analyzeWithPasses(Analyzer& analyzer, const Image& im1, const Image& im2,
                                const Parameters& p, const PassRun& run) {
  const FrameAnalyzer frames = [&](std::span<const double> a, std::span<const double> b,
                                   const WindowSettings& w) {
    Parameters q = p;
    q.nx_pixel = w.rows;
    q.ny_pixel = w.cols;
    q.overlap_x = w.overlapRows;
    q.overlap_y = w.overlapCols;
    q.iu_max = w.maxU;
    q.iv_max = w.maxV;
    const Field f = analyzer.analyze(rowMajorFrame(a), rowMajorFrame(b), q);
    GridField g;
    g.xi = f.xi();
    g.yi = f.yi();
    g.u.assign(f.iu().begin(), f.iu().end());
    g.v.assign(f.iv().begin(), f.iv().end());
    return g;
  };
  // Both vectors must live until analyzeMultipass returns, as it works on views of them.
  const std::vector<double> a = columnMajor(im1), b = columnMajor(im2);
  MultipassAnalysisOptions o;
  o.loop.convergence = run.tolerance;
  o.validation.tests = run.tests;
  o.validation.replace = run.replacement;
  o.reportReplaced = run.reportReplaced;
  MultipassAnalysis r =
      analyzeMultipass({a, im1.rows, im1.cols}, {b, im2.rows, im2.cols}, run.schedule, frames, o);
  PassRunResult out;
  out.field = Field(std::move(r.field.xi), std::move(r.field.yi), std::move(r.field.u),
                    std::move(r.field.v));
  // When replacements are not reported, r.status can still say replaced for a window whose vector
  // is NaN; r.tested names the test it failed.
  const std::vector<Status>& last = run.reportReplaced ? r.status : r.tested;
  std::vector<double> codes(last.size());
  for (std::size_t k = 0; k < codes.size(); ++k) {
    codes[k] = statusCode(last[k]);
  }
  out.field.addLayer({"status", "status",
                      "validation status of the last pass (0 valid, 1 rejected, 2 masked, "
                      "3 low correlation, 4 low peak ratio, 5 outside limits, 6 median outlier, "
                      "7 replaced, 8 not computed)",
                      std::move(codes)});
  out.passes = r.passes;
  out.converged = r.converged;
  return out;
}

PassRun withResultOptions(PassRun run, const ResultOptions& options) {
  run.tests = analysisTests(options);
  run.replacement = options.replacement;
  run.reportReplaced = options.replace;
  return run;
}

// "3" repeats --window three times; "64,32,32" lists the windows ("RxC" for unequal sides).
PassSchedule parsePasses(const std::string& text, const Parameters& p) {
  WindowSettings base;
  base.overlapRows = p.overlap_x;
  base.overlapCols = p.overlap_y;
  base.maxU = p.iu_max;
  base.maxV = p.iv_max;
  try {
    // Digits alone are a count, so "64" asks for 64 passes, not for one pass with a window of 64;
    // "3" with a 32 x 32 window becomes the text "32x32" with count 3.
    if (text.find_first_not_of("0123456789") == std::string::npos) {
      const int count = std::stoi(text);
      // Thrown inside the try so that the handler below puts the option's name in front.
      if (count == 0)
        throw ScheduleError("0 passes: at least one is needed");
      return parseSchedule(formatShortest(p.nx_pixel) + "x" + formatShortest(p.ny_pixel), count,
                           base);
    }
    return parseSchedule(text, 0, base);
  } catch (const std::out_of_range&) {
    throw UsageError("--passes " + text + ": far too many passes");
  } catch (const ScheduleError& e) {
    throw UsageError("--passes " + text + ": " + e.what());
  }
}

} // namespace tavlo
