/*
 * Builds pixel masks from a mask image or from polygons and reduces a mask to one flag per
 * measurement window. Both image overloads share one template, while polygon text is parsed into
 * vertex lists that are range-checked, filled row by row and then outlined edge by edge. Bad masks
 * and polygons surface as OptionError under the mask option. Polygon coordinates are 0-based and
 * mask pixels 1-based, and the shift between them happens in the span helper that both polygon
 * passes use.
 */
#include "libtavlo/validation/mask.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "libtavlo/errors.hpp"
#include "libtavlo/file_io.hpp"
#include "libtavlo/option_error.hpp"

namespace tavlo {

namespace {

// Absorbs rounding in computed crossings: a centre at 3 still counts when the span start comes out
// as 3.0000000001, since subtracting the tolerance before ceil gives 3 again.
constexpr double kEdgeTolerance = 1e-9;

// Stream formatting drops trailing zeros, so a bound prints as 12.5 where std::to_string would
// give 12.500000.
std::string num(double x) {
  std::ostringstream s;
  s << x;
  return s.str();
}

std::string size(int rows, int cols) {
  return std::to_string(rows) + " x " + std::to_string(cols);
}

template <typename T>
PixelMask fromPixels(std::span<const T> pixels, int maskRows, int maskCols, int rows, int cols) {
  if (maskRows != rows || maskCols != cols) {
    throw OptionError(option::mask, "the mask is " + size(maskRows, maskCols) +
                                        " pixels; expected the images' size " + size(rows, cols));
  }
  // Both factors are widened before multiplying, because 50000 x 50000 would overflow a 32-bit
  // int. The sign test comes first, so a negative size never reaches the casts.
  if (rows < 1 || cols < 1 ||
      pixels.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)) {
    throw OptionError(option::mask, "the mask holds " + std::to_string(pixels.size()) +
                                        " values; expected " + size(rows, cols));
  }
  PixelMask m(rows, cols);
  for (int c = 1; c <= cols; ++c) {
    for (int r = 1; r <= rows; ++r) {
      // NaN != 0 is true: a NaN pixel is excluded.
      if (pixels[static_cast<std::size_t>(r - 1) + static_cast<std::size_t>(c - 1) * rows] != 0) {
        m.exclude(r, c);
      }
    }
  }
  return m;
}

// Excludes pixels x0..x1 (0-based pixel-centre columns, clipped to the image) of 0-based row y.
void excludeSpan(PixelMask& m, int y, double x0, double x1) {
  // Rounds inward to whole columns: 1.2 to 3.7 gives 2 and 3, while 1.2 to 1.8 gives lo = 2, hi =
  // 1 and the loop does nothing. The casts run before the clamping, so they rely on the vertex
  // range check in maskFromPolygons to keep the values within int.
  const int lo = std::max(0, static_cast<int>(std::ceil(x0 - kEdgeTolerance)));
  const int hi = std::min(m.cols() - 1, static_cast<int>(std::floor(x1 + kEdgeTolerance)));
  for (int x = lo; x <= hi; ++x) {
    m.exclude(y + 1, x + 1);
  }
}

// The pixel centres on the edge p-q.
void excludeEdge(PixelMask& m, PolygonPoint p, PolygonPoint q) {
  // A horizontal edge needs its own branch because the crossing formula below divides by q.y -
  // p.y. It touches pixel centres only when its y is a whole number.
  if (p.y == q.y) {
    if (std::abs(p.y - std::round(p.y)) <= kEdgeTolerance) {
      const int y = static_cast<int>(std::round(p.y));
      if (y >= 0 && y < m.rows()) {
        excludeSpan(m, y, std::min(p.x, q.x), std::max(p.x, q.x));
      }
    }
    return;
  }
  const int y0 = std::max(0, static_cast<int>(std::ceil(std::min(p.y, q.y) - kEdgeTolerance)));
  const int y1 =
      std::min(m.rows() - 1, static_cast<int>(std::floor(std::max(p.y, q.y) + kEdgeTolerance)));
  for (int y = y0; y <= y1; ++y) {
    const double x = p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y);
    // Only a crossing at a whole column is a centre on the edge. From (0, 0) to (4, 2), row 1
    // crosses at x = 2 and is marked; from (0, 0) to (3, 2) it crosses at 1.5 and nothing is.
    if (std::abs(x - std::round(x)) <= kEdgeTolerance) {
      excludeSpan(m, y, x, x);
    }
  }
}

