// One pass of the analysis over a pair of any size: the pair is cut into the 480 x 640 frames
// the analysis takes (exact tiling, see libtavlo/tiling/tiling.hpp), each frame is analysed by
// a frame analyzer, and the tile fields are assembled into the whole-image field.
//
// This header deliberately includes neither the tiling nor the validation header: both declare
// an image view of their own under one name, so they cannot meet in one translation unit.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "libtavlo/deform/types.hpp"

namespace tavlo {

// Analyses one 480 x 640 frame pair (column-major) with the window settings of the pass (the
// overlaps may be finer than the pass's for a tile that needs a finer step). Returns the
// frame's grid in frame coordinates (1-based) and its displacements, NaN where the analysis
// rejected a window. The program passes its Analyzer, the tests the module run natively.
using FrameAnalyzer = std::function<GridField(
    std::span<const double> im1, std::span<const double> im2, const WindowSettings& window)>;

struct TiledPassField {
  GridField field;                       // whole-image grid; NaN: rejected or not computed
  std::vector<std::uint8_t> notComputed; // 1 where no frame can compute the window exactly
};

// Throws std::invalid_argument for images of different sizes or settings the tiling refuses;
// whatever the frame analyzer throws passes through.
TiledPassField analyzeTiledPass(ColumnView im1, ColumnView im2, const WindowSettings& window,
                                const FrameAnalyzer& analyzeFrame);

} // namespace tavlo
