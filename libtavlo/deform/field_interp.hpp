// The predictor: a window-centre field interpolated to any point of the image.
//
// Interpolant: the tensor-product natural cubic spline over the window centres (C2, exact for
// fields linear in each coordinate), extended beyond the outermost centres by the straight line
// that continues the spline with its end slope, so that the border strip between the outer
// centres and the image edge follows a linear field exactly. An axis with one centre is
// constant along it; with two it is linear. The field must be NaN-free (validate and fill it
// first) and its centres strictly increasing along each axis.
#pragma once

#include <span>
#include <vector>

#include "libtavlo/deform/types.hpp"

namespace tavlo {

// The linear form of a 1-D natural cubic spline at one query position: the value is
// a y[k0] + b y[k1] + c M[k0] + d M[k1], with M the nodes' second derivatives.
struct SplineWeights {
  int k0 = 0, k1 = 0;
  double a = 1, b = 0, c = 0, d = 0;
};

class SplineAxis {
public:
  // Strictly increasing, finite nodes; throws std::invalid_argument otherwise.
  explicit SplineAxis(std::vector<double> nodes);

  int size() const { return static_cast<int>(nodes_.size()); }
  SplineWeights weights(double t) const;
  // Second derivatives M of the natural spline through y (n values at stride `stride`),
  // written to m at the same stride. Linear in y.
  void secondDerivatives(const double* y, std::ptrdiff_t stride, double* m) const;

private:
  std::vector<double> nodes_;
  std::vector<double> h_;     // node spacings
  std::vector<double> lower_; // tridiagonal factors of the second-derivative system
  std::vector<double> pivot_;
};

inline double evaluate(const SplineWeights& w, const double* y, const double* m,
                       std::ptrdiff_t stride) {
  return w.a * y[w.k0 * stride] + w.b * y[w.k1 * stride] + w.c * m[w.k0 * stride] +
         w.d * m[w.k1 * stride];
}

class FieldInterpolant {
public:
  // Throws std::invalid_argument for a NaN or infinite displacement, an empty grid, sizes that
  // do not match the centres, or centres that do not increase.
  explicit FieldInterpolant(const GridField& field);

  // The field at (row, col), 1-based pixel coordinates, any position.
  void at(double row, double col, double& u, double& v) const;

  // The field on the tensor grid rows x cols (column-major rows.size() x cols.size()).
  GridField sample(std::span<const double> rows, std::span<const double> cols) const;

  // Column-by-column evaluation at a fixed set of rows: prepare once, then each column costs a
  // few operations per row. A Rows refers to its interpolant and must not outlive it.
  class Rows {
  public:
    // u and v for every prepared row at column col, into spans of rows.size() elements.
    void column(double col, std::span<double> u, std::span<double> v) const;
    std::size_t size() const { return n_; }

  private:
    friend class FieldInterpolant;
    const SplineAxis* cols_ = nullptr;
    std::size_t n_ = 0;
    // Row-interpolated values and their second derivatives along the column axis, n_ x ny,
    // column-major so that one grid column's values for all rows are contiguous.
    std::vector<double> au_, av_, mu_, mv_;
  };
  Rows prepareRows(std::span<const double> rows) const;

private:
  SplineAxis xAxis_, yAxis_;
  std::vector<double> u_, v_;   // nx x ny
  std::vector<double> mu_, mv_; // second derivatives along rows, per grid column
};

} // namespace tavlo
