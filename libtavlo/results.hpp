// From the analysis's field to what every output shows: the quality figures, validation,
// replacement and masks, the user's coordinates and units, and the derived fields, as one list
// of layers in one documented order.
//
// Layers, each rows x cols row-major (row 0 the top row of windows):
//   x, y          true window centres, in the position unit
//   u, v          the vectors in the vector unit; NaN unless the status is valid or replaced
//   status        the status code of every window (status.hpp)
//   corr          correlation coefficient at the measured displacement (quality.hpp)
//   peak_ratio    only when a minimum peak ratio is asked for
//   vorticity, divergence, exx, eyy, exy, Exx, Eyy, Exy, magnitude: the derived fields asked for
//   xi, yi, iu, iv: the analysis's own values, only when asked for (raw)
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libtavlo/derive/convention.hpp"
#include "libtavlo/derive/derived.hpp"
#include "libtavlo/derive/layers.hpp"
#include "libtavlo/derive/units.hpp"
#include "libtavlo/field.hpp"
#include "libtavlo/image.hpp"
#include "libtavlo/parameters.hpp"
#include "libtavlo/validation/mask.hpp"
#include "libtavlo/validation/replace.hpp"
#include "libtavlo/validation/status.hpp"
#include "libtavlo/validation/validate.hpp"

namespace tavlo {

struct ResultOptions {
  // The tests; validation.limits are umin, umax, vmin, vmax of the outputs' u and v, in their
  // axes and vector unit. ValidationOptions::none() leaves the analysis's rejection and the mask.
  ValidationOptions validation;
  bool replace = false;
  ReplaceOptions replacement;
  double maskFraction = kDefaultMaskFraction;
  Units units;
  YAxis yAxis = YAxis::Down;
  DerivedSelection derive;
  bool raw = false;
  int threads = 1; // for the quality figures
};

// Throws OptionError for values no run can use (validation thresholds, iteration count, mask
// fraction).
void checkResultOptions(const ResultOptions& options);

// The tests of the options on the analysis's own displacements: the limits on the outputs' u and
// v, in their axes and unit, become limits along rows and columns in pixels.
ValidationOptions analysisTests(const ResultOptions& options);

enum class LayerKind { Real, Status };

struct ResultLayer {
  std::string name;
  std::string unit; // "" for the status
  LayerKind kind = LayerKind::Real;
  std::vector<double> values; // status codes as whole numbers
};

struct Results {
  std::size_t rows = 0, cols = 0;
  std::vector<ResultLayer> layers;
  Metadata metadata; // the convention and the units
  std::vector<Status> status;
  StatusCounts counts;
  UserField user; // the validated field in the user's terms, from which the layers came
  // For pictures: the true window centres in image pixels (0-based column and row) per grid
  // column and per grid row, and the vectors in image pixels (along columns, down the rows):
  // the measured ones before validation and the ones reported (NaN unless valid or replaced).
  std::vector<double> columnPx, rowPx;
  std::vector<double> measuredAlong, measuredDown;
  std::vector<double> reportedAlong, reportedDown;

  std::size_t windows() const { return rows * cols; }
  // The layer of that name, or nullptr.
  const ResultLayer* find(std::string_view name) const;
};

// Where the images handed over lie in the images as read: the region of a crop. The field's
// window centres and the mask are in the coordinates of the images as read; imageRows (0: the
// images' own height) is the height an upward y counts from.
struct ImagePlace {
  int rowOffset = 0, colOffset = 0; // 0-based
  std::size_t imageRows = 0;
};

// Every step in order: quality figures, validation (with the mask's windows), replacement,
// the user's grid, derived fields. mask may be null; it must have the size of the images as
// read. Windows flagged in the field's not_computed layer are not computed. Throws OptionError
// for bad options and std::invalid_argument for a field that does not fit the images or
// settings whose window extents are not whole numbers.
Results computeResults(const Field& field, const Image& im1, const Image& im2,
                       const Parameters& parameters, const ResultOptions& options,
                       const PixelMask* mask = nullptr, const ImagePlace& place = {});
// The same on column-major images (the shared images of a pair, read in place).
Results computeResults(const Field& field, const ImageView& im1, const ImageView& im2,
                       const Parameters& parameters, const ResultOptions& options,
                       const PixelMask* mask = nullptr, const ImagePlace& place = {});

// The quality figures computeResults measures on the images, column-major like the field: the
// correlation coefficient, and the peak ratio when its test is asked for (else empty).
struct QualityFigures {
  std::vector<double> corr, peakRatio;
};
QualityFigures qualityFigures(const Field& field, const Image& im1, const Image& im2,
                              const Parameters& parameters, const ResultOptions& options,
                              const ImagePlace& place = {});
QualityFigures qualityFigures(const Field& field, const ImageView& im1, const ImageView& im2,
                              const Parameters& parameters, const ResultOptions& options,
                              const ImagePlace& place = {});
// The same steps from figures measured before; imageRows is the images' height.
Results computeResults(const Field& field, const QualityFigures& quality, std::size_t imageRows,
                       const Parameters& parameters, const ResultOptions& options,
                       const PixelMask* mask = nullptr);

// The layers for the Tecplot and HDF5 writers: x, y; u, v and every other real layer; the flags
// valid (u and v hold a value) and, when there are derived fields, derived_valid (every derived
// field holds a value); the status as integers. extra joins the metadata.
GridLayers gridLayersOf(const Results& results, Metadata extra = {});

// The field the statistics of a sequence are taken over: the outputs' grid and vectors as a
// Field, so that a field read back from a written output (readFieldOutput) is the same to the
// bit. xi holds the y of each window row, yi the x of each window column, iu and iv the u and v
// of the outputs (NaN unless valid or replaced); the derived fields follow as layers of their
// own names.
Field statsField(const Results& results);

// The names of the layers computeResults gives with these options, in their order.
std::vector<std::string> resultLayerNames(const ResultOptions& options);
// Whether the layer is a derived field (vorticity, divergence, exx, ..., magnitude).
bool isDerivedLayer(std::string_view name);

// The statistics of a sequence (WindowStats::result() over statsField grids) as results for the
// writers: x, y, u, v (the means), status (valid where the window has a sample, else rejected),
// then u_std, v_std, uv and n, and for each derived field L its mean L, L_std and L_n. options
// gives the units and y axis the fields were written in; imageRows is the frames' height, for
// pictures.
Results statsResults(const Field& stats, const ResultOptions& options, std::size_t imageRows);

// "1050 valid, 11 median-outlier, 3 rejected": the statuses that occur, most frequent first
// (ties in code order).
std::string statusSummary(const StatusCounts& counts);

} // namespace tavlo
