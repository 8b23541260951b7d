// The covering of a 2304 x 1720 pair (the size of the largest camera frames at hand).
// BM_PlanTiles plans it for several window settings and reports the tile count, the image's
// windows and the centres the tiles compute (their ratio is the covering's overhead).
// BM_ExtractFrames cuts every frame of both images out of them and reports, per iteration,
// the ratio of that time to one plain copy of the two images measured in the same iteration
// (min and median over the iterations).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "libtavlo/tiling/tiling.hpp"

namespace {

constexpr int kRows = 2304;
constexpr int kCols = 1720;

struct Setting {
  double n_x, n_y, overlap;
};
constexpr Setting kSettings[] = {{32, 32, 0.5}, {16, 16, 0.75}, {64, 64, 0.5}, {48, 24, 0.75}};

tavlo::GridSettings settings(const benchmark::State& state) {
  const Setting& s = kSettings[state.range(0)];
  return {s.n_x, s.n_y, s.overlap, s.overlap};
}

void BM_PlanTiles(benchmark::State& state) {
  const tavlo::GridSettings s = settings(state);
  tavlo::TilePlan plan;
  for (auto _ : state) {
    plan = tavlo::planTiles(kRows, kCols, s);
    benchmark::DoNotOptimize(plan.tiles.data());
  }
  const double windows = static_cast<double>(plan.windowsX() * plan.windowsY());
  state.counters["tiles"] = static_cast<double>(plan.tiles.size());
  state.counters["windows"] = windows;
  state.counters["tile_centres"] = static_cast<double>(plan.tileWindows());
  state.counters["overhead"] = static_cast<double>(plan.tileWindows()) / windows;
  state.SetLabel(std::to_string(static_cast<int>(s.nx_pixel)) + "x" +
                 std::to_string(static_cast<int>(s.ny_pixel)) + " overlap " +
                 std::to_string(s.overlap_x).substr(0, 4));
}
BENCHMARK(BM_PlanTiles)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_ExtractFrames(benchmark::State& state) {
  const tavlo::TilePlan plan = tavlo::planTiles(kRows, kCols, tavlo::GridSettings{});
  const std::size_t n = static_cast<std::size_t>(kRows) * kCols;
  std::vector<double> im1(n, 1.0), im2(n, 2.0), copy1(n), copy2(n);
  std::vector<double> f1(static_cast<std::size_t>(tavlo::kFrameRows) * tavlo::kFrameCols);
  std::vector<double> f2(f1.size());
  std::vector<double> ratios;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (const tavlo::Tile& t : plan.tiles) {
      tavlo::extractTile({im1, kRows, kCols}, t, f1);
      tavlo::extractTile({im2, kRows, kCols}, t, f2);
      benchmark::DoNotOptimize(f1.data());
      benchmark::DoNotOptimize(f2.data());
    }
    const Clock::time_point t1 = Clock::now();
    std::copy(im1.begin(), im1.end(), copy1.begin());
    std::copy(im2.begin(), im2.end(), copy2.begin());
    benchmark::DoNotOptimize(copy1.data());
    benchmark::DoNotOptimize(copy2.data());
    const Clock::time_point t2 = Clock::now();
    ratios.push_back(std::chrono::duration<double>(t1 - t0).count() /
                     std::chrono::duration<double>(t2 - t1).count());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["tiles"] = static_cast<double>(plan.tiles.size());
  state.counters["vs_copy_min"] = ratios.front();
  state.counters["vs_copy_median"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_ExtractFrames)->Unit(benchmark::kMillisecond);

} // namespace
