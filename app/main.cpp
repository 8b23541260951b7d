// tavlo: displacement fields from image pairs, through the analysis extension.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "app/commands.hpp"
#include "app/report.hpp"
#include "libtavlo/locations.hpp"
#include "libtavlo/option_error.hpp"
#include "tavlo/version.h"
#include "zelrt/runtime.hpp"

namespace {

using namespace tavlo;

// Shared by analyze and batch. The options are bound to o by reference, so o must outlive the
// parse. default_str only sets what the help shows; the value used without the option comes from
// elsewhere, and the two must be kept in step.
void addAnalysisOptions(CLI::App* app, AnalysisOptions& o) {
  app->add_option("--window", o.window, "window extent NX[xNY] in pixels (rows x columns)")
      ->default_str("32");
  app->add_option("--overlap", o.overlap, "overlap fraction OX[xOY] of neighbouring windows")
      ->default_str("0.5");
  // For a 32 px window, 0 means a limit of about 10.7 px.
  app->add_option("--max-disp", o.maxDisp,
                  "displacement limits U[xV] in pixels; 0 (both) means a third of the window")
      ->default_str("0");
  // "101,201" takes rows 101 to 580 and columns 201 to 840.
  app->add_option("--crop", o.crop,
                  "analyse only the region ROW,COL[,HEIGHT,WIDTH] of both images: its 1-based "
                  "top-left pixel and its extent (default 480 x 640); positions stay in the "
                  "coordinates of the whole image");
  // A lone number is a count, so "3" means three passes of --window and not one pass of 3 px
  // windows.
  app->add_option("--passes", o.passes,
                  "multi-pass analysis: a count N (N passes of --window) or the windows of "
                  "each pass, e.g. 64,32,32 (RxC for unequal sides)");
  app->add_option("--pass-tolerance", o.passTolerance,
                  "stop the passes once the RMS change of a final-window pass is below this "
                  "(px; 0: run every pass)")
      ->default_str("0.01");
  // The suffix is not interpreted here; prepareRun hands the typed options to
  // parseAnalysisOptions.
  app->add_option("--max-pixels", o.maxPixels,
                  "refuse images of more than N pixels (250M, 1G, ...), before reading them")
      ->default_str("250M");
  app->add_flag("--allow-damaged", o.allowDamaged,
                "read what the decoder makes of a truncated or corrupt image instead of failing");
}

// Shared by analyze, batch and demo, so an option added here appears in all three. The group names
// only sort the help text.
void addResultOptions(CLI::App* app, ResultCliOptions& o) {
  const char* validation = "Validation (on by default)";
  app->add_flag("--no-validate", o.noValidate,
                "turn every test off: only the analysis's rejection and the mask remain")
      ->group(validation);
  app->add_option("--min-corr", o.minCorr,
                  "least correlation coefficient of a valid window, -1 to 1, or off")
      ->default_str("0.5")
      ->group(validation);
  // The 1.2 is advice in the help text; no default is shown for this option.
  app->add_option("--min-peak-ratio", o.minPeakRatio,
                  "least ratio of the best to the second correlation peak (1.2 is usual)")
      ->group(validation);
  app->add_option("--limits", o.limits,
                  "umin,umax,vmin,vmax: global limits of u and v, in the vectors' unit")
      ->group(validation);
  app->add_option("--std-threshold", o.stdThreshold,
                  "reject vectors more than K standard deviations from the mean (3 is usual)")
      ->group(validation);
  app->add_option("--median-eps", o.medianEps, "epsilon of the normalised median test, pixels")
      ->default_str("0.1")
      ->group(validation);
  app->add_option("--median-threshold", o.medianThreshold,
                  "threshold of the normalised median test, or off")
      ->default_str("2")
      ->group(validation);
  app->add_flag("--replace", o.replace, "fill outliers from their valid neighbours")
      ->group(validation);
  app->add_option("--replace-iterations", o.replaceIterations,
                  "rounds of replacement, 1 to 1000 (a hole twice as wide is filled)")
      ->default_str("5")
      ->group(validation);
  app->add_option("--mask", o.mask,
                  "FILE: a mask image of the frames' size (non-zero = excluded) or polygons "
                  "in a .json file")
      ->group(validation);
  // More than, not at least: at 0.5 a 32 x 32 window of 1024 pixels is masked from 513 masked
  // pixels on.
  app->add_option("--mask-fraction", o.maskFraction,
                  "a window is masked when more than this fraction of it is")
      ->default_str("0.5")
      ->group(validation);

  const char* units = "Coordinates, units and derived fields";
  // The two forms are reciprocal: 12.5px/mm is the same scale as 0.08mm/px.
  app->add_option("--scale", o.scale,
                  "length units per pixel (0.08 with --units mm, 0.08mm/px) or pixels per unit "
                  "(12.5px/mm)")
      ->group(units);
  app->add_option("--units", o.units, "the length unit of --scale (mm, um, ...)")->group(units);
  // With 0.08 mm/px and 2ms, a displacement of 4 px is 0.32 mm in 0.002 s, which is 160 mm/s.
  app->add_option("--dt", o.dt,
                  "time between the two frames (0.002, 2ms, 500us): vectors become velocities")
      ->group(units);
  app->add_flag("--y-up", o.yUp, "y upward from the bottom row (default: y is the image row)")
      ->group(units);
  app->add_option("--derive", o.derive,
                  "LIST of vorticity, divergence, strain, green-lagrange, magnitude")
      ->group(units);
  app->add_flag("--raw", o.raw, "also write the analysis's own xi, yi, iu, iv")->group(units);

  // main puts --plot into a group by the same literal text; change both together, or the help
  // shows two groups.
  const char* plots = "Pictures";
  app->add_option("--plot-field", o.plotField,
                  "colour the windows by magnitude, u, v, corr, peak_ratio or a derived field")
      ->group(plots);
  app->add_option("--plot-range", o.plotRange, "MIN,MAX: fixed range of the colours")->group(plots);
  app->add_option("--plot-hide", o.plotHide, "LIST of outliers, replaced, masked not to draw")
      ->group(plots);
  app->add_option("--plot-scale", o.plotScale,
                  "arrow length in screen pixels per pixel of displacement (default: the median "
                  "arrow is 0.8 of the arrow spacing)")
      ->group(plots);
  app->add_option("--plot-every", o.plotEvery,
                  "draw the arrow of every K-th window along each axis (default: as few as keep "
                  "arrows about 8 screen pixels apart)")
      ->group(plots);
}

} // namespace

