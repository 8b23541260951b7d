/*
 * Rejects inconsistent fields, images and window grids by throwing std::invalid_argument with a
 * message that names the offending value. The three public checks are independent and keep no
 * state: checkField looks at sizes and centres without knowing an image, and checkWindowsInside
 * relates the grid to image dimensions without looking at the displacements.
 */
#include "libtavlo/validation/field_view.hpp"

#include <stdexcept>
#include <string>

namespace tavlo {

namespace {

std::string str(double x) {
  std::string s = std::to_string(x);
  // to_string always prints six decimals; trim the zeros a reader does not need.
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    // A whole number has lost all its decimals by now, so 24.000000 is "24." here and ends as
    // "24"; 24.5 keeps its point.
    if (s.back() == '.') {
      s.pop_back();
    }
  }
  return s;
}

void checkCentres(std::span<const double> centres, const char* name) {
  for (std::size_t k = 0; k < centres.size(); ++k) {
    if (!std::isfinite(centres[k])) {
      throw std::invalid_argument(std::string("window centre ") + name + "[" + std::to_string(k) +
                                  "] is " + str(centres[k]) + "; expected a finite position");
    }
  }
}

// The first pixel of a window along one axis, which must be whole and leave the window inside
// 1..extent.
void checkAxis(std::span<const double> centres, int size, int extent, const char* name,
               const char* axis) {
  for (std::size_t k = 0; k < centres.size(); ++k) {
    const double first = centres[k] - (size * 0.5 + 0.5);
    // With size 32, centre 24 gives first = 7.5 and is refused, while 24.5 gives 8 and needs an
    // extent of at least 39. A NaN centre fails the first comparison, and infinite ones fail a
    // bound.
    if (first != std::floor(first) || first < 1 || first + size - 1 > extent) {
      throw std::invalid_argument(std::string("window ") + name + "[" + std::to_string(k) +
                                  "] = " + str(centres[k]) + " covers " + axis + " " + str(first) +
                                  " to " + str(first + size - 1) + "; expected whole " + axis +
                                  " within 1 to " + std::to_string(extent));
    }
  }
}

} // namespace

void checkField(const FieldView& f) {
  const WindowGrid& g = f.grid;
  if (g.nrow < 1 || g.ncol < 1) {
    throw std::invalid_argument("window size " + std::to_string(g.nrow) + " x " +
                                std::to_string(g.ncol) + "; expected at least 1 x 1");
  }
  // Only the lengths of u and v are tested; their values may be NaN, which marks a rejected
  // window. A grid without windows passes when both are empty.
  if (f.u.size() != g.size() || f.v.size() != g.size()) {
    throw std::invalid_argument("the displacements hold " + std::to_string(f.u.size()) + " and " +
                                std::to_string(f.v.size()) + " values; expected " +
                                std::to_string(g.rows()) + " x " + std::to_string(g.cols()) +
                                " = " + std::to_string(g.size()));
  }
  checkCentres(g.xr, "xr");
  checkCentres(g.yc, "yc");
}

void checkImage(const ImageView& im, const char* name) {
  // The sign tests come first, so the casts never see a negative size, and multiplying as
  // std::size_t avoids int overflow.
  if (im.rows < 1 || im.cols < 1 ||
      im.data.size() != static_cast<std::size_t>(im.rows) * static_cast<std::size_t>(im.cols)) {
    throw std::invalid_argument(std::string("image ") + name + " holds " +
                                std::to_string(im.data.size()) + " values for " +
                                std::to_string(im.rows) + " x " + std::to_string(im.cols) +
                                "; expected a non-empty image with one value per pixel");
  }
}

void checkWindowsInside(const WindowGrid& g, int rows, int cols) {
  checkAxis(g.xr, g.nrow, rows, "xr", "rows");
  checkAxis(g.yc, g.ncol, cols, "yc", "columns");
}

} // namespace tavlo
