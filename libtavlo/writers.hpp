// The field formats: each renders the results of one pair, every layer included, in the
// coordinates, units and layer order of results.hpp, as the bytes of a file.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "libtavlo/derive/layers.hpp"
#include "libtavlo/field.hpp"
#include "libtavlo/frame.hpp"
#include "libtavlo/parameters.hpp"
#include "libtavlo/results.hpp"

namespace tavlo {

// What a written field records about its run besides the numbers.
struct RunInfo {
  Parameters parameters;
  ResultOptions options;
  std::string mask; // the mask file, empty without one
  std::string image1, image2;
  // The size of the first image as read (0 x 0: not known), and the region analysed when a
  // crop was asked for; window positions are in the coordinates of the image as read.
  int imageRows = 0, imageCols = 0;
  FrameCrop crop;
  std::vector<std::pair<std::string, double>> timing; // name, seconds
  std::string title; // a plot's title when it is not "image1 → image2"
  // Written with the parameters after the analysis's own: passes done, their tolerance.
  std::vector<std::pair<std::string, double>> passParameters;
  // Inputs read although damaged (--allow-damaged): "im1" or "im2", what the decoder reported.
  std::vector<std::pair<std::string, std::string>> damaged;
};

// The run's settings under the names a user knows them by (window_height, min_corr, ...), as
// JSON values; a test that is off is null.
std::vector<std::pair<std::string, nlohmann::ordered_json>> runSettings(const RunInfo& info);
// The same as text, for formats whose metadata are strings: numbers in their shortest form,
// lists comma-separated, "off" for null; quotes and control characters become '?'.
Metadata runSettingsText(const RunInfo& info);
// s with control characters and double quotes replaced by '?': text that fits in any quoted
// header field.
std::string plainText(std::string s);

// '#' lines with the convention, units, statuses and settings, then the header
// x,y,u,v,status,corr,... and one row per window, row-major; the status as its word.
std::string renderCsv(const Results& results, const RunInfo& info);
// An object: the layer names in order, their units, the convention, the status codes and
// counts, then every layer as rows arrays of columns values (status as words, null for NaN),
// the settings, the images, the damage of images read although damaged (only when there was
// any) and the timing.
std::string renderJson(const Results& results, const RunInfo& info);
// One float64 array, layers x rows x cols, the layers in order (status as its code).
std::string renderNpy(const Results& results);
// Legacy VTK rectilinear grid (binary): the vector, then every layer but x and y as point data
// (the status as int), points in order of increasing x, then increasing y.
std::string renderVtk(const Results& results);
// Tecplot ASCII (tecplot.hpp) of gridLayersOf(results) with the settings as auxiliary data.
std::string renderTecplotField(const Results& results, const RunInfo& info);

} // namespace tavlo
