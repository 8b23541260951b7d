/*
 * Builds the set of layers that writers take and checks that it can be written. fieldLayers starts
 * the set from a field and its derived layers, and addRawLayers can then add the analysis's pixel
 * values, turned from column-major to row-major. Neither validates names, units or layer sizes of
 * the result; check does that, so it belongs after the last layer is added. Within one check, a
 * single set of names spans the coordinates and the layers of each type.
 */
#include "libtavlo/derive/layers.hpp"

#include <cmath>
#include <set>
#include <stdexcept>

namespace tavlo {
namespace {

// The ranges are spelled out so that the locale has no say and only ASCII passes: "u_2" is
// accepted, "2u" and the empty string are not.
bool isIdentifier(const std::string& s) {
  if (s.empty() || s.size() > 64) {
    return false;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!(letter || (i > 0 && digit))) {
      return false;
    }
  }
  return true;
}

// Outputs put texts inside double quotes on one line.
bool isPlainText(const std::string& s) {
  // Read as unsigned char so that bytes from 0x80 up pass and UTF-8 units such as "µm" are
  // allowed; as signed values they would be negative and fail the first test.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c == '"') {
      return false;
    }
  }
  return true;
}

// The caller hands the same set to each call, so a byte layer cannot reuse the name of a real
// layer or of x and y.
template <class T>
void checkLayer(const GridLayer<T>& l, std::size_t n, std::set<std::string>& names) {
  if (!isIdentifier(l.name)) {
    throw std::invalid_argument("layer name '" + l.name + "' is not an identifier");
  }
  if (!names.insert(l.name).second) {
    throw std::invalid_argument("layer name '" + l.name + "' is used twice");
  }
  if (!isPlainText(l.unit)) {
    throw std::invalid_argument("the unit of layer '" + l.name + "' is not plain text");
  }
  if (l.values.size() != n) {
    throw std::invalid_argument("layer '" + l.name + "' has " + std::to_string(l.values.size()) +
                                " values for a grid of " + std::to_string(n));
  }
}

} // namespace

void GridLayers::check() const {
  // An empty grid passes when its layers are empty too; a writer that needs points has to refuse
  // it itself.
  const std::size_t n = rows * cols;
  std::set<std::string> names;
  checkLayer(x, n, names);
  checkLayer(y, n, names);
  for (const RealLayer& l : reals) {
    checkLayer(l, n, names);
  }
  for (const ByteLayer& l : bytes) {
    checkLayer(l, n, names);
  }
  for (const IntLayer& l : ints) {
    checkLayer(l, n, names);
  }
  // Keys have a set of their own, so a metadata key may equal a layer name.
  std::set<std::string> keys;
  for (const auto& [key, value] : metadata) {
    if (!isIdentifier(key) || !keys.insert(key).second) {
      throw std::invalid_argument("metadata key '" + key + "' is not an identifier or repeated");
    }
    if (!isPlainText(value)) {
      throw std::invalid_argument("metadata value of '" + key + "' is not plain text");
    }
  }
}

GridLayers fieldLayers(const UserField& f, std::vector<RealLayer> derived) {
  GridLayers g;
  g.rows = f.rows;
  g.cols = f.cols;
  const std::string& pos = f.units.positionUnit();
  const std::string vec = f.units.vectorUnit();
  g.x = {"x", pos, f.x};
  g.y = {"y", pos, f.y};
  g.reals.push_back({"u", vec, f.u});
  g.reals.push_back({"v", vec, f.v});
  g.bytes.push_back({"valid", "", f.valid});
  // A NaN counts as a hole only at a valid window. With valid = {1, 1, 0} and a derived layer
  // {0.2, NaN, NaN}, the second window sets holes, the third does not, and the flag becomes {1, 0,
  // 0}.
  bool holes = false;
  for (const RealLayer& l : derived) {
    for (std::size_t k = 0; k < l.values.size() && k < f.valid.size(); ++k) {
      holes = holes || (f.valid[k] != 0 && std::isnan(l.values[k]));
    }
  }
  if (holes) {
    ByteLayer flag{"derived_valid", "", std::vector<std::uint8_t>(f.valid.size())};
    for (std::size_t k = 0; k < flag.values.size(); ++k) {
      bool ok = f.valid[k] != 0;
      // One NaN in any derived layer clears the flag for that window, even if the others have
      // values there.
      for (const RealLayer& l : derived) {
        ok = ok && !std::isnan(l.values[k]);
      }
      flag.values[k] = ok ? 1 : 0;
    }
    g.bytes.push_back(std::move(flag));
  }
  // Moving empties the derived layers, so this has to follow the loops that read them.
  for (RealLayer& l : derived) {
    g.reals.push_back(std::move(l));
  }
  g.metadata = conventionMetadata(f);
  return g;
}

// Throws before touching g when the shapes differ. Adding the raw layers twice repeats their
// names, which check() then refuses.
void addRawLayers(GridLayers& g, const AnalysisView& raw) {
  const std::size_t rows = raw.rows();
  const std::size_t cols = raw.cols();
  if (rows != g.rows || cols != g.cols || raw.iu.size() != rows * cols ||
      raw.iv.size() != rows * cols) {
    throw std::invalid_argument("addRawLayers: the analysis grid does not match the layers' grid");
  }
  RealLayer xi{"xi", "px", std::vector<double>(rows * cols)};
  RealLayer yi{"yi", "px", xi.values};
  RealLayer iu{"iu", "px", xi.values};
  RealLayer iv{"iv", "px", xi.values};
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      // In a grid of 3 rows and 4 columns, row 1 and column 2 is written to 1 * 4 + 2 = 6 and read
      // from 1 + 3 * 2 = 7. xi depends on the row alone and yi on the column alone.
      const std::size_t out = r * cols + c;
      xi.values[out] = raw.xi[r];
      yi.values[out] = raw.yi[c];
      iu.values[out] = raw.iu[r + rows * c];
      iv.values[out] = raw.iv[r + rows * c];
    }
  }
  // Pointers are used because the elements of an initializer list are const and could only be
  // copied, not moved.
  for (RealLayer* l : {&xi, &yi, &iu, &iv}) {
    g.reals.push_back(std::move(*l));
  }
}

} // namespace tavlo
