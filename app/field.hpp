// A measured displacement field and the settings and facts of the run that produced it.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tavlo {

// The seven scalars of the analysis, by their names there.
struct Parameters {
  double nx_pixel = 32;
  double ny_pixel = 32;
  double overlap_x = 0.5;
  double overlap_y = 0.5;
  double iu_max = 0;
  double iv_max = 0;
  double i_mode = 0;

  std::vector<std::pair<const char*, double>> named() const {
    return {{"nx_pixel", nx_pixel},   {"ny_pixel", ny_pixel}, {"overlap_x", overlap_x},
            {"overlap_y", overlap_y}, {"iu_max", iu_max},     {"iv_max", iv_max},
            {"i_mode", i_mode}};
  }
};

// xi: window-centre rows (Nx), yi: window-centre columns (Ny); iu (along rows) and iv (along
// columns) are Nx x Ny, column-major like the analysis returns them. NaN marks a rejected window.
struct Field {
  std::vector<double> xi, yi, iu, iv;

  std::size_t nx() const { return xi.size(); }
  std::size_t ny() const { return yi.size(); }
  std::size_t index(std::size_t i, std::size_t j) const { return i + j * nx(); }
  double u(std::size_t i, std::size_t j) const { return iu[index(i, j)]; }
  double v(std::size_t i, std::size_t j) const { return iv[index(i, j)]; }
  bool valid(std::size_t i, std::size_t j) const {
    return !std::isnan(u(i, j)) && !std::isnan(v(i, j));
  }
};

struct FieldStats {
  std::size_t windows = 0, valid = 0, rejected = 0;
  double meanU = NAN, meanV = NAN;
  double rmsMagnitude = NAN; // sqrt(mean(u^2 + v^2)) over valid windows
  double maxMagnitude = NAN;
};

inline FieldStats fieldStats(const Field& f) {
  FieldStats s;
  s.windows = f.nx() * f.ny();
  double su = 0, sv = 0, sm = 0, mx = 0;
  for (std::size_t k = 0; k < f.iu.size(); ++k) {
    double u = f.iu[k], v = f.iv[k];
    if (std::isnan(u) || std::isnan(v))
      continue;
    ++s.valid;
    su += u;
    sv += v;
    sm += u * u + v * v;
    mx = std::max(mx, std::hypot(u, v));
  }
  s.rejected = s.windows - s.valid;
  if (s.valid > 0) {
    double n = static_cast<double>(s.valid);
    s.meanU = su / n;
    s.meanV = sv / n;
    s.rmsMagnitude = std::sqrt(sm / n);
    s.maxMagnitude = mx;
  }
  return s;
}

// What a written field records about its run besides the numbers.
struct RunInfo {
  Parameters parameters;
  std::string image1, image2;
  std::vector<std::pair<std::string, double>> timing; // name, seconds
};

} // namespace tavlo
