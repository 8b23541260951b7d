// The covering of images of any size by analysis frames: the grid against the module's own,
// the exactness and uniqueness of every window's tile, the layouts of worked examples, frame
// extraction, assembly and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/grid.h"
#include "libtavlo/tiling/tiling.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using tavlo::AxisPlan;
using tavlo::AxisTile;
using tavlo::GridSettings;
using tavlo::TilePlan;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// ---- the grid rule, against the module's grid of the 480 x 640 frame ----

struct GridCase {
  double n, o;
};

TEST(WindowCentres, MatchTheModuleGridBitForBit) {
  const GridCase cases[] = {
      {32, 0.5},   {32, 0},      {16, 0.75}, {64, 0.5},  {48, 0.75},  {24, 0.75}, {10, 0.7},
      {30, 0.7},   {31.3, 0.25}, {31, 0.5},  {320, 0},   {321, 0},    {426, 0.5}, {427, 0.5},
      {600, 1.5},  {32, -0.5},   {32, 1},    {0, 0.5},   {kNaN, 0.5}, {32, kNaN}, {32, -kInf},
      {kInf, 0.5}, {2, 0.5},     {1, 0},     {7.5, 0.1}, {256, 0},    {12, 0.9}};
  tavlo::test::ModuleInstance inst;
  for (const GridCase& c : cases) {
    zexArray_real_T* xi = tavlo::test::makeRealArray(0, 0, {});
    zexArray_real_T* yi = tavlo::test::makeRealArray(0, 0, {});
    double s[6];
    auto body = [&](const zelrtStack* sp) {
      tesqwindowsize32(inst.table(), sp, c.n, c.n, c.o, c.o, xi, yi, &s[0], &s[1], &s[2], &s[3],
                       &s[4], &s[5]);
    };
    const auto err = tavlo::test::runModule(body);
    ASSERT_FALSE(err) << tavlo::test::describe(err);
    EXPECT_TRUE(sameBits(tavlo::windowCentres(480, c.n, c.o), tavlo::test::readRealArray(xi).data))
        << "rows, window " << c.n << " overlap " << c.o;
    EXPECT_TRUE(sameBits(tavlo::windowCentres(640, c.n, c.o), tavlo::test::readRealArray(yi).data))
        << "columns, window " << c.n << " overlap " << c.o;
    tavlo::test::freeArray(xi);
    tavlo::test::freeArray(yi);
  }
}

// On other extents the centres are a + k d up to the end bound, as the rule says.
TEST(WindowCentres, FollowTheRuleOnAnyExtent) {
  for (int extent : {48, 49, 100, 481, 1100, 2304}) {
    for (const GridCase& c : {GridCase{32, 0.5}, GridCase{48, 0.75}, GridCase{24, 0}}) {
      const double d = std::ceil((1 - c.o) * c.n);
      const double a = std::floor(0.75 * c.n) + 0.5;
      const double b = extent - std::ceil(0.75 * c.n) + 1;
      std::vector<double> want;
      for (double x = a; x <= b; x += d) {
        want.push_back(x);
      }
      EXPECT_EQ(tavlo::windowCentres(extent, c.n, c.o), want) << extent << " " << c.n;
    }
  }
}

// ---- every window exactly once, in a tile where it is exact ----

// The search region of a centre along one axis, as the driver bounds it, in image coordinates:
// clipped to the image, or (for the tile) to the frame placed at `offset`.
struct Region {
  double first, last;
  bool operator==(const Region&) const = default;
};
Region region(double centre, double window, double margin, double lo, double hi) {
  const double start = centre - (window * 0.5 + 0.5);
  return {std::max(lo, start - margin), std::min(hi, start + window - 1 + margin)};
}

// Some frame offset gives the window its whole-image region, with a grid that has a centre on
// it (the step being gcd(d, offset)).
bool someFrameIsExact(const AxisPlan& a, int k, double window, double overlap, double margin) {
  const double d = std::ceil((1 - overlap) * window);
  const double c = a.centres[k];
  const Region whole = region(c, window, margin, 1, a.extent);
  for (int t = -a.frame; t <= a.extent; ++t) {
    const Region inTile = region(c, window, margin, t + 1, t + a.frame);
    const long step = std::gcd(static_cast<long>(d), static_cast<long>(std::abs(t)));
    const double first = std::floor(0.75 * window) + 0.5;
    const double lastBound = a.frame - std::ceil(0.75 * window) + 1;
    const double local = c - t;
    if (inTile == whole && local >= first && local <= lastBound &&
        std::fmod(local - first, static_cast<double>(step)) == 0) {
      return true;
    }
  }
  return false;
}

