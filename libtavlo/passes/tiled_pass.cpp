/*
 * Adapts the tiling to the frame analyzer: analyzeTiled cuts the pair into tiles and calls the
 * lambda on their frames, and the assembled field is moved into the pass's own types.
 */
#include "libtavlo/passes/tiled_pass.hpp"

#include <utility>

#include "libtavlo/tiling/tiling.hpp"

namespace tavlo {

TiledPassField analyzeTiledPass(ColumnView im1, ColumnView im2, const WindowSettings& window,
                                const FrameAnalyzer& analyzeFrame) {
  const GridSettings grid{window.rows, window.cols, window.overlapRows, window.overlapCols};
  TiledField tiled = analyzeTiled(
      StridedImage{im1.data, im1.rows, im1.cols, 0}, StridedImage{im2.data, im2.rows, im2.cols, 0},
      grid, [&](const Tile& tile, std::span<const double> f1, std::span<const double> f2) {
        // A copy for this tile alone: its overlaps come from the tile, while the window sides and
        // displacement limits stay those of the pass.
        WindowSettings w = window;
        w.overlapRows = tile.settings.overlap_x;
        w.overlapCols = tile.settings.overlap_y;
        GridField g = analyzeFrame(f1, f2, w);
        return TileField{std::move(g.xi), std::move(g.yi), std::move(g.u), std::move(g.v)};
      });
  TiledPassField out;
  out.field.xi = std::move(tiled.xi);
  out.field.yi = std::move(tiled.yi);
  out.field.u = std::move(tiled.iu);
  out.field.v = std::move(tiled.iv);
  out.notComputed = std::move(tiled.notComputed);
  return out;
}

} // namespace tavlo
