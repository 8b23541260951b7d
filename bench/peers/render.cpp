// Renders one synthetic particle-image pair with the program's renderer for the side-by-side
// comparison with other correlation tools, and records the displacement that moved it.
//
//   peers_render OUT_DIR --motion uniform --rows-shift 0.3 --cols-shift 0.3 --diameter 2.6
//   peers_render OUT_DIR --motion vortex            (the pair `tavlo demo` analyzes)
//   peers_render OUT_DIR --motion shear --gamma 0.025 --rows-shift 0.3
//
// OUT_DIR receives im1.npy and im2.npy (rows x columns, C order, uint8, uint16 or float64) and
// truth.json: the motion's kind and parameters, the convention they are given in, and the
// motion evaluated at a few points so that a reader can check its own copy of the formula.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "libtavlo/errors.hpp"
#include "libtavlo/npy.hpp"
#include "libtavlo/output_set.hpp"
#include "libtavlo/synth.hpp"

namespace {

using namespace tavlo;

// v (along columns) grows linearly down the rows; u (along rows) is uniform.
struct LinearShear {
  double gamma = 0.025; // px of column displacement per px of row
  double centreRow = 240.5;
  double rowsShift = 0.3;

  operator Motion() const {
    return [s = *this](double row, double, double& u, double& v) {
      u = s.rowsShift;
      v = s.gamma * (row - s.centreRow);
    };
  }
};

struct Options {
  std::string outDir;
  std::string motion = "uniform";
  std::string dtype = "uint8";
  int rows = kFrameRows, cols = kFrameCols;
  double rowsShift = 0, colsShift = 0;
  double gamma = 0.025;
  // Particle image diameter at e^-2 of the peak (four standard deviations); 0 keeps the
  // demo's particles.
  double diameter = 0;
  double density = 0.03;
  double noise = 0;
  uint64_t seed = 0;
};

nlohmann::ordered_json describe(const Options& o, const VortexDrift& vortex,
                                const LinearShear& shear) {
  nlohmann::ordered_json m;
  m["kind"] = o.motion;
  if (o.motion == "uniform") {
    m["rows_shift"] = o.rowsShift;
    m["cols_shift"] = o.colsShift;
  } else if (o.motion == "vortex") {
    m["drift_rows"] = vortex.driftU;
    m["drift_cols"] = vortex.driftV;
    m["centre_row"] = vortex.centreRow;
    m["centre_col"] = vortex.centreCol;
    m["core_radius"] = vortex.coreRadius;
    m["peak"] = vortex.vortexPeak;
  } else {
    m["gamma"] = shear.gamma;
    m["centre_row"] = shear.centreRow;
    m["rows_shift"] = shear.rowsShift;
  }
  return m;
}

// Whole grey levels, as a camera records them; what falls outside the type's range is clipped.
template <class T> std::vector<T> quantized(const Image& im, std::size_t& clipped) {
  constexpr double top = std::numeric_limits<T>::max();
  std::vector<T> out(im.pixels.size());
  for (std::size_t k = 0; k < out.size(); ++k) {
    const double p = std::round(im.pixels[k]);
    clipped += p < 0 || p > top;
    out[k] = static_cast<T>(std::clamp(p, 0.0, top));
  }
  return out;
}

std::string encode(const Image& im, const std::string& dtype, std::size_t& clipped) {
  const int64_t shape[] = {im.rows, im.cols};
  if (dtype == "uint8")
    return encodeNpy(shape, std::span<const uint8_t>(quantized<uint8_t>(im, clipped)));
  if (dtype == "uint16")
    return encodeNpy(shape, std::span<const uint16_t>(quantized<uint16_t>(im, clipped)));
  return encodeNpy(shape, im.pixels);
}

int run(const Options& o) {
  VortexDrift vortex;
  LinearShear shear;
  shear.gamma = o.gamma;
  shear.rowsShift = o.rowsShift;
  shear.centreRow = 0.5 + o.rows / 2.0;
  Motion motion;
  if (o.motion == "uniform")
    motion = UniformShift{o.rowsShift, o.colsShift};
  else if (o.motion == "vortex")
    motion = vortex;
  else
    motion = shear;

  ParticleSettings s;
  if (o.diameter > 0) {
    s.sigma = o.diameter / 4;
    // Beyond the largest shift, so that what moves into the frame is there in the second image.
    s.margin = 30;
  }
  s.density = o.density;
  s.noise = o.noise;
  if (o.seed != 0)
    s.seed = o.seed;
  const ImagePair pair = renderParticlePair(motion, s, o.rows, o.cols);

  const std::filesystem::path dir = o.outDir;
  std::filesystem::create_directories(dir);
  std::size_t clipped = 0;
  OutputSet set;
  set.stageContent(dir / "im1.npy", encode(pair.first, o.dtype, clipped));
  set.stageContent(dir / "im2.npy", encode(pair.second, o.dtype, clipped));

  nlohmann::ordered_json t;
  t["convention"] = "positions 1-based (row, col), pixel centres at whole numbers; "
                    "u along rows, v along columns";
  t["motion"] = describe(o, vortex, shear);
  t["rows"] = o.rows;
  t["cols"] = o.cols;
  t["dtype"] = o.dtype;
  t["particles"] = particleCount(s, o.rows, o.cols);
  t["diameter"] = 4 * s.sigma;
  t["clipped_pixels"] = clipped;
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const auto& [row, col] : std::vector<std::pair<double, double>>{
           {1, 1}, {23.5, 23.5}, {100.25, 400.75}, {240.5, 320.5}, {o.rows, o.cols}}) {
    double u = 0, v = 0;
    motion(row, col, u, v);
    checks.push_back({{"row", row}, {"col", col}, {"u", u}, {"v", v}});
  }
  t["checks"] = checks;
  set.stageContent(dir / "truth.json", t.dump(1) + "\n");
  set.commit();
  if (clipped)
    std::fprintf(stderr, "peers_render: %zu pixels clipped to the range of %s\n", clipped,
                 o.dtype.c_str());
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"Render a synthetic particle-image pair and its known displacement"};
  app.add_option("OUT_DIR", o.outDir, "directory for im1.npy, im2.npy and truth.json")->required();
  app.add_option("--motion", o.motion, "uniform, vortex or shear")
      ->check(CLI::IsMember({"uniform", "vortex", "shear"}));
  app.add_option("--dtype", o.dtype, "pixel type of the images")
      ->check(CLI::IsMember({"uint8", "uint16", "float64"}));
  app.add_option("--rows", o.rows, "image rows")->check(CLI::Range(1, 1 << 15));
  app.add_option("--cols", o.cols, "image columns")->check(CLI::Range(1, 1 << 15));
  app.add_option("--rows-shift", o.rowsShift, "uniform: shift along rows; shear: uniform u");
  app.add_option("--cols-shift", o.colsShift, "uniform: shift along columns");
  app.add_option("--gamma", o.gamma, "shear: column shift per row");
  app.add_option("--diameter", o.diameter, "particle diameter in px (4 sigma); 0: the demo's")
      ->check(CLI::Range(0.0, 100.0));
  app.add_option("--density", o.density, "particles per pixel")->check(CLI::Range(0.0, 1.0));
  app.add_option("--noise", o.noise, "standard deviation of added Gaussian noise")
      ->check(CLI::Range(0.0, 1e6));
  app.add_option("--seed", o.seed, "random seed (0: the demo's)");
  CLI11_PARSE(app, argc, argv);
  try {
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "peers_render: %s\n", e.what());
    return 1;
  }
}
