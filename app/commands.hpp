// The subcommands of the program and the pieces they share.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/errors.hpp"
#include "app/field.hpp"
#include "app/image.hpp"
#include "app/options.hpp"
#include "app/outputs.hpp"

namespace tavlo {

struct AnalyzeCommand {
  std::string image1, image2;
  AnalysisOptions options;
  std::vector<std::string> outputs;
  std::string plot, coverage;
};

struct BatchCommand {
  std::vector<std::string> frames;
  std::string list;
  std::string pairing = "sequential";
  int jobs = 0; // 0: one per core
  std::string outDir = ".";
  std::string formats = "csv";
  AnalysisOptions options;
};

struct DemoCommand {
  std::string outDir = "tavlo-demo";
};

struct InfoCommand {
  bool json = false;
};

int runAnalyze(const AnalyzeCommand& c);
int runBatch(const BatchCommand& c);
int runDemo(const DemoCommand& c);
int runInfo(const InfoCommand& c);

// Reads one frame, and crops it when asked.
Image loadFrame(const std::filesystem::path& path, const AnalysisSettings& settings);

// Stages one output of a finished analysis: a field file or, for a plot format, the picture.
void stageOutput(OutputSet& set, Format format, const std::filesystem::path& target,
                 const Field& field, const RunInfo& info, const Image& image1);

std::string plotTitle(const std::string& image1, const std::string& image2);

} // namespace tavlo
