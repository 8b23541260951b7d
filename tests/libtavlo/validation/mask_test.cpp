/*
 * Checks how excluded-pixel masks are built and applied: from images, from polygons, from a
 * polygon file, and finally reduced to one flag per analysis window. Pixels are addressed 1-based
 * as (row, column), while polygon vertices are 0-based (x, y) with x along columns, so the
 * expectations keep converting between the two. Polygon masks are compared with a slower
 * point-in-polygon routine written here, besides counts worked out by hand. Bad input goes through
 * one helper that checks which option is blamed and which words the message holds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "libtavlo/option_error.hpp"
#include "libtavlo/validation/mask.hpp"
#include "tests/libtavlo/validation/fields.hpp"

namespace tavlo {
namespace {

// Runs f, expecting an OptionError for `option` whose message holds every one of `words`.
template <typename F>
void expectOptionError(F f, std::string_view option, std::initializer_list<const char*> words) {
  try {
    f();
    // Reached only if f returns normally. An exception of another type is not caught here and
    // fails the test through the framework.
    ADD_FAILURE() << "no error";
  } catch (const OptionError& e) {
    EXPECT_EQ(e.option(), option);
    // An empty word list leaves just the option name checked, as for the mask fractions below.
    for (const char* w : words) {
      EXPECT_NE(std::string(e.what()).find(w), std::string::npos) << e.what() << " lacks " << w;
    }
  }
}

TEST(MaskImage, NonZeroPixelsAreExcluded) {
  // -0.0 compares equal to zero and stays usable, while NaN compares unequal to it and is
  // excluded. Column-major order puts (2, 1) at index 1, the 1.0, and (1, 2) at index 2, the -0.0.
  const std::vector<double> px = {0.0, 1.0, -0.0, NAN, 0.5, -2.0}; // 2 x 3, column-major
  const PixelMask m = maskFromImage(px, 2, 3, 2, 3);
  EXPECT_EQ(std::vector<std::uint8_t>(m.data().begin(), m.data().end()),
            (std::vector<std::uint8_t>{0, 1, 0, 1, 1, 1}));
  EXPECT_TRUE(m.excluded(2, 1));
  EXPECT_FALSE(m.excluded(1, 2));
  const std::vector<std::uint8_t> bytes = {0, 255, 0, 1};
  EXPECT_EQ(maskFromImage(bytes, 2, 2, 2, 2).count(), 2u);
}

TEST(MaskImage, AMaskOfAnotherSizeIsRefused) {
  // 120 values fit both 10 x 12 and 12 x 10, so a check of the pixel count alone would miss the
  // swapped sides. The second call has agreeing sides but 120 values where 100 are needed.
  const std::vector<double> px(120, 0.0);
  expectOptionError([&] { maskFromImage(px, 10, 12, 12, 10); }, option::mask,
                    {"10 x 12", "12 x 10"});
  expectOptionError([&] { maskFromImage(px, 10, 10, 10, 10); }, option::mask, {"120", "10 x 10"});
}

// An independent reference: crossing number over all polygons, plus points on an edge.
bool insideReference(const std::vector<Polygon>& polys, double x, double y) {
  // One parity shared by all polygons, not one per polygon: a point inside two of them flips twice
  // and ends outside, which is what makes holes.
  bool in = false;
  for (const Polygon& p : polys) {
    for (std::size_t k = 0; k < p.size(); ++k) {
      // The modulo joins the last vertex to the first, so polygons are given without repeating the
      // start.
      const PolygonPoint a = p[k], b = p[(k + 1) % p.size()];
      const double cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
      // A zero cross product only puts the point on the infinite line through a and b; the box
      // limits that to the segment. Returning at once makes an edge count as inside whatever the
      // parity, including the edge of a hole.
      if (std::abs(cross) < 1e-9 && x >= std::min(a.x, b.x) - 1e-9 &&
          x <= std::max(a.x, b.x) + 1e-9 && y >= std::min(a.y, b.y) - 1e-9 &&
          y <= std::max(a.y, b.y) + 1e-9) {
        return true;
      }
      // The half-open test counts a vertex lying exactly at height y consistently between its two
      // edges. It also skips horizontal edges, so the division never sees b.y == a.y.
      if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y)) {
        in = !in;
      }
    }
  }
  return in;
}

void expectMatchesReference(const std::vector<Polygon>& polys, int rows, int cols) {
  const PixelMask m = maskFromPolygons(polys, rows, cols);
  std::size_t wrong = 0;
  for (int c = 1; c <= cols; ++c) {
    for (int r = 1; r <= rows; ++r) {
      // Mismatches are summed so that a wrong mask gives one failure instead of thousands.
      wrong += m.excluded(r, c) != insideReference(polys, c - 1, r - 1);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Places n vertices on a circle, advancing step/n of a turn each time. Step 1 gives a convex
// polygon; 5 vertices with step 2 give a self-crossing pentagram.
Polygon regular(double cx, double cy, double radius, int n, int step, double phase = 0) {
  Polygon p;
  for (int k = 0; k < n; ++k) {
    const double a = phase + 2 * std::numbers::pi * k * step / n;
    p.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
  }
  return p;
}

TEST(MaskPolygons, PixelCentresInsideOrOnTheEdge) {
  // Vertices on pixel centres: x (columns) 2..5, y (rows) 1..3, 0-based, edges included, so
  // 1-based rows 2..4 and columns 3..6.
  const std::vector<Polygon> rect = {{{2, 1}, {5, 1}, {5, 3}, {2, 3}}};
  const PixelMask m = maskFromPolygons(rect, 6, 8);
  for (int c = 1; c <= 8; ++c) {
    for (int r = 1; r <= 6; ++r) {
      EXPECT_EQ(m.excluded(r, c), r >= 2 && r <= 4 && c >= 3 && c <= 6) << r << " " << c;
    }
  }

  // Even-odd: a square inside a square cuts a hole, and the middle of a pentagram is outside.
  const std::vector<Polygon> ring = {{{10, 10}, {40, 10}, {40, 40}, {10, 40}},
                                     {{20, 20}, {30, 20}, {30, 30}, {20, 30}}};
  // Pixel (16, 16) is the point (15, 15), inside the outer square only; (26, 26) is (25, 25),
  // inside both, so its parity is even.
  const PixelMask mr = maskFromPolygons(ring, 50, 50);
  EXPECT_TRUE(mr.excluded(16, 16));
  EXPECT_FALSE(mr.excluded(26, 26));
  EXPECT_TRUE(mr.excluded(21, 26)); // on the hole's edge
  // y grows downwards, so a phase of -pi/2 puts the first vertex at the top, (50, 10). The inner
  // pentagon begins about 12.4 above the centre, so a point 30 above it lies in the tip.
  const std::vector<Polygon> star = {regular(50, 50, 40, 5, 2, -std::numbers::pi / 2)};
  const PixelMask ms = maskFromPolygons(star, 100, 100);
  EXPECT_FALSE(ms.excluded(51, 51));
  EXPECT_TRUE(ms.excluded(51 - 30, 51)); // inside the top point

  for (const auto& [polys, rows, cols] :
       {std::tuple{rect, 6, 8},
        {ring, 50, 50},
        {star, 100, 100},
        {std::vector<Polygon>{regular(30.3, 20.7, 18.2, 7, 1, 0.1), regular(60, 40, 25, 11, 4)}, 70,
         90}}) {
    expectMatchesReference(polys, rows, cols);
  }
}

TEST(MaskPolygons, TheWholeImageAreaIsInsideAndNothingBeyondIt) {
  // The image area reaches half a pixel past the outer centres: 10 columns span x from -0.5 to
  // 9.5. Hence x = 10 below is already outside.
  const std::vector<Polygon> all = {{{-0.5, -0.5}, {9.5, -0.5}, {9.5, 5.5}, {-0.5, 5.5}}};
  EXPECT_EQ(maskFromPolygons(all, 6, 10).count(), 60u);
  const std::vector<Polygon> beyond = {{{1, 1}, {3, 1}, {3, 3}}, {{1, 1}, {10, 1}, {3, 4}}};
  expectOptionError([&] { maskFromPolygons(beyond, 6, 10); }, option::mask,
                    {"polygon 1, vertex 1", "x = 10", "6 x 10", "0-based"});
  const std::vector<Polygon> twoPoints = {{{1, 1}, {3, 1}}};
  expectOptionError([&] { maskFromPolygons(twoPoints, 6, 10); }, option::mask,
                    {"polygon 0", "at least 3"});
  // NaN makes ordered comparisons false, so a range check phrased as "too small or too large"
  // would let it through.
  const std::vector<Polygon> nan = {{{1, 1}, {NAN, 1}, {3, 3}}};
  expectOptionError([&] { maskFromPolygons(nan, 6, 10); }, option::mask, {"vertex 1"});
}

TEST(MaskPolygons, ParsesTheFileFormatAndNamesWhatIsWrong) {
  const std::vector<Polygon> p =
      parsePolygons(R"({"polygons": [[[1, 2], [3.5, 2], [3, 4]]], "note": "ignored"})");
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(p[0].size(), 3u);
  EXPECT_EQ(p[0][1].x, 3.5);
  EXPECT_EQ(p[0][1].y, 2.0);
  EXPECT_TRUE(parsePolygons(R"({"polygons": []})").empty());

  // In order: text cut short, a number too large for a double, a bare list, a misspelt key, too
  // few vertices, a polygon that is no list, a vertex of three numbers and a coordinate given as a
  // string.
  const struct {
    const char* text;
    const char* says;
  } bad[] = {
      {"{\"polygons\": [[[1, 2], [3, 4], [5, 6]]", "not valid JSON"},
      {"{\"polygons\": [[[1e999, 2], [3, 4], [5, 6]]]}", "not valid JSON"},
      {"[[[1, 2], [3, 4], [5, 6]]]", "no \"polygons\""},
      {R"({"polygon": [[[1, 2], [3, 4], [5, 6]]]})", "no \"polygons\""},
      {R"({"polygons": [[[1, 2], [3, 4]]]})", "polygon 0 is not a list of at least 3"},
      {R"({"polygons": [[[1, 2], [3, 4], [5, 6]], {"x": 1}]})", "polygon 1"},
      {R"({"polygons": [[[1, 2], [3, 4, 5], [5, 6]]]})", "polygon 0, vertex 1"},
      {R"({"polygons": [[[1, 2], [3, 4], ["5", 6]]]})", "polygon 0, vertex 2"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    expectOptionError([&] { parsePolygons(b.text); }, option::mask, {b.says});
  }
}

TEST(MaskPolygons, ReadsAFileAndNamesAnUnreadableOne) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "tavlo-mask";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "mask.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read.
  std::ofstream(file) << R"({"polygons": [[[0, 0], [4, 0], [4, 4], [0, 4]]]})";
  // Edges count as inside, so 0..4 in both directions covers 5 x 5 = 25 pixels.
  EXPECT_EQ(maskFromPolygons(readPolygonFile(file), 10, 10).count(), 25u);
  expectOptionError([&] { readPolygonFile(dir / "absent.json"); }, option::mask,
                    {"absent.json", "no such file"});
  std::ofstream(dir / "broken.json") << "{";
  expectOptionError([&] { readPolygonFile(dir / "broken.json"); }, option::mask,
                    {"broken.json", "not valid JSON"});
  std::filesystem::remove_all(dir);
}

// Window (1, 1) of a 32 x 32 grid covers rows and columns 24..55; its centre pixels are rows and
// columns 39 and 40.
TEST(MaskWindows, CentrePixelsOrMoreThanTheFractionOfTheArea) {
  const test::TestField f = test::makeGrid(3, 3);
  const WindowGrid g = f.view().grid;
  auto masks = [&](const PixelMask& m, double fraction) {
    return maskWindows(m, g, fraction)[f.index(1, 1)] != 0;
  };
  PixelMask centre(80, 80);
  // One pixel is about 0.1% of the window, so only the centre rule can mask it at 0.5 or 1.
  centre.exclude(40, 39);
  PixelMask corner(80, 80);
  corner.exclude(24, 24);
  // 15 full rows and a 17 x 15 block beside the centre: 735 of 1024 pixels (71.8%), centre
  // pixels clear.
  PixelMask most(80, 80);
  for (int c = 24; c <= 55; ++c) {
    for (int r = 24; r <= 55; ++r) {
      // Leaves rows 39..55 of columns 24..40 clear: 1024 - 17 x 17 = 735 excluded.
      if (r <= 38 || c >= 41) {
        most.exclude(r, c);
      }
    }
  }
  // The area must exceed the fraction: 1/1024 is enough at 0, and nothing is at 1. The limits 0.7
  // and 0.75 bracket 71.8%.
  const struct {
    const char* name;
    const PixelMask& mask;
    double fraction;
    bool masked;
  } cases[] = {
      {"centre pixel", centre, 0.5, true},  {"centre pixel, fraction 1", centre, 1.0, true},
      {"corner pixel", corner, 0.5, false}, {"corner pixel, fraction 0", corner, 0.0, true},
      {"71.8% at 0.5", most, 0.5, true},    {"71.8% at 0.7", most, 0.7, true},
      {"71.8% at 0.75", most, 0.75, false}, {"71.8% at 1", most, 1.0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(masks(c.mask, c.fraction), c.masked) << c.name;
  }
  // Neighbouring windows share pixels: the corner pixel 24, 24 is inside window (0, 0) too (rows
  // 8..39), away from its centre.
  EXPECT_EQ(maskWindows(centre, g)[f.index(0, 0)], 0);

  for (double bad : {-0.1, 1.5, double(NAN)}) {
    expectOptionError([&] { maskWindows(centre, g, bad); }, option::maskFraction, {});
  }
  // The last windows cover rows 40..71, beyond a mask of 50 rows.
  EXPECT_THROW(maskWindows(PixelMask(50, 80), g), std::invalid_argument);
}

} // namespace
} // namespace tavlo
