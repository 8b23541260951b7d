// A measured displacement field: the window grid and named layers of one value per window.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo {

// One value per window, column-major over the grid (window row index fastest), like the
// analysis returns its results. NaN marks a window without a value.
struct Layer {
  std::string name;        // in tables and array planes: "u"
  std::string key;         // in documents, the analysis's own name: "iu"
  std::string description; // for people: "displacement along rows (px)"
  std::vector<double> values;
};

// The analysis's own results: xi, window-centre rows (Nx), yi, window-centre columns (Ny), as it
// reports them. The first two layers are always the displacement, u (along rows) and v (along
// columns); later layers follow in the order they were added. The outputs are made from the
// results of results.hpp, in the user's coordinates, not from this.
class Field {
public:
  Field() : Field({}, {}, {}, {}) {}
  // Throws std::invalid_argument when iu or iv does not hold Nx * Ny values.
  Field(std::vector<double> xi, std::vector<double> yi, std::vector<double> iu,
        std::vector<double> iv);

  std::size_t nx() const { return xi_.size(); }
  std::size_t ny() const { return yi_.size(); }
  std::size_t windows() const { return nx() * ny(); }
  std::size_t index(std::size_t i, std::size_t j) const { return i + j * nx(); }
  const std::vector<double>& xi() const { return xi_; }
  const std::vector<double>& yi() const { return yi_; }

  const std::vector<Layer>& layers() const { return layers_; }
  // Adds a layer after the others. Throws std::invalid_argument when its size is not Nx * Ny or
  // its name or key is empty or already taken.
  void addLayer(Layer layer);
  // The layer of that name (or key), or nullptr.
  const Layer* find(std::string_view nameOrKey) const;

  std::span<double> iu() { return layers_[0].values; }
  std::span<double> iv() { return layers_[1].values; }
  std::span<const double> iu() const { return layers_[0].values; }
  std::span<const double> iv() const { return layers_[1].values; }
  double u(std::size_t i, std::size_t j) const { return layers_[0].values[index(i, j)]; }
  double v(std::size_t i, std::size_t j) const { return layers_[1].values[index(i, j)]; }
  // A window is valid when its displacement was measured.
  bool valid(std::size_t i, std::size_t j) const {
    return !std::isnan(u(i, j)) && !std::isnan(v(i, j));
  }

private:
  std::vector<double> xi_, yi_;
  std::vector<Layer> layers_;
};

// The name of the layer that flags the windows no analysis frame can compute exactly (1) among
// the others (0). A field has it only when there is such a window.
inline constexpr const char* kNotComputedLayer = "not_computed";

struct FieldStats {
  std::size_t windows = 0, valid = 0, rejected = 0;
  double meanU = NAN, meanV = NAN;
  double rmsMagnitude = NAN; // sqrt(mean(u^2 + v^2)) over valid windows
  double maxMagnitude = NAN;
};

FieldStats fieldStats(const Field& f);

} // namespace tavlo
