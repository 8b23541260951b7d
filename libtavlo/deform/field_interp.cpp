/*
 * Interpolates a two-component field on a rectangular grid with natural cubic splines, one axis
 * after the other. SplineAxis holds what depends on the nodes alone, so one axis serves many data
 * lines. FieldInterpolant solves along xi once, in its constructor; prepareRows then evaluates at
 * the wanted rows and solves along yi, and Rows::column combines two stored columns for each
 * wanted position. Outside the nodes the spline goes on as a straight line.
 */
#include "libtavlo/deform/field_interp.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tavlo {

SplineAxis::SplineAxis(std::vector<double> nodes) : nodes_(std::move(nodes)) {
  const std::size_t n = nodes_.size();
  if (n == 0) {
    throw std::invalid_argument("an interpolation axis needs at least one node");
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(nodes_[i])) {
      throw std::invalid_argument("interpolation node " + std::to_string(i + 1) +
                                  " is not a finite number");
    }
    // Strict increase keeps every step in h_ above zero, and the steps are divided by later.
    if (i > 0 && !(nodes_[i] > nodes_[i - 1])) {
      throw std::invalid_argument("interpolation nodes must increase strictly; node " +
                                  std::to_string(i + 1) + " does not");
    }
  }
  for (std::size_t i = 1; i < n; ++i) {
    h_.push_back(nodes_[i] - nodes_[i - 1]);
  }
  // Natural end conditions fix M at both ends to 0; the interior unknowns form a symmetric
  // tridiagonal system whose elimination depends on the nodes only.
  if (n >= 3) {
    lower_.assign(n, 0.0);
    pivot_.assign(n, 0.0);
    // Row 1 has nothing to eliminate, since M is 0 at the first node. With nodes 0, 1, 2, 3 the
    // pivots are 4 and then 4 - 0.25 * 1 = 3.75.
    pivot_[1] = 2 * (h_[0] + h_[1]);
    for (std::size_t i = 2; i + 1 < n; ++i) {
      lower_[i] = h_[i - 1] / pivot_[i - 1];
      pivot_[i] = 2 * (h_[i - 1] + h_[i]) - lower_[i] * h_[i - 1];
    }
  }
}

// The value at t is a * y[k0] + b * y[k1] + c * M[k0] + d * M[k1], with M the second derivatives.
// The weights do not depend on the data, so one set serves both u and v.
SplineWeights SplineAxis::weights(double t) const {
  const int n = size();
  SplineWeights w;
  if (n == 1) {
    return w;
  }
  if (t <= nodes_.front()) {
    // y0 + (t - x0) s0 with the natural spline's end slope s0 = (y1 - y0) / h0 - h0 M1 / 6.
    const double h = h_.front(), e = t - nodes_.front();
    w.k0 = 0;
    w.k1 = 1;
    w.a = 1 - e / h;
    w.b = e / h;
    w.c = 0;
    w.d = -e * h / 6;
    return w;
  }
  if (t >= nodes_.back()) {
    // The mirror case, with the end slope (y1 - y0) / h + h M0 / 6 of the last interval. With h =
    // 2 and t one unit past the end, a = -0.5, b = 1.5 and c = 1/3.
    const double h = h_.back(), e = t - nodes_.back();
    w.k0 = n - 2;
    w.k1 = n - 1;
    w.a = -e / h;
    w.b = 1 + e / h;
    w.c = e * h / 6;
    w.d = 0;
    return w;
  }
  const auto it = std::upper_bound(nodes_.begin(), nodes_.end(), t);
  // upper_bound finds the first node beyond t, so the one before it starts the interval. For a NaN
  // t it returns the end, and the clamp keeps k + 1 a valid index.
  const int k = std::clamp(static_cast<int>(it - nodes_.begin()) - 1, 0, n - 2);
  const double h = h_[k];
  const double A = (nodes_[k + 1] - t) / h, B = (t - nodes_[k]) / h;
  w.k0 = k;
  w.k1 = k + 1;
  w.a = A;
  w.b = B;
  // Both cubic terms vanish at the nodes, so the spline passes through the data. Halfway through
  // an interval of h = 2 they are (0.125 - 0.5) * 4 / 6 = -0.25.
  w.c = (A * A * A - A) * h * h / 6;
  w.d = (B * B * B - B) * h * h / 6;
  return w;
}

// Solves for M at every node of one data line, whose values lie stride apart in both y and m. The
// two must not overlap, because y is still read after m is written. For y = 0, 1, 0 at unit steps
// the middle M is 6 * (-1 - 1) / 4 = -3.
void SplineAxis::secondDerivatives(const double* y, std::ptrdiff_t stride, double* m) const {
  const std::size_t n = nodes_.size();
  m[0] = 0;
  m[(n - 1) * stride] = 0;
  if (n < 3) {
    return;
  }
  auto slope = [&](std::size_t i) { return (y[(i + 1) * stride] - y[i * stride]) / h_[i]; };
  // Forward elimination into m (as the right-hand side), then back substitution in place.
  m[stride] = 6 * (slope(1) - slope(0));
  for (std::size_t i = 2; i + 1 < n; ++i) {
    m[i * stride] = 6 * (slope(i) - slope(i - 1)) - lower_[i] * m[(i - 1) * stride];
  }
  m[(n - 2) * stride] /= pivot_[n - 2];
  // Runs from n - 3 down to 1; the last interior value is already final, and the ends stay 0.
  for (std::size_t i = n - 2; i-- > 1;) {
    m[i * stride] = (m[i * stride] - h_[i] * m[(i + 1) * stride]) / pivot_[i];
  }
}