std::string where(std::size_t polygon, std::size_t vertex) {
  return "polygon " + std::to_string(polygon) + ", vertex " + std::to_string(vertex);
}

} // namespace

// A negative size allocates no pixels instead of wrapping to a huge unsigned count.
PixelMask::PixelMask(int rows, int cols)
    : rows_(rows), cols_(cols), data_(static_cast<std::size_t>(std::max(rows, 0)) *
                                          static_cast<std::size_t>(std::max(cols, 0)),
                                      0) {}

// Comparing with exactly 1 is enough because exclude() writes no other value, and a pixel excluded
// several times still counts once.
std::size_t PixelMask::count() const {
  return static_cast<std::size_t>(std::count(data_.begin(), data_.end(), std::uint8_t{1}));
}

PixelMask maskFromImage(std::span<const double> pixels, int maskRows, int maskCols, int rows,
                        int cols) {
  return fromPixels(pixels, maskRows, maskCols, rows, cols);
}

PixelMask maskFromImage(std::span<const std::uint8_t> pixels, int maskRows, int maskCols, int rows,
                        int cols) {
  return fromPixels(pixels, maskRows, maskCols, rows, cols);
}

std::vector<Polygon> parsePolygons(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Syntax errors, and numbers beyond a double (1e999) that the parser refuses.
    throw OptionError(option::mask,
                      "the polygon file is not valid JSON (" + std::string(e.what()) + ")");
  }
  const char* schema = "; expected {\"polygons\": [[[x, y], [x, y], [x, y], ...], ...]}";
  // The order matters: contains() guards the lookup, since operator[] on a non-const object would
  // insert a missing key as null.
  if (!doc.is_object() || !doc.contains("polygons") || !doc["polygons"].is_array()) {
    throw OptionError(option::mask,
                      std::string("the polygon file has no \"polygons\" array") + schema);
  }
  std::vector<Polygon> polygons;
  const nlohmann::json& list = doc["polygons"];
  for (std::size_t p = 0; p < list.size(); ++p) {
    const nlohmann::json& poly = list[p];
    if (!poly.is_array() || poly.size() < 3) {
      throw OptionError(option::mask, "polygon " + std::to_string(p) +
                                          " is not a list of at least 3 vertices" + schema);
    }
    Polygon out;
    for (std::size_t v = 0; v < poly.size(); ++v) {
      const nlohmann::json& pt = poly[v];
      // The size test must precede pt[0] and pt[1], which need those elements to exist.
      if (!pt.is_array() || pt.size() != 2 || !pt[0].is_number() || !pt[1].is_number()) {
        throw OptionError(option::mask, where(p, v) + " is not a pair of numbers [x, y]" + schema);
      }
      out.push_back({pt[0].get<double>(), pt[1].get<double>()});
    }
    polygons.push_back(std::move(out));
  }
  return polygons;
}

std::vector<Polygon> readPolygonFile(const std::filesystem::path& path) {
  std::vector<char> text;
  try {
    text = readFileBytes(path); // a regular file only: a FIFO or a device is refused at once
  } catch (const IoError& e) {
    throw OptionError(option::mask, e.what());
  }
  try {
    return parsePolygons(std::string_view(text.data(), text.size()));
  } catch (const OptionError& e) {
    // Put the file's name in front of what parsePolygons found.
    const std::string what = e.what();
    // The caught text already starts with the option's name, a colon and a space, and the
    // constructor adds them again, so they are cut here to avoid printing the prefix twice.
    throw OptionError(option::mask,
                      "'" + path.string() + "': " + what.substr(option::mask.size() + 2));
  }
}

