// Masks: the parts of the image that hold nothing to measure.
//
// A pixel mask is an image of the frame's size; a non-zero pixel (NaN included) is excluded.
// It comes from a mask image or from polygons. Polygon coordinates are 0-based pixel centres,
// x = column and y = row, as an image viewer shows them: pixel (row r, column c), 1-based, has
// its centre at (x, y) = (c - 1, r - 1), and the image's area is x in [-0.5, cols - 0.5],
// y in [-0.5, rows - 0.5]. A pixel is excluded when its centre lies inside the polygons under
// the even-odd rule (taken over all polygons together, so a polygon inside another cuts a
// hole) or on any polygon's edge (within 1e-9 px).
//
// Polygon file (JSON): {"polygons": [[[x, y], [x, y], [x, y], ...], ...]}: each polygon at
// least 3 vertices, closed implicitly (last vertex to first), every vertex inside the image's
// area. Other keys are ignored.
//
// A window is masked when any of its centre pixels is excluded (1 per axis for an odd extent,
// the middle 2 for an even one: 1, 2 or 4 pixels) or when more than maxFraction of its pixels
// are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "libtavlo/validation/field_view.hpp"

namespace tavlo {

inline constexpr double kDefaultMaskFraction = 0.5;

class PixelMask {
public:
  PixelMask() = default;
  PixelMask(int rows, int cols); // nothing excluded

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // 1-based pixel.
  bool excluded(int r, int c) const { return data_[index(r, c)] != 0; }
  void exclude(int r, int c) { data_[index(r, c)] = 1; }
  std::span<const std::uint8_t> data() const { return data_; } // column-major, 0 or 1
  std::size_t count() const;                                   // excluded pixels

private:
  std::size_t index(int r, int c) const {
    return static_cast<std::size_t>(r - 1) +
           static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(rows_);
  }
  int rows_ = 0, cols_ = 0;
  std::vector<std::uint8_t> data_;
};

// A mask image of maskRows x maskCols (column-major) for images of rows x cols. Throws
// OptionError (--mask) when the sizes differ or the data does not match its size.
PixelMask maskFromImage(std::span<const double> pixels, int maskRows, int maskCols, int rows,
                        int cols);
PixelMask maskFromImage(std::span<const std::uint8_t> pixels, int maskRows, int maskCols, int rows,
                        int cols);

struct PolygonPoint {
  double x, y; // column, row; 0-based pixel centres
};
using Polygon = std::vector<PolygonPoint>;

// Parses the polygon file format above; OptionError (--mask) names what is wrong and where.
std::vector<Polygon> parsePolygons(std::string_view json);
std::vector<Polygon> readPolygonFile(const std::filesystem::path& path);

// Rasterizes polygons for images of rows x cols. OptionError (--mask) for a polygon with fewer
// than 3 vertices, a coordinate that is not finite, or a vertex outside the image's area.
PixelMask maskFromPolygons(std::span<const Polygon> polygons, int rows, int cols);

// Throws OptionError (--mask-fraction) unless 0 <= fraction <= 1.
void checkMaskFraction(double fraction);

// Per window of the grid, in field order: 1 when the window is masked, else 0. The windows must
// lie inside the mask (std::invalid_argument otherwise).
std::vector<std::uint8_t> maskWindows(const PixelMask& mask, const WindowGrid& grid,
                                      double maxFraction = kDefaultMaskFraction);

} // namespace tavlo
