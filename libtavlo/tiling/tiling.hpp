// Exact tiling of an image of any size into the 480 x 640 frames the analysis takes.
//
// The whole-image window grid is the analysis's grid rule with the image extents in place of
// 480 and 640. Each window's search region is the window grown by a quarter of the window
// height (along both axes, as the analysis does) and clipped to the image. A window is exact
// in a frame when the frame's grid has a centre on it and the frame gives it the same template
// and the same search region: the frame border cuts the region only where the image border
// does. The frame's correlation, peak fit and displacement formula then see the same numbers
// as a whole-image analysis would, so the window's result is bit-identical.
//
// The covering is worked out per axis; the tiles are the products of the row tiles and the
// column tiles, and a window is exact in a tile when it is exact along both axes.
//
// Along one axis (extent L, frame F = 480 or 640, grid step d, window k with search region
// lo_k..hi_k before clipping), a tile at offset t holds image rows t+1 .. t+F (zeros outside
// the image). Window k is exact in it when
//   max(t + 1, lo_k) = max(1, lo_k)   and   min(t + F, hi_k) = min(L, hi_k),
// and the tile's grid has a centre at k's position. The windows exact in one tile form an
// interval, since lo_k and hi_k grow with k.
//   - Tiles at multiples of d (t = 0, d, 2d, ..., up to the last one not beyond L - F, and the
//     next one, which reaches past the far edge into zero fill) are analysed with the
//     requested settings; their grids are subsets of the whole-image grid.
//   - A window that none of those holds exactly gets a tile of its own placement: a flush tile
//     t = L - F when the image border cuts its region at the far edge and L - F is not a
//     multiple of d, or any offset that contains its region when the step is too large for
//     one frame to hold the region and the next window's start. Such a tile is analysed with
//     the finer step s = gcd(d, t) (an overlap chosen to give that step; the overlap changes
//     nothing but the grid), so that the whole-image windows lie on its grid; it computes d/s
//     times as many windows along that axis as an aligned tile.
//   - Of these candidates the covering takes the cheapest set (in windows computed, then in
//     tiles) that holds every window, and each window is owned by exactly one chosen tile.
//     For the usual settings this is: the first tile at 0 owning windows 0..J, then a tile
//     every (J + 1 - j0) * d pixels (j0: the first tile window whose region starts inside the
//     tile, J: the last on the tile's grid whose region ends inside it), and a last tile at
//     the largest multiple of d not beyond L - F.
//   - An extent below the frame is one tile at 0 (the image in the frame's first rows or
//     columns, zeros after it), plus a flush tile t = L - F (the image at the frame's far edge)
//     for the windows that the image border cuts at the far edge. A window whose region the
//     image border cuts at both ends has no exact frame (it would need t = 0 and t = L - F at
//     once) and is reported not computed. Windows of the fill are never reported.
//
// See docs/tiling.md for worked examples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "libtavlo/frame_size.hpp"

namespace tavlo {

// The grid settings of the analysis: window extent along rows (nx_pixel) and columns
// (ny_pixel), and the overlap fraction along each.
struct GridSettings {
  double nx_pixel = 32;
  double ny_pixel = 32;
  double overlap_x = 0.5;
  double overlap_y = 0.5;
};

// The window centres (1-based) along an axis of the given extent, by the analysis's grid rule
// and its range rule, operation for operation. Throws std::length_error beyond 2^31 - 1 centres.
std::vector<double> windowCentres(double extent, double window, double overlap);

// One tile along one axis.
struct AxisTile {
  // Tile row (or column) i, 1-based, is image row offset + i; negative offsets and tiles
  // reaching past the image read zeros there.
  int offset = 0;
  // The overlap to analyse the tile with along this axis, the step it gives, and the number of
  // centres of the tile's own grid.
  double overlap = 0;
  double step = 0;
  int gridSize = 0;
  // Whole-image windows first .. last - 1 are owned by this tile; window first is centre
  // localFirst (0-based) of the tile's grid and consecutive owned windows are stride centres
  // apart there.
  int first = 0;
  int last = 0;
  int localFirst = 0;
  int stride = 1;

