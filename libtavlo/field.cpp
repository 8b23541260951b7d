/*
 * Builds a displacement field, guards what may be added to it, and sums it up in a few statistics.
 * The constructor puts u and v in the first two layers, and the accessors in the header read them
 * by those positions. addLayer only appends, which keeps the positions fixed. fieldStats reads the
 * same two layers and leaves out windows without a value.
 */
#include "libtavlo/field.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tavlo {

Field::Field(std::vector<double> xi, std::vector<double> yi, std::vector<double> iu,
             std::vector<double> iv)
    : xi_(std::move(xi)), yi_(std::move(yi)) {
  // windows() uses the members, which already hold the grid; the parameters xi and yi have been
  // moved from. Three row centres and two column centres need 6 values each of u and v.
  if (iu.size() != windows() || iv.size() != windows())
    throw std::invalid_argument("a displacement field of " + std::to_string(nx()) + " x " +
                                std::to_string(ny()) + " windows needs " +
                                std::to_string(windows()) + " values of u and v; got " +
                                std::to_string(iu.size()) + " and " + std::to_string(iv.size()));
  layers_.push_back({"u", "iu", "displacement along rows (px)", std::move(iu)});
  layers_.push_back({"v", "iv", "displacement along columns (px)", std::move(iv)});
}

// The checks come before the push_back, so a refused layer leaves the field unchanged. A
// successful call may move the layers in memory, after which a pointer from an earlier find() must
// not be used.
void Field::addLayer(Layer layer) {
  if (layer.values.size() != windows())
    throw std::invalid_argument("layer '" + layer.name + "' has " +
                                std::to_string(layer.values.size()) + " values for " +
                                std::to_string(windows()) + " windows");
  // Names head table columns and name array sections in every format: plain identifiers only.
  auto identifier = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(),
                                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
  };
  if (!identifier(layer.name) || !identifier(layer.key))
    throw std::invalid_argument("layer names are letters, digits and '_'; got '" + layer.name +
                                "' and '" + layer.key + "'");
  // The grid's own names are taken too: they head the first columns of every table.
  for (const char* grid : {"x", "y", "xi", "yi"})
    if (layer.name == grid || layer.key == grid)
      throw std::invalid_argument("layer name '" + std::string(grid) + "' is the grid's");
  if (find(layer.name) || find(layer.key))
    throw std::invalid_argument("a layer named '" + layer.name + "' or '" + layer.key +
                                "' exists already");
  layers_.push_back(std::move(layer));
}

const Layer* Field::find(std::string_view nameOrKey) const {
  // Names and keys share one set of words, so a new layer can take neither "u" nor "iu" for its
  // name or its key. Its own name and key may be the same.
  for (const Layer& l : layers_)
    if (l.name == nameOrKey || l.key == nameOrKey)
      return &l;
  return nullptr;
}

FieldStats fieldStats(const Field& f) {
  FieldStats s;
  s.windows = f.windows();
  double su = 0, sv = 0, sm = 0, mx = 0;
  const auto iu = f.iu(), iv = f.iv();
  for (std::size_t k = 0; k < iu.size(); ++k) {
    double u = iu[k], v = iv[k];
    // One missing component is enough to count the window as rejected, and its other component is
    // not used either.
    if (std::isnan(u) || std::isnan(v))
      continue;
    ++s.valid;
    su += u;
    sv += v;
    sm += u * u + v * v;
    mx = std::max(mx, std::hypot(u, v));
  }
  s.rejected = s.windows - s.valid;
  // With no valid window the results keep their NaN defaults, so an empty field cannot pass for
  // one at rest. For the vectors (3, 4) and (0, 0), the sum of squares is 25, the rms sqrt(25 /
  // 2), about 3.54, and the maximum 5.
  if (s.valid > 0) {
    double n = static_cast<double>(s.valid);
    s.meanU = su / n;
    s.meanV = sv / n;
    s.rmsMagnitude = std::sqrt(sm / n);
    s.maxMagnitude = mx;
  }
  return s;
}

} // namespace tavlo
