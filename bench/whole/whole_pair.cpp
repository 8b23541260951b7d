// whole_pair ROWS COLS FIRST.npy SECOND.npy: a synthetic particle pair of that size (a vortex on
// a drift, centred), written as float64 .npy files.
// whole_pair --tiles ROWS COLS: the number of tiles that cover an image of that size with the
// default windows.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libtavlo/npy.hpp"
#include "libtavlo/output_set.hpp"
#include "libtavlo/synth.hpp"
#include "libtavlo/tiling/tiling.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: whole_pair ROWS COLS FIRST.npy SECOND.npy\n"
                       "       whole_pair --tiles ROWS COLS\n");
  return 2;
}

void save(tavlo::OutputSet& set, const std::string& path, const tavlo::Image& im) {
  const int64_t shape[] = {im.rows, im.cols};
  set.stageContent(path, tavlo::encodeNpy(shape, im.pixels));
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--tiles") {
    const tavlo::TilePlan plan =
        tavlo::planTiles(std::atoi(argv[2]), std::atoi(argv[3]), tavlo::GridSettings{});
    std::printf("%zu\n", plan.tiles.size());
    return 0;
  }
  if (argc != 5)
    return usage();
  const int rows = std::atoi(argv[1]), cols = std::atoi(argv[2]);
  if (rows < 1 || cols < 1)
    return usage();
  tavlo::VortexDrift motion;
  motion.centreRow = rows / 2.0 + 0.5;
  motion.centreCol = cols / 2.0 + 0.5;
  motion.coreRadius = std::min(rows, cols) / 4.0;
  const tavlo::ImagePair p =
      tavlo::renderParticlePair(motion, tavlo::ParticleSettings{}, rows, cols);
  tavlo::OutputSet set;
  save(set, argv[3], p.first);
  save(set, argv[4], p.second);
  set.commit();
  return 0;
}
