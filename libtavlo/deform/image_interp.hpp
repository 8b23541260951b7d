// ColumnImage interpolation and the symmetric deformation of an image pair.
//
// Interpolator: the B-spline of degree 7 (3 and 5 on request), prefiltered so that it
// interpolates the samples (a causal and an anti-causal recursive filter per pole along each
// axis), evaluated in double precision at the exact position from 8 x 8 coefficients. Outside
// the image the samples continue mirrored about the edge pixels.
//
// Why this one. Resampling pixel-integrated particle images at a sub-pixel offset, against the
// particles rendered at the offset position (relative RMS error, offsets up to half a pixel):
// 4 px particles 5e-3 (degree 7), 7e-3 (degree 5), 1.7e-2 (degree 3); 6 px particles 7e-5,
// 3e-4, 2e-3. OpenCV's remap, the well-kept alternative, takes positions in single precision and
// rounds the sub-pixel fraction to 1/32 pixel before it interpolates: 6 px particles come back
// with 1.6e-2 (cubic convolution) and 3e-3 (Lanczos 8 x 8), 50 times the degree-7 error, and the
// rounding alone moves a pattern by up to 1/64 pixel, three times the bias a multi-pass analysis
// must stay within. Degree 7 over degree 5 halves the remaining bias of 2-2.6 px particles after
// three passes (0.0028 against 0.0045 px at 2.6 px). Cost, on one thread against one pass's
// analysis of a 2304 x 1720 pair in the same run (min and median of 5; bench/deform): both
// images 0.17 to 0.20 (degree 5: 0.13 to 0.14), the second image alone, as the multi-pass
// analysis deforms, 0.09 to 0.10.
#pragma once

#include <vector>

#include "libtavlo/deform/field_interp.hpp"
#include "libtavlo/deform/types.hpp"

namespace tavlo {

class BSplineImage {
public:
  // degree: 3, 5 or 7 (std::invalid_argument otherwise).
  explicit BSplineImage(ColumnView image, int degree = 7);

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
  ColumnImage im1, im2;
};

// The pair moved towards each other by the predictor p, the first image by the share s of it
// and the second by the rest: im1'(x) = im1(x - s p(x)) and im2'(x) = im2(x + (1 - s) p(x)), so
// that content which moved by p between the images sits at the same place in both, the place
// the share s along its path (s = 1/2: midway; s = 0: where it is in the first image, which is
// then left as it is). The images must have one size.
struct DeformOptions {
  int degree = 7;          // of the B-spline
  int threads = 1;         // column blocks deformed at once (1: on the calling thread)
  double firstShare = 0.5; // s, from 0 to 1
};
DeformedPair deformPair(ColumnView im1, ColumnView im2, const FieldInterpolant& predictor,
                        const DeformOptions& options = {});

} // namespace tavlo