PixelMask maskFromPolygons(std::span<const Polygon> polygons, int rows, int cols) {
  if (rows < 1 || cols < 1) {
    throw OptionError(option::mask, "no image to mask (" + size(rows, cols) + ")");
  }
  // Every vertex is checked before any pixel is set. An empty polygon list passes and yields a
  // mask with nothing excluded.
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    if (polygons[p].size() < 3) {
      throw OptionError(option::mask, "polygon " + std::to_string(p) + " has " +
                                          std::to_string(polygons[p].size()) +
                                          " vertices; expected at least 3");
    }
    for (std::size_t v = 0; v < polygons[p].size(); ++v) {
      const PolygonPoint pt = polygons[p][v];
      // Written as a negated conjunction so that NaN, which fails every comparison, is rejected
      // too. With 4 columns x may run from -0.5 to 3.5.
      if (!(pt.x >= -0.5 && pt.x <= cols - 0.5 && pt.y >= -0.5 && pt.y <= rows - 0.5)) {
        throw OptionError(option::mask, where(p, v) + " (x = " + num(pt.x) + ", y = " + num(pt.y) +
                                            ") lies outside the " + size(rows, cols) +
                                            " image; expected x (column) in -0.5 to " +
                                            num(cols - 0.5) + " and y (row) in -0.5 to " +
                                            num(rows - 0.5) + ", 0-based pixel centres");
      }
    }
  }

  PixelMask m(rows, cols);
  // Interior, row by row: each edge crosses row y when y lies in its half-open span
  // [min y, max y), which counts a vertex shared by two edges once and horizontal edges never.
  std::vector<double> xs;
  for (int y = 0; y < rows; ++y) {
    xs.clear();
    // Crossings of all polygons go into one list, which is what makes the even-odd rule span them.
    for (const Polygon& poly : polygons) {
      for (std::size_t k = 0; k < poly.size(); ++k) {
        const PolygonPoint p = poly[k], q = poly[(k + 1) % poly.size()];
        if ((p.y <= y && y < q.y) || (q.y <= y && y < p.y)) {
          xs.push_back(p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y));
        }
      }
    }
    std::sort(xs.begin(), xs.end());
    // Sorted crossings pair up as enter and leave. An outer polygon over 0 to 10 with an inner one
    // over 3 to 6 gives 0, 3, 6, 10, so columns 4 and 5 stay as a hole. Testing k + 1 < size()
    // avoids unsigned underflow on an empty row.
    for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
      excludeSpan(m, y, xs[k], xs[k + 1]);
    }
  }
  // The half-open rule leaves out the row at a polygon's largest y: a square from (1, 1) to (3, 3)
  // fills rows 1 and 2 only. This pass adds row 3 and any other centre lying on an edge.
  for (const Polygon& poly : polygons) {
    for (std::size_t k = 0; k < poly.size(); ++k) {
      excludeEdge(m, poly[k], poly[(k + 1) % poly.size()]);
    }
  }
  return m;
}

void checkMaskFraction(double f) {
  // The negated form also rejects NaN.
  if (!(f >= 0 && f <= 1)) {
    throw OptionError(option::maskFraction,
                      "the masked share of a window must lie in [0, 1], got " + num(f));
  }
}

std::vector<std::uint8_t> maskWindows(const PixelMask& m, const WindowGrid& g, double maxFraction) {
  checkMaskFraction(maxFraction);
  // Must run before the loops, because excluded() indexes the mask without a bounds check.
  checkWindowsInside(g, m.rows(), m.cols());
  // The middle pixel offsets along an axis of extent n: one for odd n, two for even n.
  auto middle = [](int n) { return std::pair<int, int>{(n - 1) / 2, n / 2}; };
  // An extent of 5 gives offsets 2 and 2, an extent of 4 gives 1 and 2. For odd extents the centre
  // test below simply reads the same pixel again.
  const auto [mr0, mr1] = middle(g.nrow);
  const auto [mc0, mc1] = middle(g.ncol);
  // The limit is a pixel count, compared strictly: a 4 x 4 window at 0.5 has limit 8, so 8
  // excluded pixels pass and 9 mask it. At 1 only the centre test can mask a window; at 0 a single
  // excluded pixel does.
  const double limit = maxFraction * g.nrow * g.ncol;
  std::vector<std::uint8_t> out(g.size(), 0);
  for (std::size_t j = 0; j < g.cols(); ++j) {
    const int c0 = static_cast<int>(g.firstCol(j));
    for (std::size_t i = 0; i < g.rows(); ++i) {
      const int r0 = static_cast<int>(g.firstRow(i));
      bool masked = m.excluded(r0 + mr0, c0 + mc0) || m.excluded(r0 + mr0, c0 + mc1) ||
                    m.excluded(r0 + mr1, c0 + mc0) || m.excluded(r0 + mr1, c0 + mc1);
      if (!masked) {
        std::size_t n = 0;
        for (int c = c0; c < c0 + g.ncol; ++c) {
          for (int r = r0; r < r0 + g.nrow; ++r) {
            n += m.excluded(r, c) ? 1 : 0;
          }
        }
        masked = static_cast<double>(n) > limit;
      }
      out[g.index(i, j)] = masked ? 1 : 0;
    }
  }
  return out;
}

} // namespace tavlo
