// What the writers take: a grid of rows x cols points, its two coordinate layers, named layers
// of doubles, bytes and integers over the same grid (all row-major), and key/value metadata.
// Nothing here knows where the layers came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "libtavlo/derive/convention.hpp"

namespace tavlo {

template <class T> struct GridLayer {
  std::string name; // an identifier: a letter or '_', then letters, digits, '_'; at most 64
  std::string unit; // empty for flags and counts
  std::vector<T> values;
};
using RealLayer = GridLayer<double>;
using ByteLayer = GridLayer<std::uint8_t>;
using IntLayer = GridLayer<std::int32_t>;
using Metadata = std::vector<std::pair<std::string, std::string>>;

struct GridLayers {
  std::size_t rows = 0, cols = 0;
  RealLayer x, y;
  std::vector<RealLayer> reals;
  std::vector<ByteLayer> bytes;
  std::vector<IntLayer> ints;
  Metadata metadata;

  // Throws std::invalid_argument for a layer of the wrong size, a name that is not an
  // identifier or is used twice, a unit or metadata text with a control character or a double
  // quote, and an empty or repeated metadata key.
  void check() const;
};

// x, y, u, v (in the field's units) and valid; then the derived layers; then, when a derived
// layer has a NaN at a valid window (too few valid neighbours), the flag derived_valid. The
// metadata is conventionMetadata(f).
GridLayers fieldLayers(const UserField& f, std::vector<RealLayer> derived = {});

// The analysis's own values on the same grid, for whoever needs them as it reports them:
// xi, yi (1-based reported centres) and iu, iv (along rows and along columns), in pixels.
void addRawLayers(GridLayers& g, const AnalysisView& raw);

} // namespace tavlo
