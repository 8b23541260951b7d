// The subcommands of the program and the pieces they share.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/options.hpp"
#include "libtavlo/image.hpp"
#include "libtavlo/mask_source.hpp"
#include "libtavlo/pass_run.hpp"

namespace tavlo {

struct AnalyzeCommand {
  std::string image1, image2;
  AnalysisOptions options;
  ResultCliOptions results;
  std::vector<std::string> outputs, plots;
  std::string coverage;
  int jobs = 0; // 0: one per core
  bool quiet = false;
};

struct BatchCommand {
  std::vector<std::string> frames;
  std::string list;
  std::string pairs;   // a pairs file
  std::string pairing; // empty: not given (sequential)
  std::string pages;   // empty: 1,2
  bool skipExisting = false;
  std::string stats; // the statistics file
  int jobs = 0;      // 0: one per core
  std::string outDir = ".";
  std::string formats = "csv";
  std::string hdf5;
  bool quiet = false;
  AnalysisOptions options;
  ResultCliOptions results;
};

struct DemoCommand {
  std::string outDir = "tavlo-demo";
  ResultCliOptions results;
};

struct InfoCommand {
  bool json = false;
};

// What analyze, batch and demo share: the settings parsed and checked as far as they can be
// without the images, and the mask file read. Throws UsageError and OptionError.
struct PreparedRun {
  Parameters parameters;
  FrameCrop crop;
  ReadOptions read;              // --max-pixels, --allow-damaged
  std::optional<PassRun> passes; // --passes and --pass-tolerance
  ResultSettings results;
  MaskSource mask;
  NoteSink note; // each kind of note once per run
};
// With readMaskImage false a mask image is left for the caller to read (run.mask stays empty);
// a polygon file is always read.
PreparedRun prepareRun(const AnalysisOptions& analysis, const ResultCliOptions& results,
                       bool readMaskImage = true);
// Throws UsageError when two of the outputs (option as typed, path; "-" is stdout) are the
// same file.
void checkDistinctOutputs(const std::vector<std::pair<std::string, std::filesystem::path>>& named);

int runAnalyzeCommand(const AnalyzeCommand& c);
int runBatchCommand(const BatchCommand& c);
int runDemoCommand(const DemoCommand& c);
int runInfoCommand(const InfoCommand& c);

} // namespace tavlo