void checkAxis(const AxisPlan& a, double window, double overlap, double margin,
               const std::string& what) {
  const double d = std::ceil((1 - overlap) * window);
  std::vector<int> owners(a.centres.size(), 0);
  for (std::size_t i = 0; i < a.tiles.size(); ++i) {
    const AxisTile& t = a.tiles[i];
    const std::vector<double> grid = tavlo::windowCentres(a.frame, window, t.overlap);
    ASSERT_EQ(static_cast<int>(grid.size()), t.gridSize) << what;
    // The tile's step divides the whole-image step and the offset; the requested overlap
    // is kept whenever the offset is a multiple of the step.
    EXPECT_EQ(std::fmod(d, t.step), 0) << what;
    EXPECT_EQ(std::fmod(std::abs(t.offset), t.step), 0) << what;
    if (t.offset % static_cast<int>(d) == 0) {
      EXPECT_EQ(t.overlap, overlap) << what << " tile " << i;
    }
    // Frames overlap the image.
    EXPECT_LT(t.offset, a.extent) << what;
    EXPECT_GT(t.offset + a.frame, 0) << what;
    for (int k = t.first; k < t.last; ++k) {
      ++owners[k];
      EXPECT_EQ(a.owner[k], static_cast<int>(i)) << what << " window " << k;
      const int j = t.local(k);
      ASSERT_TRUE(j >= 0 && j < t.gridSize) << what << " window " << k;
      EXPECT_EQ(grid[j] + t.offset, a.centres[k]) << what << " window " << k;
      EXPECT_EQ(region(grid[j], window, margin, 1, a.frame).first + t.offset,
                region(a.centres[k], window, margin, 1, a.extent).first)
          << what << " window " << k;
      EXPECT_EQ(region(grid[j], window, margin, 1, a.frame).last + t.offset,
                region(a.centres[k], window, margin, 1, a.extent).last)
          << what << " window " << k;
    }
  }
  for (std::size_t k = 0; k < owners.size(); ++k) {
    if (owners[k] == 0) {
      EXPECT_EQ(a.owner[k], -1) << what << " window " << k;
      EXPECT_FALSE(someFrameIsExact(a, static_cast<int>(k), window, overlap, margin))
          << what << ": window " << k << " has an exact frame but was left out";
    } else {
      EXPECT_EQ(owners[k], 1) << what << " window " << k;
    }
  }
}

// A stand-in analysis that reports each window's own centre, moved to image coordinates, as
// its displacement: assembly must put every value at its whole-image window.
tavlo::TileField centresAsField(const TilePlan& plan, const tavlo::Tile& tile) {
  tavlo::TileField f;
  f.xi = tavlo::windowCentres(tavlo::kFrameRows, tile.settings.nx_pixel, tile.settings.overlap_x);
  f.yi = tavlo::windowCentres(tavlo::kFrameCols, tile.settings.ny_pixel, tile.settings.overlap_y);
  EXPECT_EQ(static_cast<int>(f.xi.size()), plan.x.tiles[tile.rowTile].gridSize);
  for (double y : f.yi) {
    for (double x : f.xi) {
      f.iu.push_back(x + tile.row0);
      f.iv.push_back(y + tile.col0);
    }
  }
  return f;
}

struct Size {
  int rows, cols;
};

