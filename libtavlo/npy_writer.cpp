#include <cstdint>

#include "libtavlo/npy.hpp"
#include "libtavlo/writers.hpp"

namespace tavlo {

std::string renderNpy(const Field& f) {
  const std::size_t nx = f.nx(), ny = f.ny(), plane = nx * ny;
  const std::size_t planes = 2 + f.layers().size();
  std::vector<double> data(planes * plane);
  for (std::size_t i = 0; i < nx; ++i)
    for (std::size_t j = 0; j < ny; ++j) {
      std::size_t c = i * ny + j; // C order within each plane
      data[c] = f.xi()[i];
      data[plane + c] = f.yi()[j];
      for (std::size_t l = 0; l < f.layers().size(); ++l)
        data[(2 + l) * plane + c] = f.layers()[l].values[f.index(i, j)];
    }
  const int64_t shape[] = {static_cast<int64_t>(planes), static_cast<int64_t>(nx),
                           static_cast<int64_t>(ny)};
  return encodeNpy(shape, data);
}

} // namespace tavlo
