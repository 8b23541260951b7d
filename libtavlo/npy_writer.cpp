/*
 * Joins the result layers into one float64 array, layer index slowest, for encodeNpy to serialize.
 */
#include <cstdint>

#include "libtavlo/npy.hpp"
#include "libtavlo/writers.hpp"

namespace tavlo {

std::string renderNpy(const Results& r) {
  const std::size_t plane = r.windows();
  std::vector<double> data;
  data.reserve(r.layers.size() * plane);
  for (const ResultLayer& l : r.layers)
    data.insert(data.end(), l.values.begin(), l.values.end());
  // Two layers of 3 by 4 windows give {2, 3, 4}.
  const int64_t shape[] = {static_cast<int64_t>(r.layers.size()), static_cast<int64_t>(r.rows),
                           static_cast<int64_t>(r.cols)};
  return encodeNpy(shape, data);
}

} // namespace tavlo
