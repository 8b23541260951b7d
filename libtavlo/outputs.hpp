// The outputs of a finished analysis: what every format is rendered from, and how one output
// joins a set.
#pragma once

#include <filesystem>
#include <string>

#include "libtavlo/formats.hpp"
#include "libtavlo/image.hpp"
#include "libtavlo/output_set.hpp"
#include "libtavlo/plot.hpp"
#include "libtavlo/results.hpp"
#include "libtavlo/writers.hpp"

namespace tavlo {

struct OutputData {
  const Results& results;
  const RunInfo& info;
  const Image& image1; // the background of a plot: the region analysed
  PlotOptions plot{};  // its offset is taken from info.crop
};

// Renders the output in `format` and stages it in `set` under `target`.
void stageOutput(OutputSet& set, Format format, const std::filesystem::path& target,
                 const OutputData& data);

// "a.tif → b.tif": the title of a plot of the pair.
std::string plotTitle(const std::string& image1, const std::string& image2);

} // namespace tavlo
