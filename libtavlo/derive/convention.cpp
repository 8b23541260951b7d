/*
 * Rearranges the analysis's column-major field into row-major grids with 0-based positions, the
 * chosen y direction and scaled units, and describes that convention as text. toUserGrid checks
 * the array sizes before it reads an element, then fills positions, vectors and validity together.
 * It also stores the units, axis and image height in the result; conventionMetadata reads them
 * from there, so the description follows the field it belongs to.
 */
#include "libtavlo/derive/convention.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "libtavlo/derive/numbers.hpp"

namespace tavlo {

UserField toUserGrid(const AnalysisView& raw, const GridOptions& options) {
  const std::size_t rows = raw.rows();
  const std::size_t cols = raw.cols();
  const std::size_t n = rows * cols;
  if (raw.iu.size() != n || raw.iv.size() != n || (!raw.mask.empty() && raw.mask.size() != n)) {
    throw std::invalid_argument("toUserGrid: iu, iv and the mask must hold rows x cols = " +
                                std::to_string(n) + " windows");
  }
  // With a height of 0, `top` below would be -1 and the positions would be meaningless.
  if (options.yAxis == YAxis::Up && options.imageRows == 0) {
    throw std::invalid_argument("toUserGrid: an upward y axis needs the image height");
  }
  UserField f;
  f.rows = rows;
  f.cols = cols;
  f.units = options.units;
  f.yAxis = options.yAxis;
  f.imageRows = options.imageRows;
  f.x.resize(n);
  f.y.resize(n);
  f.u.resize(n);
  f.v.resize(n);
  f.valid.resize(n);

  const bool up = options.yAxis == YAxis::Up;
  // The 0-based row of the bottom pixel. For 480 rows it is 479: a window reported at row 17 has
  // its centre at row 15 and gets y = 464.
  const double top = static_cast<double>(options.imageRows) - 1.0;
  const double ps = options.units.positionScale();
  const double vs = options.units.vectorScale();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t r = 0; r < rows; ++r) {
    const double rowPx = trueCentre(raw.xi[r]);
    const double yPx = up ? top - rowPx : rowPx;
    for (std::size_t c = 0; c < cols; ++c) {
      // The two layouts differ: in a grid of 3 x 4 windows, window (1, 2) is read at 1 + 3 * 2 = 7
      // and written at 1 * 4 + 2 = 6.
      const std::size_t in = r + rows * c; // column-major, as the analysis returns them
      const std::size_t out = f.index(r, c);
      f.x[out] = trueCentre(raw.yi[c]) * ps;
      f.y[out] = yPx * ps;
      const double along = raw.iv[in]; // along the columns: x
      const double down = raw.iu[in];  // along the rows: y downward
      // One missing component or a zero in the mask discards both components; the position is
      // written all the same, so the grid stays complete.
      const bool ok =
          !std::isnan(along) && !std::isnan(down) && (raw.mask.empty() || raw.mask[in] != 0);
      f.valid[out] = ok ? 1 : 0;
      // Snapping comes before scaling because the quantum is a fraction of a pixel, not of the
      // user's unit.
      f.u[out] = ok ? snapToQuantum(along) * vs : nan;
      f.v[out] = ok ? (up ? -snapToQuantum(down) : snapToQuantum(down)) * vs : nan;
    }
  }
  return f;
}

std::vector<std::pair<std::string, std::string>> conventionMetadata(const UserField& f) {
  const bool up = f.yAxis == YAxis::Up;
  std::vector<std::pair<std::string, std::string>> m{
      {"coordinates", up ? "x = image column (rightward), y = upward from the bottom row"
                         : "x = image column (rightward), y = image row (downward)"},
      {"origin", up ? "centre of the bottom-left pixel, pixel centres at whole pixels"
                    : "centre of the top-left pixel, pixel centres at whole pixels"},
      {"vectors",
       up ? "u along x, v along y (positive upward)" : "u along x, v along y (positive downward)"},
      {"positions", "true centres of the correlated windows"},
      {"grid_order", "row-major; first index: window rows from the top of the image"},
      {"vector_quantity", f.units.vectorQuantity()},
      {"position_unit", f.units.positionUnit()},
      {"vector_unit", f.units.vectorUnit()},
      {"length_per_pixel", formatShortest(f.units.lengthPerPixel) + " " + f.units.length}};
  // The keys time_step and image_rows appear only where they apply, so a reader of the metadata
  // must allow for their absence.
  if (f.units.timeStep) {
    m.emplace_back("time_step", formatShortest(*f.units.timeStep) + " s");
  }
  if (up) {
    m.emplace_back("image_rows", std::to_string(f.imageRows));
  }
  return m;
}

} // namespace tavlo
