// Frames out of the images, tile fields into the whole-image field.
#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "libtavlo/tiling/tiling.hpp"

namespace tavlo {
namespace {

constexpr std::size_t kFrameSize = static_cast<std::size_t>(kFrameRows) * kFrameCols;

std::string sizeText(std::size_t rows, std::size_t cols) {
  return std::to_string(rows) + " x " + std::to_string(cols);
}

// Throws std::invalid_argument unless the pixel count fits the shape, so that later pointer
// arithmetic over the columns stays inside the data. An image without rows or columns is refused,
// as is a stride shorter than a column.
void checkImage(const StridedImage& image, const char* name) {
  const bool shaped =
      image.rows >= 1 && image.cols >= 1 && image.stride() >= static_cast<std::size_t>(image.rows);
  // The last column ends `rows` elements after its start; a dense image holds exactly that.
  const std::size_t needed =
      shaped ? (static_cast<std::size_t>(image.cols) - 1) * image.stride() + image.rows : 0;
  // A column stride of 0 marks a dense image, whose size must match exactly; with an explicit
  // stride, extra values may follow. With 5 rows, 3 columns and stride 8, at least 2 * 8 + 5 = 21
  // values are needed.
  const bool dense = image.columnStride == 0;
  if (!shaped || (dense ? image.pixels.size() != needed : image.pixels.size() < needed)) {
    throw std::invalid_argument(
        std::string(name) + " of " + sizeText(std::max(image.rows, 0), std::max(image.cols, 0)) +
        " pixels" +
        (dense ? std::string() : " (column stride " + std::to_string(image.columnStride) + ")") +
        " needs " + std::to_string(needed) + " values but holds " +
        std::to_string(image.pixels.size()));
  }
}

std::string tileText(const TilePlan& plan, const Tile& t) {
  return "tile " + std::to_string(t.index) + " (frame at image row " + std::to_string(t.row0 + 1) +
         ", column " + std::to_string(t.col0 + 1) + ", " +
         std::to_string(plan.x.tiles[t.rowTile].gridSize) + " x " +
         std::to_string(plan.y.tiles[t.colTile].gridSize) + " windows expected)";
}

// The tile's centres at the windows it owns are the whole-image centres, moved by its offset.
bool ownedCentresMatch(const AxisPlan& axis, const AxisTile& t, const std::vector<double>& c) {
  // k is the window's number in the whole grid. The comparison has no tolerance, so the tile's
  // grid must reproduce the plan's centres exactly. c is indexed unchecked: add() verifies its
  // size first.
  for (int k = t.first; k < t.last; ++k) {
    if (c[t.local(k)] + t.offset != axis.centres[k]) {
      return false;
    }
  }
  return true;
}

} // namespace

void extractTile(const StridedImage& image, const Tile& tile, std::span<double> frame) {
  checkImage(image, "the image");
  if (frame.size() != kFrameSize) {
    throw std::invalid_argument("a frame holds " + sizeText(kFrameRows, kFrameCols) +
                                " pixels, not " + std::to_string(frame.size()));
  }
  // Pixels outside the image stay zero. The clearing also matters because analyzeTiled reuses its
  // frames: the previous tile's pixels would otherwise remain there.
  std::fill(frame.begin(), frame.end(), 0.0);
  // Frame rows r0 .. r1 - 1 lie inside the image; the same for columns.
  const int r0 = std::clamp(-tile.row0, 0, kFrameRows);
  // The lower bound r0 makes the range empty, not negative, for a tile clear of the image. With
  // row0 = -16 and 100 image rows, frame rows 16 to 115 are copied if the frame is that tall.
  const int r1 = std::clamp(image.rows - tile.row0, r0, kFrameRows);
  const int c0 = std::clamp(-tile.col0, 0, kFrameCols);
  const int c1 = std::clamp(image.cols - tile.col0, c0, kFrameCols);
  // Without a common row, the source address below could fall outside the image; without a common
  // column, the loop does not run.
  if (r0 == r1) {
    return;
  }
  for (int c = c0; c < c1; ++c) {
    const double* src = image.pixels.data() +
                        static_cast<std::size_t>(tile.col0 + c) * image.stride() + (tile.row0 + r0);
    std::memcpy(frame.data() + static_cast<std::size_t>(c) * kFrameRows + r0, src,
                static_cast<std::size_t>(r1 - r0) * sizeof(double));
  }
}

FieldAssembler::FieldAssembler(const TilePlan& plan)
    : plan_(plan), added_(plan.tiles.size(), false), remaining_(plan.tiles.size()) {
  const std::size_t n = plan.windowsX() * plan.windowsY();
  field_.xi = plan.x.centres;
  field_.yi = plan.y.centres;
  // A displacement stays NaN until a tile owning its window is added.
  field_.iu.assign(n, std::numeric_limits<double>::quiet_NaN());
  field_.iv.assign(n, std::numeric_limits<double>::quiet_NaN());
  field_.notComputed.assign(n, 0);
  for (std::size_t j = 0; j < plan.windowsY(); ++j) {
    for (std::size_t i = 0; i < plan.windowsX(); ++i) {
      field_.notComputed[i + plan.windowsX() * j] = plan.computed(i, j) ? 0 : 1;
    }
  }
}

// Copies just the windows the tile owns, so tiles may arrive in any order. The checks all come
// before the first write: a refused tile leaves the field and the count as they were and can be
// added again.
void FieldAssembler::add(std::size_t index, const TileField& f) {
  if (index >= plan_.tiles.size()) {
    throw std::invalid_argument("tile " + std::to_string(index) + " is not in the plan (" +
                                std::to_string(plan_.tiles.size()) + " tiles)");
  }
  if (added_[index]) {
    throw std::invalid_argument("tile " + std::to_string(index) + " was already added");
  }
  const Tile& tile = plan_.tiles[index];
  const AxisTile& tx = plan_.x.tiles[tile.rowTile];
  const AxisTile& ty = plan_.y.tiles[tile.colTile];
  const std::size_t nx = f.xi.size();
  const std::size_t ny = f.yi.size();
  if (nx != static_cast<std::size_t>(tx.gridSize) || ny != static_cast<std::size_t>(ty.gridSize) ||
      f.iu.size() != nx * ny || f.iv.size() != nx * ny) {
    throw std::runtime_error("the analysis of " + tileText(plan_, tile) + " returned " +
                             sizeText(nx, ny) + " centres with " + std::to_string(f.iu.size()) +
                             " and " + std::to_string(f.iv.size()) + " displacements");
  }
  if (!ownedCentresMatch(plan_.x, tx, f.xi) || !ownedCentresMatch(plan_.y, ty, f.yi)) {
    throw std::runtime_error("the analysis of " + tileText(plan_, tile) +
                             " returned window centres other than the plan's");
  }
  const std::size_t wx = plan_.windowsX();
  for (int ky = ty.first; ky < ty.last; ++ky) {
    const std::size_t jy = static_cast<std::size_t>(ty.local(ky));
    for (int kx = tx.first; kx < tx.last; ++kx) {
      // x runs fastest in both grids, but the source index is local to the tile and the
      // destination index covers the whole grid. With nx = 4, local window (1, 2) is read from 1 +
      // 4 * 2 = 9.
      const std::size_t src = static_cast<std::size_t>(tx.local(kx)) + nx * jy;
      const std::size_t dst = static_cast<std::size_t>(kx) + wx * static_cast<std::size_t>(ky);
      field_.iu[dst] = f.iu[src];
      field_.iv[dst] = f.iv[src];
    }
  }
  added_[index] = true;
  --remaining_;
}

// Callable only on an rvalue because it moves the field out, which leaves the assembler spent.
TiledField FieldAssembler::finish() && {
  if (remaining_ != 0) {
    throw std::logic_error(std::to_string(remaining_) + " of " +
                           std::to_string(plan_.tiles.size()) + " tiles were not added");
  }
  return std::move(field_);
}

// fields[i] must belong to tile i: its position is what links it to the plan.
TiledField assemble(const TilePlan& plan, std::span<const TileField> fields) {
  if (fields.size() != plan.tiles.size()) {
    throw std::invalid_argument("the plan has " + std::to_string(plan.tiles.size()) +
                                " tiles, not " + std::to_string(fields.size()));
  }
  FieldAssembler a(plan);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    a.add(i, fields[i]);
  }
  return std::move(a).finish();
}

TiledField analyzeTiled(const StridedImage& im1, const StridedImage& im2,
                        const GridSettings& settings, const TileAnalyzer& analyze) {
  checkImage(im1, "the first image");
  checkImage(im2, "the second image");
  if (im1.rows != im2.rows || im1.cols != im2.cols) {
    throw std::invalid_argument("the two images differ in size: the first is " +
                                sizeText(im1.rows, im1.cols) + ", the second " +
                                sizeText(im2.rows, im2.cols));
  }
  const TilePlan plan = planTiles(im1.rows, im1.cols, settings);
  FieldAssembler a(plan);
  // One pair of buffers serves all tiles and is overwritten for each, so a tile's result must not
  // refer to them once analyze returns.
  std::vector<double> f1(kFrameSize), f2(kFrameSize);
  for (const Tile& t : plan.tiles) {
    extractTile(im1, t, f1);
    extractTile(im2, t, f2);
    a.add(t.index, analyze(t, f1, f2));
  }
  return std::move(a).finish();
}

} // namespace tavlo