TEST(PlanTiles, EveryWindowOnceWhereItIsExact) {
  const Size sizes[] = {{480, 640}, {481, 641}, {1024, 1280}, {1100, 700}, {2304, 1720},
                        {200, 300}, {480, 300}, {100, 640},   {48, 48},    {72, 36},
                        {96, 2000}, {700, 41},  {1500, 100},  {479, 639},  {960, 1280}};
  const GridSettings settings[] = {{16, 16, 0, 0},       {32, 32, 0.5, 0.5},   {64, 64, 0.75, 0.75},
                                   {48, 24, 0.75, 0.75}, {48, 24, 0, 0.5},     {24, 48, 0.5, 0.5},
                                   {256, 256, 0, 0},     {32, 32, -0.5, -0.5}, {200, 200, 0, 0},
                                   {12, 16, 0.9, 0.9}};
  for (const Size& sz : sizes) {
    for (const GridSettings& s : settings) {
      const std::string what = std::to_string(sz.rows) + " x " + std::to_string(sz.cols) +
                               ", windows " + std::to_string(s.nx_pixel) + " x " +
                               std::to_string(s.ny_pixel) + ", overlap " +
                               std::to_string(s.overlap_x);
      TilePlan plan;
      try {
        plan = tavlo::planTiles(sz.rows, sz.cols, s);
      } catch (const std::invalid_argument&) {
        // Only an image too small for one window is refused here.
        EXPECT_TRUE(tavlo::windowCentres(sz.rows, s.nx_pixel, s.overlap_x).empty() ||
                    tavlo::windowCentres(sz.cols, s.ny_pixel, s.overlap_y).empty())
            << what;
        continue;
      }
      EXPECT_EQ(plan.x.centres, tavlo::windowCentres(sz.rows, s.nx_pixel, s.overlap_x)) << what;
      EXPECT_EQ(plan.y.centres, tavlo::windowCentres(sz.cols, s.ny_pixel, s.overlap_y)) << what;
      const double margin = s.nx_pixel * 0.25;
      checkAxis(plan.x, s.nx_pixel, s.overlap_x, margin, what + ", rows");
      checkAxis(plan.y, s.ny_pixel, s.overlap_y, margin, what + ", columns");
      if (sz.rows >= tavlo::kFrameRows && sz.cols >= tavlo::kFrameCols) {
        EXPECT_EQ(std::count(plan.x.owner.begin(), plan.x.owner.end(), -1) +
                      std::count(plan.y.owner.begin(), plan.y.owner.end(), -1),
                  0)
            << what << ": every window of an image at least a frame large is computed";
      }

      std::vector<tavlo::TileField> fields;
      for (const tavlo::Tile& t : plan.tiles) {
        EXPECT_EQ(t.row0, plan.x.tiles[t.rowTile].offset);
        EXPECT_EQ(t.col0, plan.y.tiles[t.colTile].offset);
        EXPECT_EQ(t.index, t.rowTile + plan.x.tiles.size() * t.colTile);
        fields.push_back(centresAsField(plan, t));
      }
      const tavlo::TiledField f = tavlo::assemble(plan, fields);
      ASSERT_EQ(f.iu.size(), plan.windowsX() * plan.windowsY()) << what;
      for (std::size_t j = 0; j < plan.windowsY(); ++j) {
        for (std::size_t i = 0; i < plan.windowsX(); ++i) {
          const std::size_t w = i + plan.windowsX() * j;
          if (plan.computed(i, j)) {
            ASSERT_EQ(f.notComputed[w], 0) << what;
            ASSERT_EQ(f.iu[w], plan.x.centres[i]) << what << " window " << i << ", " << j;
            ASSERT_EQ(f.iv[w], plan.y.centres[j]) << what << " window " << i << ", " << j;
          } else {
            ASSERT_EQ(f.notComputed[w], 1) << what;
            ASSERT_TRUE(std::isnan(f.iu[w]) && std::isnan(f.iv[w])) << what;
          }
        }
      }
    }
  }
}

// ---- worked examples of the covering ----

std::vector<int> offsets(const AxisPlan& a) {
  std::vector<int> o;
  for (const AxisTile& t : a.tiles) {
    o.push_back(t.offset);
  }
  return o;
}

// A frame-sized image, and one a pixel larger whose extra row and column no window reaches,
// is one tile analysed with the requested settings.
TEST(PlanTiles, AFrameIsOneTile) {
  for (const Size sz : {Size{480, 640}, Size{481, 641}}) {
    const TilePlan p = tavlo::planTiles(sz.rows, sz.cols, GridSettings{});
    ASSERT_EQ(p.tiles.size(), 1u);
    EXPECT_EQ(p.tiles[0].row0, 0);
    EXPECT_EQ(p.tiles[0].col0, 0);
    EXPECT_EQ(p.tiles[0].settings.overlap_x, 0.5);
    EXPECT_EQ(p.tiles[0].settings.overlap_y, 0.5);
    EXPECT_EQ(p.windowsX(), 28u);
    EXPECT_EQ(p.windowsY(), 38u);
  }
}

