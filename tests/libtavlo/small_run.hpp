// A small pair of particle images with a known uniform shift and the field the analysis would
// report on them (its grid rule, the shift at every window): results without the extension.
#pragma once

#include <vector>

#include "libtavlo/field.hpp"
#include "libtavlo/parameters.hpp"
#include "libtavlo/results.hpp"
#include "libtavlo/synth.hpp"

namespace tavlo::test {

// 112 x 160 images and 32 x 32 windows at half overlap: 5 x 8 windows at the analysis's
// centres 24.5, 40.5, ... along rows and columns.
struct SmallRun {
  Image im1, im2;
  Parameters parameters;
  std::vector<double> xi, yi;
  double du = 0, dv = 0; // along rows, along columns

  // The field with the shift at every window; edits may follow.
  Field field() const {
    std::vector<double> iu(xi.size() * yi.size(), du), iv(iu.size(), dv);
    return Field(xi, yi, iu, iv);
  }
};

inline SmallRun smallRun(double du, double dv, int rows = 112, int cols = 160) {
  SmallRun r;
  r.du = du;
  r.dv = dv;
  ParticleSettings s;
  s.seed = 11;
  ImagePair p = renderParticlePair(UniformShift{du, dv}, s, rows, cols);
  r.im1 = std::move(p.first);
  r.im2 = std::move(p.second);
  for (double c = 24.5; c <= rows - 24 + 1; c += 16)
    r.xi.push_back(c);
  for (double c = 24.5; c <= cols - 24 + 1; c += 16)
    r.yi.push_back(c);
  return r;
}

inline Results resultsOf(const SmallRun& run, const Field& field, const ResultOptions& o = {},
                         const PixelMask* mask = nullptr) {
  return computeResults(field, run.im1, run.im2, run.parameters, o, mask);
}

// Gives the windows these statuses (the first ones, in grid order), with the vectors and flags
// that go with them: NaN where a status has no reported vector.
inline void setStatuses(Results& r, const std::vector<Status>& statuses) {
  ResultLayer* status = nullptr;
  for (ResultLayer& l : r.layers)
    if (l.kind == LayerKind::Status)
      status = &l;
  for (std::size_t k = 0; k < statuses.size() && k < r.windows(); ++k) {
    r.status[k] = statuses[k];
    status->values[k] = statusCode(statuses[k]);
    if (statuses[k] != Status::valid && statuses[k] != Status::replaced) {
      for (ResultLayer& l : r.layers)
        if (l.name == "u" || l.name == "v")
          l.values[k] = NAN;
      r.user.valid[k] = 0;
      r.user.u[k] = r.user.v[k] = NAN;
      r.reportedAlong[k] = r.reportedDown[k] = NAN;
    }
  }
  r.counts = countStatuses(r.status);
}

} // namespace tavlo::test
