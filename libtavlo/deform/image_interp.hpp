// Image interpolation and the symmetric deformation of an image pair.
//
// Interpolator: the cubic B-spline, prefiltered so that it interpolates the samples (the
// coefficients come from a causal and an anti-causal recursive filter along each axis, pole
// sqrt(3) - 2), evaluated in double precision at the exact position with 4 x 4 coefficients.
// Outside the image the samples are extended by mirror symmetry about the edge pixels.
// Chosen over the remap of a general image library (cubic convolution and 8 x 8 Lanczos):
// that remap takes positions in single precision and rounds the sub-pixel fraction to 1/32
// pixel before interpolating, which alone shifts a pattern by up to 1/64 pixel, several times
// the bias the multi-pass analysis must stay within; see bench/deform for the comparison of
// accuracy and speed.
#pragma once

#include <vector>

#include "libtavlo/deform/field_interp.hpp"
#include "libtavlo/deform/types.hpp"

namespace tavlo {

class BSplineImage {
public:
  // degree: 3, 5 or 7 (std::invalid_argument otherwise).
  explicit BSplineImage(ImageView image, int degree = 7);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // The interpolated image at (row, col), 1-based pixel coordinates; any finite position.
  double at(double row, double col) const;
  const std::vector<double>& coefficients() const { return coef_; }

private:
  std::vector<double> coef_;
  int rows_ = 0, cols_ = 0, degree_ = 7;
};

struct DeformedPair {
  Image im1, im2;
};

// The pair moved towards each other by half the predictor p each: im1'(x) = im1(x - p(x) / 2)
// and im2'(x) = im2(x + p(x) / 2), so that content which moved by p between the images sits at
// the same place in both, the place midway along its path. The images must have one size.
struct DeformOptions {
  int degree = 7;  // of the B-spline
  int threads = 1; // column blocks deformed at once (1: on the calling thread)
};
DeformedPair deformPair(ImageView im1, ImageView im2, const FieldInterpolant& predictor,
                        const DeformOptions& options = {});

} // namespace tavlo