int main(int argc, char** argv) {
  zelrt::tuneAllocator();
  // The extension and the reader library: beside the program in a build tree, in the library
  // directory of an installed (or copied) tree.
  setCompanionDirectories({programDirectory(), programDirectory() / TAVLO_COMPANION_DIR});

  CLI::App app{"tavlo: displacement fields between image pairs by digital image correlation",
               "tavlo"};
  // Exactly one subcommand must be given, which the last return of main relies on.
  app.require_subcommand(1);
  app.set_version_flag("--version", "tavlo " TAVLO_VERSION);

  // The command structs live in main because the parser writes into them by reference and the
  // dispatch below reads them.
  AnalyzeCommand analyze;
  CLI::App* a = app.add_subcommand("analyze", "measure the displacement field from IM1 to IM2");
  a->add_option("IM1", analyze.image1,
                "first image (TIFF, PNG, BMP, JPEG, PNM or .npy), of any size from one window")
      ->required();
  a->add_option("IM2", analyze.image2, "second image, of the same size")->required();
  addAnalysisOptions(a, analyze.options);
  addResultOptions(a, analyze.results);
  // expected(1) lets each -o take a single value, so the image names after it are not swallowed;
  // TakeAll then keeps every repetition. "-o a.csv -o b.json IM1 IM2" gives two outputs and two
  // images.
  a->add_option("-o,--output", analyze.outputs,
                "write the field to FILE (.csv, .json, .npy, .vtk or Tecplot .dat; - for CSV on "
                "stdout); may be repeated")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  a->add_option("--plot", analyze.plots,
                "draw the field over image 1 (.png, .svg or .pdf); may be repeated")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group("Pictures");
  a->add_option("--jobs", analyze.jobs,
                "worker processes for the tiles of a large image (default: one per core, at "
                "most one per tile)");
  // With this option runAnalyzeCommand uses one job, whatever --jobs says.
  a->add_option("--coverage", analyze.coverage,
                "write the extension's coverage record after the run as JSON (the analysis then "
                "runs in this process)");
  a->add_flag("-q,--quiet", analyze.quiet, "print nothing but errors");

  BatchCommand batch;
  CLI::App* b = app.add_subcommand("batch", "analyze a sequence of frames pair by pair");
  b->add_option("FRAME", batch.frames,
                "frames (taken in natural order), double-frame TIFFs or videos");
  b->add_option("--list", batch.list, "read the frames from FILE, one path a line");
  b->add_option("--pairs", batch.pairs,
                "read the pairs from FILE, two paths a line (instead of frames)");
  // Four frames make three pairs in sequential mode and two in consecutive mode. The field stays
  // empty unless the option is typed, so a default can be told from an explicit choice.
  b->add_option("--pairing", batch.pairing,
                "sequential (1-2, 2-3, ...), consecutive (1-2, 3-4, ...), reference[:FRAME] "
                "(every frame against one) or pattern (name_A with name_B)")
      ->default_str("sequential");
  b->add_option("--pages", batch.pages, "the pages A,B of each double-frame file")
      ->default_str("1,2");
  b->add_flag("--skip-existing", batch.skipExisting,
              "leave the pairs whose outputs all exist (to resume a stopped batch)");
  b->add_option("--stats", batch.stats,
                "write the statistics over all pairs (mean, standard deviations, Reynolds "
                "stress, samples per window, and the mean, deviation and samples of each --derive "
                "field) to FILE; the format comes from its extension");
  b->add_option("--jobs", batch.jobs, "worker processes (default: one per core)");
  b->add_option("-o,--output", batch.outDir, "directory for the outputs (created if missing)")
      ->default_str(".");
  // The names come from formatNames(), so this part of the help follows the list of formats
  // without an edit here.
  b->add_option("--format", batch.formats,
                "outputs per pair: " + formatNames() + " (comma-separated; dat is Tecplot)")
      ->default_str("csv");
  b->add_option("--hdf5", batch.hdf5,
                "also write every pair's field into this one HDF5 file (frames x rows x columns)");
  b->add_flag("-q,--quiet", batch.quiet, "no progress and no line per pair");
  addAnalysisOptions(b, batch.options);
  addResultOptions(b, batch.results);

  DemoCommand demo;
  CLI::App* d = app.add_subcommand(
      "demo", "analyze a synthetic image pair with a known displacement and report the error");
  d->add_option("--out", demo.outDir, "directory for the results")->default_str("tavlo-demo");
  // Only the result options are offered; runDemoCommand runs the analysis with its defaults.
  addResultOptions(d, demo.results);

  InfoCommand info;
  CLI::App* i = app.add_subcommand("info", "show what the analysis extension reports about itself");
  i->add_flag("--json", info.json, "as JSON");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive as parse errors, with exit code 0. app.exit prints their
    // text and returns that code, so they do not end as usage errors.
    if (e.get_exit_code() == 0)
      return app.exit(e);
    std::fprintf(stderr, "tavlo: error: %s\n", e.what());
    std::fprintf(stderr, "  run 'tavlo --help' or 'tavlo SUBCOMMAND --help' for the usage\n");
    return kExitUsage;
  }

  // Parsing has its own try block above, so what is caught below comes from running a command.
  try {
    if (a->parsed())
      return runAnalyzeCommand(analyze);
    if (b->parsed())
      return runBatchCommand(batch);
    if (d->parsed())
      return runDemoCommand(demo);
    // No test is needed: one subcommand is required, and the other three have been ruled out.
    return runInfoCommand(info);
  } catch (const ProgramError& e) {
    // Handlers are tried in order, so the specific ones come first. This one keeps the exit status
    // that the error carries.
    printReport(e);
    return e.exitStatus();
  } catch (const OptionError& e) {
    // Wrapped in a UsageError so that a bad option value is reported in the same form as other
    // usage mistakes.
    printReport(UsageError(e.what()));
    return kExitUsage;
  } catch (const std::exception& e) {
    // Everything else derived from std::exception, such as a failed allocation, ends as a plain
    // message and the general failure status.
    std::fprintf(stderr, "tavlo: error: %s\n", e.what());
    return kExitFailed;
  }
}