// 32 x 32 windows at half overlap (step 16, search margin 8): a frame's windows 1..27 have
// their regions inside it, so tiles follow every 27 steps (432 rows); the columns, with
// windows 1..37 inside, every 592. The last tile is the last multiple of 16 not past the far
// edge: 1824 = 2304 - 480 along rows, 1072 <= 1720 - 640 along columns.
TEST(PlanTiles, StrideAndLastTileOfALargeImage) {
  const TilePlan p = tavlo::planTiles(2304, 1720, GridSettings{});
  EXPECT_EQ(offsets(p.x), (std::vector<int>{0, 432, 864, 1296, 1728, 1824}));
  EXPECT_EQ(offsets(p.y), (std::vector<int>{0, 592, 1072}));
  EXPECT_EQ(p.tiles.size(), 18u);
  EXPECT_EQ(p.x.tiles[0].last, 28);
  EXPECT_EQ(p.x.tiles[1].first, 28);
  EXPECT_EQ(p.x.tiles[1].localFirst, 1);
}

// 48 x 24 windows at overlap 0.75: along columns the step is 6 and the margin 12 (a quarter
// of the window height), so the last windows' regions reach past the far edge and are cut by
// it. They need a frame flush with that edge, at 1280 - 640 = 640, which is not a multiple of
// 6: that frame is analysed with step gcd(6, 640) = 2, and every third of its centres is a
// whole-image window.
TEST(PlanTiles, FlushTileWithAFinerStep) {
  const TilePlan p = tavlo::planTiles(1024, 1280, GridSettings{48, 24, 0.75, 0.75});
  EXPECT_EQ(offsets(p.y), (std::vector<int>{0, 588, 640}));
  const AxisTile& flush = p.y.tiles.back();
  EXPECT_EQ(flush.step, 2);
  EXPECT_EQ(flush.stride, 3);
  EXPECT_EQ(std::ceil((1 - flush.overlap) * 24), 2);
  EXPECT_EQ(flush.last, 208);
  for (const tavlo::Tile& t : p.tiles) {
    EXPECT_EQ(t.settings.overlap_y, t.col0 == 640 ? flush.overlap : 0.75);
    EXPECT_EQ(t.settings.overlap_x, 0.75);
  }
}

// 256 x 256 windows without overlap: a region of 384 rows and the step of 256 do not fit one
// frame together, so no multiple of 256 holds window 1 (rows 320..575, search rows 256..639:
// the frame at 0 ends before it, the one at 256 starts on its first row). It gets a frame of
// its own at 192, with step gcd(256, 192) = 64.
TEST(PlanTiles, LargeStepsGetPlacedTiles) {
  const TilePlan p = tavlo::planTiles(1024, 1280, GridSettings{256, 256, 0, 0});
  ASSERT_EQ(p.windowsX(), 3u);
  EXPECT_EQ(offsets(p.x), (std::vector<int>{0, 192, 448}));
  EXPECT_EQ(p.x.tiles[1].step, 64);
}

// An extent below the frame: the image at the frame's start, and for windows whose region the
// far image edge cuts, a second frame with the image at its end; a window cut at both ends has
// no exact frame.
TEST(PlanTiles, SmallImages) {
  {
    const TilePlan p = tavlo::planTiles(200, 300, GridSettings{48, 24, 0.75, 0.75});
    EXPECT_EQ(offsets(p.x), (std::vector<int>{0}));
    EXPECT_EQ(offsets(p.y), (std::vector<int>{0, 300 - 640}));
    EXPECT_EQ(p.y.tiles[1].first, 44);
    EXPECT_EQ(p.y.tiles[1].step, 2); // gcd(6, 340)
  }
  {
    // One window, columns 6..29 with region -6..41 cut by both edges of 36 columns.
    const TilePlan p = tavlo::planTiles(72, 36, GridSettings{48, 24, 0, 0});
    ASSERT_EQ(p.windowsX() * p.windowsY(), 1u);
    EXPECT_FALSE(p.computed(0, 0));
    EXPECT_TRUE(p.tiles.empty());
  }
  {
    const TilePlan p = tavlo::planTiles(48, 48, GridSettings{});
    ASSERT_EQ(p.tiles.size(), 1u);
    EXPECT_TRUE(p.computed(0, 0));
  }
}