  int local(int k) const { return localFirst + (k - first) * stride; }
};

struct AxisPlan {
  int extent = 0;
  int frame = 0;
  // Whole-image window centres, 1-based image coordinates.
  std::vector<double> centres;
  std::vector<AxisTile> tiles;
  // Per window: the index of the owning tile, or -1 when no frame can compute it exactly.
  std::vector<int> owner;
};

struct Tile {
  std::size_t index = 0;
  int rowTile = 0; // into TilePlan::x.tiles
  int colTile = 0; // into TilePlan::y.tiles
  // Image row and column of the frame's first row and column, 0-based (AxisTile::offset).
  int row0 = 0;
  int col0 = 0;
  // The grid settings to analyse this tile with (the requested ones unless a finer step is
  // needed); the displacement limits and the mode are the caller's, the same for every tile.
  GridSettings settings;
};

struct TilePlan {
  int rows = 0;
  int cols = 0;
  GridSettings settings;
  AxisPlan x; // rows
  AxisPlan y; // columns
  // index = rowTile + x.tiles.size() * colTile
  std::vector<Tile> tiles;

  std::size_t windowsX() const { return x.centres.size(); }
  std::size_t windowsY() const { return y.centres.size(); }
  bool computed(std::size_t i, std::size_t j) const { return x.owner[i] >= 0 && y.owner[j] >= 0; }
  // Centres (1-based) computed along rows and along columns by all the tiles together,
  // counting each tile's whole grid: the cost of the covering.
  std::size_t tileWindows() const;
};

// The covering of a rows x cols image. Throws std::invalid_argument for an empty image, window
// extents or overlaps that are not finite, an overlap that does not advance the windows, windows
// too large for the frame, or an image too small for one window.
TilePlan planTiles(int rows, int cols, const GridSettings& settings);

// A column-major rows x cols image of doubles; column j starts at pixels[j * columnStride]
// (0: the columns follow each other, stride = rows). A stride larger than rows views a region
// of a larger image without copying it (pixels starting at the region's first pixel).
struct StridedImage {
  std::span<const double> pixels;
  int rows = 0;
  int cols = 0;
  std::size_t columnStride = 0;

  std::size_t stride() const {
    return columnStride == 0 ? static_cast<std::size_t>(rows) : columnStride;
  }
};

// Copies the tile's frame (480 x 640, column-major) out of the image; zeros outside the image.
// Throws std::invalid_argument when the image's pixels do not hold its rows and columns, or the
// frame has the wrong number of elements.
void extractTile(const StridedImage& image, const Tile& tile, std::span<double> frame);

// What the analysis of one frame returns: xi (Nx) and yi (Ny) in frame coordinates, iu and iv
// Nx x Ny, column-major.
struct TileField {
  std::vector<double> xi, yi, iu, iv;
};

// The field of the whole image: xi and yi in image coordinates (1-based), iu and iv
// column-major xi.size() x yi.size(). notComputed is 1 where no frame can give the window its
// whole-image template and search region; iu and iv are NaN there.
struct TiledField {
  std::vector<double> xi, yi, iu, iv;
  std::vector<std::uint8_t> notComputed;
};

// Collects tile results in any order into the whole-image field. Keeps a reference to the
// plan, which must outlive it.
class FieldAssembler {
public:
  explicit FieldAssembler(const TilePlan& plan);

  // Takes the owned windows of tile `index`. Throws std::invalid_argument for an unknown or
  // repeated tile, and std::runtime_error when the field's grid is not the one the plan
  // expects of the tile (the analysis was given other settings or another frame).
  void add(std::size_t index, const TileField& field);
  bool complete() const { return remaining_ == 0; }
  // Throws std::logic_error while tiles are missing.
  TiledField finish() &&;

private:
  const TilePlan& plan_;
  TiledField field_;
  std::vector<bool> added_;
  std::size_t remaining_;
};

// fields[i] is the result of plan.tiles[i].
TiledField assemble(const TilePlan& plan, std::span<const TileField> fields);

// Analyses one tile: the tile (its index and settings) and its two frames, 480 x 640.
using TileAnalyzer = std::function<TileField(const Tile& tile, std::span<const double> im1,
                                             std::span<const double> im2)>;

// Plans, extracts and analyses every tile in turn, and assembles the field. Throws
// std::invalid_argument when the images differ in size or planTiles refuses them.
TiledField analyzeTiled(const StridedImage& im1, const StridedImage& im2,
                        const GridSettings& settings, const TileAnalyzer& analyze);

} // namespace tavlo
