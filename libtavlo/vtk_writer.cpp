#include <bit>
#include <cmath>
#include <cstdint>

#include "libtavlo/number_text.hpp"
#include "libtavlo/writers.hpp"

namespace tavlo {
namespace {

void appendBigEndian(std::string& out, double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  for (int b = 7; b >= 0; --b)
    out += static_cast<char>((bits >> (8 * b)) & 0xff);
}

// Grid spacing for the structured-points header; a single centre gets spacing 1.
double spacing(const std::vector<double>& c) {
  return c.size() > 1 ? c[1] - c[0] : 1.0;
}

template <class Value> void appendScalars(std::string& out, const Field& f, Value value) {
  for (std::size_t i = 0; i < f.nx(); ++i)
    for (std::size_t j = 0; j < f.ny(); ++j)
      appendBigEndian(out, value(i, j));
  out += "\n";
}

} // namespace

std::string renderVtk(const Field& f) {
  // Structured points: VTK's x runs along the image columns and its y along the rows, so the
  // points come row by row with the column index fastest. The vector is (v, u, 0), the
  // displacement in the same axes. Binary sections are big-endian.
  const std::size_t nx = f.nx(), ny = f.ny(), n = nx * ny;
  std::string out = "# vtk DataFile Version 3.0\n";
  out += "tavlo displacement field (x: column, y: row, pixels)\n";
  out += "BINARY\n";
  out += "DATASET STRUCTURED_POINTS\n";
  out += "DIMENSIONS " + std::to_string(ny) + " " + std::to_string(nx) + " 1\n";
  out += "ORIGIN " + formatNumber(ny ? f.yi()[0] : 0) + " " + formatNumber(nx ? f.xi()[0] : 0) +
         " 0\n";
  out += "SPACING " + formatNumber(spacing(f.yi())) + " " + formatNumber(spacing(f.xi())) + " 1\n";
  out += "POINT_DATA " + std::to_string(n) + "\n";
  out += "VECTORS displacement double\n";
  for (std::size_t i = 0; i < nx; ++i)
    for (std::size_t j = 0; j < ny; ++j) {
      appendBigEndian(out, f.v(i, j));
      appendBigEndian(out, f.u(i, j));
      appendBigEndian(out, 0.0);
    }
  out += "\nSCALARS magnitude double 1\nLOOKUP_TABLE default\n";
  appendScalars(out, f,
                [&](std::size_t i, std::size_t j) { return std::hypot(f.u(i, j), f.v(i, j)); });
  // The displacement layers are the vector above; every other layer is a scalar of its own.
  for (std::size_t l = 2; l < f.layers().size(); ++l) {
    const Layer& layer = f.layers()[l];
    out += "SCALARS " + layer.name + " double 1\nLOOKUP_TABLE default\n";
    appendScalars(out, f,
                  [&](std::size_t i, std::size_t j) { return layer.values[f.index(i, j)]; });
  }
  return out;
}

} // namespace tavlo