// ---- refusals ----

TEST(PlanTiles, RefusesWhatCannotBeTiled) {
  struct Case {
    int rows, cols;
    GridSettings s;
    const char* message;
  } cases[] = {
      {0, 640, {}, "at least one row and one column (got 0 x 640)"},
      {480, -3, {}, "at least one row and one column (got 480 x -3)"},
      {40, 640, {}, "the image (40 x 640) is too small for windows of 32 x 32"},
      {480, 35, {48, 24, 0.5, 0.5}, "need at least 72 x 36 pixels"},
      {480,
       640,
       {330, 32, 0.5, 0.5},
       "windows of 330 rows do not fit the analysis frame of 480 "
       "rows (at most 320)"},
      {480, 640, {32, 427, 0.5, 0.5}, "windows of 427 columns do not fit"},
      {480, 640, {32, 32, 1, 0.5}, "row overlap (overlap_x) must be below 1"},
      {480, 640, {32, 32, 0.5, 2}, "column overlap (overlap_y) must be below 1"},
      {480, 640, {kNaN, 32, 0.5, 0.5}, "window height (nx_pixel) must be a positive number"},
      {480, 640, {32, -4, 0.5, 0.5}, "window width (ny_pixel) must be a positive number"},
      {480, 640, {32, kInf, 0.5, 0.5}, "window width (ny_pixel)"},
      {480, 640, {32, 32, kNaN, 0.5}, "row overlap (overlap_x) must be a finite fraction"},
      {480, 640, {32, 32, 0.5, -kInf}, "column overlap (overlap_y) must be a finite fraction"},
      {480, 640, {32, 32, -1e308, 0.5}, "leave a finite step"},
  };
  for (const Case& c : cases) {
    try {
      tavlo::planTiles(c.rows, c.cols, c.s);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Settings that the analysis itself refuses (odd windows, fractional margins) are planned
// without fault; the analysis of the tiles reports them.
TEST(PlanTiles, PlansSettingsTheAnalysisRefuses) {
  for (const GridSettings& s : {GridSettings{31, 32, 0.5, 0.5}, GridSettings{30, 32, 0.5, 0.5},
                                GridSettings{31.3, 17.7, 0.25, 0.1}}) {
    const TilePlan p = tavlo::planTiles(1000, 1500, s);
    EXPECT_FALSE(p.tiles.empty());
  }
}

// ---- frames out of the image ----

TEST(ExtractTile, CopiesTheFrameAndFillsZerosOutside) {
  const int rows = 500, cols = 700;
  std::vector<double> im(static_cast<std::size_t>(rows) * cols);
  std::iota(im.begin(), im.end(), 1.0);
  const tavlo::StridedImage view{im, rows, cols};
  std::vector<double> frame(static_cast<std::size_t>(tavlo::kFrameRows) * tavlo::kFrameCols);
  for (const auto& [r0, c0] : {std::pair{0, 0}, std::pair{20, 60}, std::pair{-300, -500},
                               std::pair{100, 400}, std::pair{-480, 0}, std::pair{0, 700}}) {
    tavlo::Tile t;
    t.row0 = r0;
    t.col0 = c0;
    tavlo::extractTile(view, t, frame);
    for (int c = 0; c < tavlo::kFrameCols; ++c) {
      for (int r = 0; r < tavlo::kFrameRows; ++r) {
        const int ir = r0 + r, ic = c0 + c;
        const double want = ir >= 0 && ir < rows && ic >= 0 && ic < cols
                                ? im[ir + static_cast<std::size_t>(rows) * ic]
                                : 0.0;
        ASSERT_EQ(frame[r + static_cast<std::size_t>(tavlo::kFrameRows) * c], want)
            << "tile at " << r0 << ", " << c0 << ": frame element " << r << ", " << c;
      }
    }
  }
  std::vector<double> small(100);
  EXPECT_THROW(tavlo::extractTile(view, tavlo::Tile{}, small), std::invalid_argument);
  EXPECT_THROW(tavlo::extractTile(tavlo::StridedImage{im, rows, cols + 1}, tavlo::Tile{}, frame),
               std::invalid_argument);
}

// A region of a larger image, viewed in place with the image's column stride, gives the frames
// of the same region copied out.
TEST(ExtractTile, ViewsARegionInPlace) {
  const int rows = 900, cols = 800, r0 = 123, c0 = 45, h = 600, w = 700;
  std::vector<double> im(static_cast<std::size_t>(rows) * cols);
  std::iota(im.begin(), im.end(), 1.0);
  std::vector<double> region;
  for (int c = c0; c < c0 + w; ++c) {
    for (int r = r0; r < r0 + h; ++r) {
      region.push_back(im[r + static_cast<std::size_t>(rows) * c]);
    }
  }
  const std::span<const double> all(im);
  const tavlo::StridedImage inPlace{all.subspan(r0 + static_cast<std::size_t>(rows) * c0), h, w,
                                    static_cast<std::size_t>(rows)};
  const tavlo::StridedImage copied{region, h, w};
  const std::size_t n = static_cast<std::size_t>(tavlo::kFrameRows) * tavlo::kFrameCols;
  std::vector<double> a(n), b(n);
  for (const tavlo::Tile& t : tavlo::planTiles(h, w, GridSettings{}).tiles) {
    tavlo::extractTile(inPlace, t, a);
    tavlo::extractTile(copied, t, b);
    EXPECT_EQ(a, b) << "tile " << t.index;
  }
  // The view must reach the last row of its last column, and the stride must hold a column.
  const std::size_t needed = static_cast<std::size_t>(w - 1) * rows + h;
  EXPECT_NO_THROW(
      tavlo::extractTile({all.subspan(0, needed), h, w, std::size_t(rows)}, tavlo::Tile{}, a));
  EXPECT_THROW(
      tavlo::extractTile({all.subspan(0, needed - 1), h, w, std::size_t(rows)}, tavlo::Tile{}, a),
      std::invalid_argument);
  EXPECT_THROW(tavlo::extractTile({all, h, w, std::size_t(h - 1)}, tavlo::Tile{}, a),
               std::invalid_argument);
}

// ---- assembly ----

TEST(FieldAssembler, TakesTilesInAnyOrderAndRefusesWhatDoesNotFit) {
  const TilePlan plan = tavlo::planTiles(1024, 1280, GridSettings{});
  ASSERT_GT(plan.tiles.size(), 2u);
  tavlo::FieldAssembler a(plan);
  for (std::size_t i = plan.tiles.size(); i-- > 1;) {
    a.add(i, centresAsField(plan, plan.tiles[i]));
  }
  EXPECT_FALSE(a.complete());
  EXPECT_THROW(a.add(1, centresAsField(plan, plan.tiles[1])), std::invalid_argument);
  EXPECT_THROW(a.add(plan.tiles.size(), tavlo::TileField{}), std::invalid_argument);

  tavlo::TileField wrongSize = centresAsField(plan, plan.tiles[0]);
  wrongSize.iu.pop_back();
  EXPECT_THROW(a.add(0, wrongSize), std::runtime_error);
  tavlo::TileField otherGrid = centresAsField(plan, plan.tiles[0]);
  otherGrid.xi[3] += 1;
  EXPECT_THROW(a.add(0, otherGrid), std::runtime_error);
  // A refused field is not taken: the tile can still be added.
  a.add(0, centresAsField(plan, plan.tiles[0]));
  EXPECT_TRUE(a.complete());
  const tavlo::TiledField f = std::move(a).finish();
  EXPECT_EQ(f.iu[5 + plan.windowsX() * 7], plan.x.centres[5]);

  tavlo::FieldAssembler partial(plan);
  EXPECT_THROW(std::move(partial).finish(), std::logic_error);
}

TEST(AnalyzeTiled, RefusesImagesOfDifferentSizes) {
  std::vector<double> a(600 * 800), b(600 * 801);
  auto never = [](const tavlo::Tile&, std::span<const double>, std::span<const double>) {
    ADD_FAILURE() << "analysed";
    return tavlo::TileField{};
  };
  try {
    tavlo::analyzeTiled({a, 600, 800}, {b, 600, 801}, GridSettings{}, never);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "the two images differ in size: the first is 600 x 800, the second "
                           "600 x 801");
  }
  EXPECT_THROW(tavlo::analyzeTiled({a, 600, 800}, {b, 600, 800}, GridSettings{}, never),
               std::invalid_argument);
}

} // namespace
