/*
 * Builds a legacy VTK rectilinear grid in memory, alternating text headers with big-endian binary
 * blocks. The y coordinates and all point data walk the rows through one shared order, which keeps
 * each value at its own point.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "libtavlo/writers.hpp"

namespace tavlo {
namespace {

template <class T> void appendBigEndian(std::string& out, T value) {
  using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  // bit_cast needs equal sizes, so only 4-byte and 8-byte types compile here.
  Bits bits = std::bit_cast<Bits>(value);
  // Shifting from the top byte down gives the same output on any host: an int32 of 258 becomes 00
  // 00 01 02.
  for (int b = static_cast<int>(sizeof(T)) - 1; b >= 0; --b)
    out += static_cast<char>((bits >> (8 * b)) & 0xff);
}

} // namespace

std::string renderVtk(const Results& r) {
  // VTK wants coordinates that increase: with y up, the top window row has the largest y, so
  // the points go from the bottom row up. Binary sections are big-endian.
  const bool up = r.user.yAxis == YAxis::Up;
  std::vector<std::size_t> rowOrder(r.rows);
  std::iota(rowOrder.begin(), rowOrder.end(), 0);
  if (up)
    std::reverse(rowOrder.begin(), rowOrder.end());
  const ResultLayer& x = r.layers[0];
  const ResultLayer& y = r.layers[1];
  const ResultLayer& u = r.layers[2];
  const ResultLayer& v = r.layers[3];
  // Columns vary fastest, as VTK expects of x. With 2 rows of 3 and y up, the indices run 3, 4, 5,
  // 0, 1, 2.
  auto forEachPoint = [&](auto&& f) {
    for (std::size_t row : rowOrder)
      for (std::size_t c = 0; c < r.cols; ++c)
        f(row * r.cols + c);
  };

  std::string out = "# vtk DataFile Version 3.0\n";
  // The title line holds at most 255 characters: the convention in brief.
  out += std::string("tavlo field: x = image column, y = ") +
         (up ? "upward from the bottom row" : "image row (downward)") +
         ", origin at a pixel centre; positions " + x.unit + ", " + r.user.units.vectorQuantity() +
         " " + u.unit + "\n";
  out += "BINARY\nDATASET RECTILINEAR_GRID\n";
  out += "DIMENSIONS " + std::to_string(r.cols) + " " + std::to_string(r.rows) + " 1\n";
  out += "X_COORDINATES " + std::to_string(r.cols) + " double\n";
  // The first row supplies x and, below, the first column supplies y: this grid type holds one
  // coordinate per column and per row.
  for (std::size_t c = 0; c < r.cols; ++c)
    appendBigEndian(out, x.values[c]);
  out += "\nY_COORDINATES " + std::to_string(r.rows) + " double\n";
  for (std::size_t row : rowOrder)
    appendBigEndian(out, y.values[row * r.cols]);
  out += "\nZ_COORDINATES 1 double\n";
  appendBigEndian(out, 0.0);
  out += "\nPOINT_DATA " + std::to_string(r.windows()) + "\n";
  out += std::string("VECTORS ") + r.user.units.vectorQuantity() + " double\n";
  forEachPoint([&](std::size_t k) {
    appendBigEndian(out, u.values[k]);
    appendBigEndian(out, v.values[k]);
    appendBigEndian(out, 0.0);
  });
  out += "\n";
  // Starts at 2 because layers 0 and 1 are already the coordinates; u and v appear again here as
  // separate scalars.
  for (std::size_t l = 2; l < r.layers.size(); ++l) {
    const ResultLayer& layer = r.layers[l];
    const bool status = layer.kind == LayerKind::Status;
    out += "SCALARS " + layer.name + (status ? " int" : " double") + " 1\nLOOKUP_TABLE default\n";
    forEachPoint([&](std::size_t k) {
      // The width written must match the type named in the header, or a reader would lose its
      // place in the binary data.
      if (status)
        appendBigEndian(out, static_cast<int32_t>(layer.values[k]));
      else
        appendBigEndian(out, layer.values[k]);
    });
    out += "\n";
  }
  return out;
}

} // namespace tavlo
