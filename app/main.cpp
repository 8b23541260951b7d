// tavlo: displacement fields from image pairs, through the analysis extension.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "app/commands.hpp"
#include "app/report.hpp"

namespace {

using namespace tavlo;

void addAnalysisOptions(CLI::App* app, AnalysisOptions& o) {
  app->add_option("--window", o.window, "window extent NX[xNY] in pixels (rows x columns)")
      ->default_str("32");
  app->add_option("--overlap", o.overlap, "overlap fraction OX[xOY] of neighbouring windows")
      ->default_str("0.5");
  app->add_option("--max-disp", o.maxDisp,
                  "displacement limits U[xV] in pixels; 0 (both) means a third of the window")
      ->default_str("0");
  app->add_option("--mode", o.mode, "mode value M, passed to the analysis")->default_str("0");
  app->add_option("--crop", o.crop,
                  "take the 480 x 640 region whose top-left pixel is ROW,COL (1-based)");
  app->add_option("--max-pixels", o.maxPixels,
                  "refuse images of more than N pixels (250M, 1G, ...), before reading them")
      ->default_str("250M");
  app->add_flag("--allow-damaged", o.allowDamaged,
                "read what the decoder makes of a truncated or corrupt image instead of failing");
}

} // namespace

int main(int argc, char** argv) {
  CLI::App app{"tavlo: displacement fields between image pairs by digital image correlation",
               "tavlo"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "tavlo 0.1.0");

  AnalyzeCommand analyze;
  CLI::App* a = app.add_subcommand("analyze", "measure the displacement field from IM1 to IM2");
  a->add_option("IM1", analyze.image1, "first image (TIFF, PNG, BMP, JPEG, PNM or .npy)")
      ->required();
  a->add_option("IM2", analyze.image2, "second image")->required();
  addAnalysisOptions(a, analyze.options);
  a->add_option("-o,--output", analyze.outputs,
                "write the field to FILE (.csv, .json, .npy or .vtk); may be repeated")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  a->add_option("--plot", analyze.plot, "draw the field over image 1 (.png, .svg or .pdf)");
  a->add_option("--coverage", analyze.coverage,
                "write the extension's coverage record after the run as JSON");

  BatchCommand batch;
  CLI::App* b = app.add_subcommand("batch", "analyze a sequence of frames pair by pair");
  b->add_option("FRAME", batch.frames, "frames in order");
  b->add_option("--list", batch.list, "read the frames from FILE, one path a line");
  b->add_option("--pairing", batch.pairing,
                "sequential (1-2, 2-3, ...) or consecutive (1-2, 3-4, ...)")
      ->default_str("sequential");
  b->add_option("--jobs", batch.jobs, "worker processes (default: one per core)");
  b->add_option("-o,--output", batch.outDir, "directory for the outputs (created if missing)")
      ->default_str(".");
  b->add_option("--format", batch.formats,
                "outputs per pair: csv, json, npy, vtk, png, svg, pdf (comma-separated)")
      ->default_str("csv");
  addAnalysisOptions(b, batch.options);

  DemoCommand demo;
  CLI::App* d = app.add_subcommand(
      "demo", "analyze a synthetic image pair with a known displacement and report the error");
  d->add_option("--out", demo.outDir, "directory for the results")->default_str("tavlo-demo");

  InfoCommand info;
  CLI::App* i = app.add_subcommand("info", "show what the analysis extension reports about itself");
  i->add_flag("--json", info.json, "as JSON");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0)
      return app.exit(e);
    std::fprintf(stderr, "tavlo: error: %s\n", e.what());
    std::fprintf(stderr, "  run 'tavlo --help' or 'tavlo SUBCOMMAND --help' for the usage\n");
    return kExitUsage;
  }

  try {
    if (a->parsed())
      return runAnalyzeCommand(analyze);
    if (b->parsed())
      return runBatchCommand(batch);
    if (d->parsed())
      return runDemoCommand(demo);
    return runInfoCommand(info);
  } catch (const ProgramError& e) {
    printReport(e);
    return e.exitStatus();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavlo: error: %s\n", e.what());
    return kExitFailed;
  }
}
