// The subcommands of the program and the pieces they share.
#pragma once

#include <string>
#include <vector>

#include "app/options.hpp"

namespace tavlo {

struct AnalyzeCommand {
  std::string image1, image2;
  AnalysisOptions options;
  std::vector<std::string> outputs;
  std::string plot, coverage;
  std::string plotScale, plotEvery;
  int jobs = 0; // 0: one per core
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
  std::string plotScale, plotEvery;
  AnalysisOptions options;
};

struct DemoCommand {
  std::string outDir = "tavlo-demo";
};

struct InfoCommand {
  bool json = false;
};

int runAnalyzeCommand(const AnalyzeCommand& c);
int runBatchCommand(const BatchCommand& c);
int runDemoCommand(const DemoCommand& c);
int runInfoCommand(const InfoCommand& c);

} // namespace tavlo
