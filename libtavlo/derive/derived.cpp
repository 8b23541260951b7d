/*
 * Derives scalar layers from a vector field and parses the list that selects them. parseDeriveList
 * turns names into flags; deriveFields reads the flags, computes the gradient once if a selected
 * quantity needs it, and evaluates one formula per window for each layer. The gradient comes from
 * a least-squares plane through the valid windows around each valid window. Where no plane can be
 * fitted the derivatives are NaN, which passes through the formulas, so layers keep the full grid
 * size.
 */
#include "libtavlo/derive/derived.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

#include "libtavlo/option_error.hpp"

namespace tavlo {
namespace {

// A name's position here is the index that select() turns into a flag, so the two lists must keep
// the same order and length.
constexpr std::array<std::string_view, 5> kNames{"vorticity", "divergence", "strain",
                                                 "green-lagrange", "magnitude"};

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') {
    s.remove_prefix(1);
  }
  while (!s.empty() && s.back() == ' ') {
    s.remove_suffix(1);
  }
  return s;
}

// Levenshtein distance in a single row: after step i, row[j] is the distance between the first i
// characters of a and the first j of b. `diag` saves the previous row's value at j - 1 before it
// is lost. Two swapped letters cost 2, as in "strian" for "strain".
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

void select(DerivedSelection& s, std::size_t which) {
  bool* flags[] = {&s.vorticity, &s.divergence, &s.strain, &s.greenLagrange, &s.magnitude};
  *flags[which] = true;
}

// The derivatives of one window's two planes.
struct PlaneFit {
  double dudx, dudy, dvdx, dvdy;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fits u and v as planes over the valid windows of the 3 x 3 block around (r, c), cut off at the
// grid's edge, so a corner has at most four points. The caller passes only valid windows.
PlaneFit fitAt(const UserField& f, std::size_t r, std::size_t c) {
  std::array<std::size_t, 9> at{};
  std::size_t n = 0;
  // The indices are unsigned, so r - 1 would wrap around at 0.
  const std::size_t r0 = r == 0 ? 0 : r - 1;
  const std::size_t c0 = c == 0 ? 0 : c - 1;
  for (std::size_t i = r0; i <= r + 1 && i < f.rows; ++i) {
    for (std::size_t j = c0; j <= c + 1 && j < f.cols; ++j) {
      const std::size_t k = f.index(i, j);
      if (f.valid[k] != 0) {
        at[n++] = k;
      }
    }
  }
  const PlaneFit none{kNaN, kNaN, kNaN, kNaN};
  if (n < 3) {
    return none;
  }
  // Offsets from the window itself keep the sums small whatever the units of the positions.
  const std::size_t self = f.index(r, c);
  // Subtracting the means removes the planes' constant terms and leaves a 2 x 2 system for the two
  // slopes, with the same matrix for u and v.
  double mx = 0, my = 0, mu = 0, mv = 0;
  for (std::size_t p = 0; p < n; ++p) {
    mx += f.x[at[p]] - f.x[self];
    my += f.y[at[p]] - f.y[self];
    mu += f.u[at[p]];
    mv += f.v[at[p]];
  }
  const double count = static_cast<double>(n);
  mx /= count;
  my /= count;
  mu /= count;
  mv /= count;
  double sxx = 0, syy = 0, sxy = 0, sxu = 0, syu = 0, sxv = 0, syv = 0;
  for (std::size_t p = 0; p < n; ++p) {
    const double dx = (f.x[at[p]] - f.x[self]) - mx;
    const double dy = (f.y[at[p]] - f.y[self]) - my;
    const double du = f.u[at[p]] - mu;
    const double dv = f.v[at[p]] - mv;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
    sxu += dx * du;
    syu += dy * du;
    sxv += dx * dv;
    syv += dy * dv;
  }
  // Determinant of that system. It is compared with sxx * syy rather than with a fixed number,
  // since both scale alike with the position unit.
  const double det = sxx * syy - sxy * sxy;
  // Points on one line leave det at rounding level: 1 - (their x-y correlation)^2 is 0 for them
  // and at least 0.25 for any three windows of a grid that are not on a line.
  if (!(sxx > 0.0 && syy > 0.0 && det > 1e-9 * sxx * syy)) {
    return none;
  }
  // Cramer's rule. On a full block with windows 16 px apart, sxy is 0 and sxx is 6 * 256 = 1536;
  // for u = 0.01 x, sxu is 15.36 and the slope comes out as 0.01.
  return {(syy * sxu - sxy * syu) / det, (sxx * syu - sxy * sxu) / det,
          (syy * sxv - sxy * syv) / det, (sxx * syv - sxy * sxv) / det};
}

} // namespace