namespace {

void checkField(const GridField& f) {
  if (f.xi.empty() || f.yi.empty()) {
    throw std::invalid_argument("the field has no windows to interpolate");
  }
  if (f.u.size() != f.windows() || f.v.size() != f.windows()) {
    throw std::invalid_argument("the field's displacements (" + std::to_string(f.u.size()) +
                                " and " + std::to_string(f.v.size()) +
                                " values) do not match its " + std::to_string(f.nx()) + " x " +
                                std::to_string(f.ny()) + " windows");
  }
  // The xi index runs fastest: with nx = 3, k = 4 is reported as window (2, 2), counted from 1.
  // One non-finite value would spread along its whole line through the solve.
  for (std::size_t k = 0; k < f.windows(); ++k) {
    if (!std::isfinite(f.u[k]) || !std::isfinite(f.v[k])) {
      throw std::invalid_argument(
          "the field has no finite displacement at window (" + std::to_string(k % f.nx() + 1) +
          ", " + std::to_string(k / f.nx() + 1) + "); validate and fill it before interpolating");
    }
  }
}

// Passes the field through, so that the check can run inside the initializer list, before xAxis_
// is built.
const GridField& checked(const GridField& f) {
  checkField(f);
  return f;
}

} // namespace

FieldInterpolant::FieldInterpolant(const GridField& field)
    : xAxis_(checked(field).xi), yAxis_(field.yi), u_(field.u), v_(field.v), mu_(field.windows()),
      mv_(field.windows()) {
  const std::size_t nx = field.nx();
  for (std::size_t k = 0; k < field.ny(); ++k) {
    xAxis_.secondDerivatives(&u_[k * nx], 1, &mu_[k * nx]);
    xAxis_.secondDerivatives(&v_[k * nx], 1, &mv_[k * nx]);
  }
}

FieldInterpolant::Rows FieldInterpolant::prepareRows(std::span<const double> rows) const {
  const std::size_t n = rows.size(), nx = xAxis_.size(), ny = yAxis_.size();
  Rows r;
  // The rows keep a pointer to this interpolant's axis, so the interpolant must outlive them.
  r.cols_ = &yAxis_;
  r.n_ = n;
  r.au_.resize(n * ny);
  r.av_.resize(n * ny);
  r.mu_.resize(n * ny);
  r.mv_.resize(n * ny);
  for (std::size_t i = 0; i < n; ++i) {
    const SplineWeights w = xAxis_.weights(rows[i]);
    for (std::size_t k = 0; k < ny; ++k) {
      r.au_[i + n * k] = evaluate(w, &u_[k * nx], &mu_[k * nx], 1);
      r.av_[i + n * k] = evaluate(w, &v_[k * nx], &mv_[k * nx], 1);
    }
  }
  const auto stride = static_cast<std::ptrdiff_t>(n);
  // The solve along yi works on the values just interpolated, so it must wait until every column
  // of them is filled.
  for (std::size_t i = 0; i < n; ++i) {
    yAxis_.secondDerivatives(&r.au_[i], stride, &r.mu_[i]);
    yAxis_.secondDerivatives(&r.av_[i], stride, &r.mv_[i]);
  }
  return r;
}

// Both u and v need room for one value per prepared row.
void FieldInterpolant::Rows::column(double col, std::span<double> u, std::span<double> v) const {
  const SplineWeights w = cols_->weights(col);
  const double* a0 = &au_[n_ * w.k0];
  const double* a1 = &au_[n_ * w.k1];
  const double* m0 = &mu_[n_ * w.k0];
  const double* m1 = &mu_[n_ * w.k1];
  const double* b0 = &av_[n_ * w.k0];
  const double* b1 = &av_[n_ * w.k1];
  const double* p0 = &mv_[n_ * w.k0];
  const double* p1 = &mv_[n_ * w.k1];
  for (std::size_t i = 0; i < n_; ++i) {
    u[i] = w.a * a0[i] + w.b * a1[i] + w.c * m0[i] + w.d * m1[i];
    v[i] = w.a * b0[i] + w.b * b1[i] + w.c * p0[i] + w.d * p1[i];
  }
}

GridField FieldInterpolant::sample(std::span<const double> rows,
                                   std::span<const double> cols) const {
  GridField f;
  f.xi.assign(rows.begin(), rows.end());
  f.yi.assign(cols.begin(), cols.end());
  // windows() follows from xi and yi, so these are set before the sizes are taken.
  f.u.resize(f.windows());
  f.v.resize(f.windows());
  const Rows r = prepareRows(rows);
  const std::size_t n = rows.size();
  for (std::size_t j = 0; j < cols.size(); ++j) {
    r.column(cols[j], std::span(f.u).subspan(j * n, n), std::span(f.v).subspan(j * n, n));
  }
  return f;
}

// Prepares a full line along yi for a single point; for many points, sample shares that work among
// all columns.
void FieldInterpolant::at(double row, double col, double& u, double& v) const {
  const Rows r = prepareRows(std::span(&row, 1));
  r.column(col, std::span(&u, 1), std::span(&v, 1));
}

} // namespace tavlo
