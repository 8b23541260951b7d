// Fields derived from the vectors: vorticity, divergence, small strain, Green-Lagrange strain
// and magnitude, in the coordinates and units of the field they come from.
//
// Stencil: at every valid window, a least-squares plane f = a + b (x - x0) + c (y - y0) through
// the valid windows of the 3 x 3 block around it (itself included), separately for u and v, at
// the windows' own positions; b and c are the derivatives along x and y. On a full block of a
// regular grid this is the central difference averaged over the three rows (or columns); at the
// edge of the grid or next to invalid windows the plane uses the windows that are there. The
// result is NaN at an invalid window, and where the valid windows of the block are fewer than 3
// or lie on one line (then one direction has no spread to take a derivative along).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libtavlo/derive/convention.hpp"
#include "libtavlo/derive/layers.hpp"

namespace tavlo {

struct DerivedSelection {
  bool vorticity = false;     // dv/dx - du/dy
  bool divergence = false;    // du/dx + dv/dy
  bool strain = false;        // exx = du/dx, eyy = dv/dy, exy = (du/dy + dv/dx) / 2
  bool greenLagrange = false; // Exx, Eyy, Exy of E = (F^T F - I) / 2, F = I + grad(displacement)
  bool magnitude = false;     // sqrt(u^2 + v^2)

  bool any() const { return vorticity || divergence || strain || greenLagrange || magnitude; }
};

// The names --derive accepts, in the order the layers come out.
inline constexpr std::string_view kDerivedNames =
    "vorticity, divergence, strain, green-lagrange, magnitude";

// "vorticity,divergence,strain,magnitude,green-lagrange": a comma-separated list of those names
// (spaces around them are ignored, a name given twice counts once). Throws OptionError naming
// --derive for an empty list or item and for an unknown name (with the nearest known one).
DerivedSelection parseDeriveList(std::string_view text);

// Row-major like the field, in vector units per position unit; NaN where the stencil has too
// few points.
struct Gradient {
  std::vector<double> dudx, dudy, dvdx, dvdy;
};
Gradient planeFitGradient(const UserField& f);

// The selected fields as layers named vorticity, divergence, exx, eyy, exy, Exx, Eyy, Exy and
// magnitude (in that order). Units: vorticity, divergence and the small strains in
// f.units.gradientUnit() ("1", or "1/s" for velocities: then they are rates); Green-Lagrange
// strain is always of the displacement (a velocity times the time step) and so always "1";
// magnitude in the vector unit.
//
// Signs follow the field's axes. With y downward (the image's rows), a positive vorticity turns
// from +x towards +y, which looks clockwise on the screen; with YAxis::Up it looks
// counter-clockwise. Divergence and the normal strains do not depend on the y direction; exy,
// Exy and vorticity change sign with it.
std::vector<RealLayer> deriveFields(const UserField& f, const DerivedSelection& which);

} // namespace tavlo