DerivedSelection parseDeriveList(std::string_view text) {
  const std::string expected =
      std::string("a comma-separated list of ") + std::string(kDerivedNames);
  DerivedSelection s;
  if (trim(text).empty()) {
    throw OptionError("--derive", "nothing to derive; expected " + expected);
  }
  std::size_t start = 0;
  // `<=` gives a trailing comma one more round: "strain," leaves start at 7, the text's length,
  // and the empty item is reported. After a last item without a comma, start is one past the
  // length and the loop ends.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    std::string item(trim(text.substr(start, comma - start)));
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(item.begin(), item.end(), item.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (item.empty()) {
      throw OptionError("--derive",
                        "'" + std::string(text) + "' has an empty item; expected " + expected);
    }
    std::size_t best = 0;
    std::size_t bestDistance = std::string_view::npos;
    for (std::size_t k = 0; k < kNames.size(); ++k) {
      const std::size_t d = editDistance(item, kNames[k]);
      if (d < bestDistance) {
        best = k;
        bestDistance = d;
      }
    }
    // Distance 0 is an exact match; a name is suggested only within three edits, and on a tie the
    // earlier one in kNames wins. Naming a quantity twice merely sets its flag again.
    if (bestDistance != 0) {
      std::string message = "'" + item + "' is not a field that can be derived";
      if (bestDistance <= 3) {
        message += " (did you mean " + std::string(kNames[best]) + "?)";
      }
      throw OptionError("--derive", message + "; expected " + expected);
    }
    select(s, best);
    start = comma + 1;
  }
  return s;
}

// All four arrays start as NaN, and windows that are not valid keep it: no gradient is filled in
// for them, even when enough neighbours are valid.
Gradient planeFitGradient(const UserField& f) {
  const std::size_t n = f.rows * f.cols;
  Gradient g{std::vector<double>(n, kNaN), std::vector<double>(n, kNaN),
             std::vector<double>(n, kNaN), std::vector<double>(n, kNaN)};
  for (std::size_t r = 0; r < f.rows; ++r) {
    for (std::size_t c = 0; c < f.cols; ++c) {
      const std::size_t k = f.index(r, c);
      if (f.valid[k] == 0) {
        continue;
      }
      const PlaneFit p = fitAt(f, r, c);
      g.dudx[k] = p.dudx;
      g.dudy[k] = p.dudy;
      g.dvdx[k] = p.dvdx;
      g.dvdy[k] = p.dvdy;
    }
  }
  return g;
}

std::vector<RealLayer> deriveFields(const UserField& f, const DerivedSelection& which) {
  const std::size_t n = f.rows * f.cols;
  std::vector<RealLayer> out;
  // Without one of these flags g stays empty, so a new layer that reads g must be added to this
  // condition.
  const bool needGradient =
      which.vorticity || which.divergence || which.strain || which.greenLagrange;
  const Gradient g = needGradient ? planeFitGradient(f) : Gradient{};
  const std::string rate = f.units.gradientUnit();
  auto layer = [&](const char* name, const std::string& unit, auto&& value) {
    RealLayer l{name, unit, std::vector<double>(n)};
    for (std::size_t k = 0; k < n; ++k) {
      l.values[k] = value(k);
    }
    out.push_back(std::move(l));
  };
  // A rigid rotation u = -w y, v = w x gives 2 w. The sign depends on the y axis: with y downward,
  // positive means clockwise in the image. Divergence is the same for both directions.
  if (which.vorticity) {
    layer("vorticity", rate, [&](std::size_t k) { return g.dvdx[k] - g.dudy[k]; });
  }
  if (which.divergence) {
    layer("divergence", rate, [&](std::size_t k) { return g.dudx[k] + g.dvdy[k]; });
  }
  if (which.strain) {
    layer("exx", rate, [&](std::size_t k) { return g.dudx[k]; });
    layer("eyy", rate, [&](std::size_t k) { return g.dvdy[k]; });
    // Tensor shear, half the sum of the cross derivatives: dudy = 0.02 alone gives 0.01.
    layer("exy", rate, [&](std::size_t k) { return 0.5 * (g.dudy[k] + g.dvdx[k]); });
  }
  if (which.greenLagrange) {
    // The displacement gradient: that of a velocity times the time step.
    const double t = f.units.timeStep.value_or(1.0);
    // The quadratic terms cancel rigid rotation: for a quarter turn ux = -1 and vx = 1, so Exx =
    // -1 + 0.5 * 2 = 0, where exx would report -1.
    layer("Exx", "1", [&](std::size_t k) {
      const double ux = g.dudx[k] * t, vx = g.dvdx[k] * t;
      return ux + 0.5 * (ux * ux + vx * vx);
    });
    layer("Eyy", "1", [&](std::size_t k) {
      const double uy = g.dudy[k] * t, vy = g.dvdy[k] * t;
      return vy + 0.5 * (uy * uy + vy * vy);
    });
    layer("Exy", "1", [&](std::size_t k) {
      const double ux = g.dudx[k] * t, uy = g.dudy[k] * t;
      const double vx = g.dvdx[k] * t, vy = g.dvdy[k] * t;
      return 0.5 * (uy + vx) + 0.5 * (ux * uy + vx * vy);
    });
  }
  if (which.magnitude) {
    // Needs no neighbours, so an isolated valid window has a magnitude although its derivatives
    // are NaN.
    layer("magnitude", f.units.vectorUnit(),
          [&](std::size_t k) { return f.valid[k] != 0 ? std::hypot(f.u[k], f.v[k]) : kNaN; });
  }
  return out;
}

} // namespace tavlo
