// The Tecplot writer: header, variables with units, zone size and order, values read back.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "libtavlo/derive/derived.hpp"
#include "libtavlo/derive/layers.hpp"
#include "libtavlo/derive/tecplot.hpp"
#include "tests/libtavlo/derive/raw_field.hpp"

namespace {

using tavlo::GridLayers;

// Renders a small grid with known gaps as Tecplot text, takes the text apart again and compares it
// with the layers it came from. sampleLayers makes the input by turning a raw field into a user
// grid, deriving from it and then adding the raw values. The small parsers here split the output
// into lines, quoted names, zone sizes and numbers, without help from the writer. The last test
// reuses the same layers and spoils one thing at a time to see the writer refuse it.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    out.push_back(l);
  }
  return out;
}

// The strings between double quotes, in order.
std::vector<std::string> quotedItems(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t a = line.find('"'); a != std::string::npos; a = line.find('"', a + 1)) {
    const std::size_t b = line.find('"', a + 1);
    out.push_back(line.substr(a + 1, b - a - 1));
    // Moves to the closing quote so that the next search starts after it. Otherwise that quote
    // would count as an opening one, and the ", " between two names would come out as an item.
    a = b;
  }
  return out;
}

std::size_t zoneValue(const std::string& zone, const std::string& key) {
  const std::size_t at = zone.find(", " + key + " = ");
  EXPECT_NE(at, std::string::npos) << zone;
  // The 5 is the length of ", " plus " = " around the key. stoul stops at the first character that
  // is not a digit, so text after the number does no harm.
  return std::stoul(zone.substr(at + key.size() + 5));
}

std::vector<double> numbers(const std::string& line) {
  std::vector<double> out;
  std::istringstream in(line);
  for (std::string t; in >> t;) {
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole token must be consumed, so "1.5x" fails rather than being read as 1.5.
    EXPECT_TRUE(ec == std::errc() && end == t.data() + t.size()) << t;
    out.push_back(v);
  }
  return out;
}

// A 3 x 4 field in mm with three rejected windows around window (0, 0), its vorticity (NaN at
// those and at (0, 0), which is left alone) and the analysis's own values.
GridLayers sampleLayers(tavlo::test::RawField& raw) {
  raw = tavlo::test::rawField(3, 4, [](double x, double y) {
    return std::pair{1.241 + 0.001 * (x - 22.5), -0.002 * y};
  });
  // Window (0, 0) is a corner, so (0, 1) and (1, 0) are its only direct neighbours along the two
  // axes. Rejecting them leaves it nothing to take a difference with, although it is valid itself.
  for (auto [r, c] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{1, 1}}) {
    raw.iu[raw.at(r, c)] = NAN;
    raw.iv[raw.at(r, c)] = NAN;
  }
  tavlo::Units mm;
  mm.length = "mm";
  mm.lengthPerPixel = 0.5;
  const tavlo::UserField f = tavlo::toUserGrid(raw.view(), {mm});
  GridLayers g = tavlo::fieldLayers(f, tavlo::deriveFields(f, {true, false, false, false, false}));
  // Added after the derived layers, which puts xi, yi, iu and iv behind the vorticity; the
  // expected names and the indices into g.reals in the test rely on that order.
  tavlo::addRawLayers(g, raw.view());
  return g;
}

TEST(Tecplot, HeaderZoneAndValuesReadBack) {
  tavlo::test::RawField raw;
  const GridLayers g = sampleLayers(raw);
  const std::vector<std::string> l = lines(tavlo::renderTecplot(g, "pair 1 of run", "frame 1"));
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l[0], "TITLE = \"pair 1 of run\"");
  ASSERT_EQ(l[1].rfind("VARIABLES = ", 0), 0u);
  const std::vector<std::string> vars = quotedItems(l[1]);
  const std::vector<std::string> wantVars = {"x [mm]",        "y [mm]",  "u [mm]",       "v [mm]",
                                             "vorticity [1]", "xi [px]", "yi [px]",      "iu [px]",
                                             "iv [px]",       "valid",   "derived_valid"};
  EXPECT_EQ(vars, wantVars);

  // The number of auxiliary lines is left open: k steps past them and ends at the zone line, from
  // which the data lines are then counted.
  std::size_t k = 2;
  bool sawConvention = false;
  for (; k < l.size() && l[k].rfind("DATASETAUXDATA ", 0) == 0; ++k) {
    sawConvention =
        sawConvention || l[k].find("coordinates = \"x = image column") != std::string::npos;
  }
  EXPECT_TRUE(sawConvention);
  ASSERT_LT(k, l.size());
  const std::string& zone = l[k];
  ASSERT_EQ(zone.rfind("ZONE T = \"frame 1\"", 0), 0u) << zone;
  EXPECT_NE(zone.find("F = POINT"), std::string::npos);
  const std::size_t I = zoneValue(zone, "I");
  const std::size_t J = zoneValue(zone, "J");
  EXPECT_EQ(I, 4u); // x (columns) varies fastest
  EXPECT_EQ(J, 3u);
  // One line for each point and nothing after the last: 4 x 3 gives 12 lines.
  ASSERT_EQ(l.size(), k + 1 + I * J);

  // In the order of the first nine variables, so one index serves both; the two byte layers follow
  // as columns 9 and 10.
  const std::vector<const std::vector<double>*> reals = {
      &g.x.values,        &g.y.values,        &g.reals[0].values,
      &g.reals[1].values, &g.reals[2].values, &g.reals[3].values,
      &g.reals[4].values, &g.reals[5].values, &g.reals[6].values};
  for (std::size_t p = 0; p < I * J; ++p) {
    const std::vector<double> row = numbers(l[k + 1 + p]);
    ASSERT_EQ(row.size(), vars.size()) << l[k + 1 + p];
    for (std::size_t v = 0; v < reals.size(); ++v) {
      const double want = (*reals[v])[p];
      // Compared exactly, so the writer must print enough digits for each double to read back
      // unchanged. NaN is expected as 0, and the flags tell it from a real zero.
      EXPECT_EQ(row[v], std::isnan(want) ? 0.0 : want) << vars[v] << " at point " << p;
    }
    EXPECT_EQ(row[9], g.bytes[0].values[p]);
    EXPECT_EQ(row[10], g.bytes[1].values[p]);
    // Point p is window row p / I, window column p % I.
    EXPECT_EQ(row[0], (raw.yi[p % I] - 2.0) * 0.5);
    // Point 6, for example, is row 1 and column 2: x = (56.5 - 2) * 0.5 = 27.25 and y = (40.5 - 2)
    // * 0.5 = 19.25.
    EXPECT_EQ(row[1], (raw.xi[p / I] - 2.0) * 0.5);
  }
  // The rejected window (1, 1) is point 5: flagged, written as 0; window (0, 0) is valid but
  // has no vorticity.
  EXPECT_EQ(numbers(l[k + 1 + 5])[9], 0.0);
  EXPECT_EQ(numbers(l[k + 1 + 5])[2], 0.0);
  EXPECT_EQ(numbers(l[k + 1])[9], 1.0);
  EXPECT_EQ(numbers(l[k + 1])[10], 0.0);
  // A thousandth-pixel value and half a millimetre per pixel: 1.241 px is 0.6205 mm.
  EXPECT_NE(l[k + 1].find(" 0.6205 "), std::string::npos) << l[k + 1];
}

TEST(Tecplot, RefusesTextThatWouldBreakTheFile) {
  tavlo::test::RawField raw;
  GridLayers g = sampleLayers(raw);
  EXPECT_THROW(tavlo::renderTecplot(g, "a \"quoted\" title", "z"), std::invalid_argument);
  EXPECT_THROW(tavlo::renderTecplot(g, "t", "line\nbreak"), std::invalid_argument);
  GridLayers badName = g;
  badName.reals[0].name = "u v";
  EXPECT_THROW(tavlo::renderTecplot(badName, "t", "z"), std::invalid_argument);
  GridLayers badMeta = g;
  badMeta.metadata.emplace_back("frame", "name with \" quote");
  EXPECT_THROW(tavlo::renderTecplot(badMeta, "t", "z"), std::invalid_argument);
  // One layer now has 11 values where the grid has 12 points.
  GridLayers badSize = g;
  badSize.reals[1].values.pop_back();
  EXPECT_THROW(tavlo::renderTecplot(badSize, "t", "z"), std::invalid_argument);
  // Layer 1 is v; renaming it gives two variables called u.
  GridLayers twice = g;
  twice.reals[1].name = "u";
  EXPECT_THROW(tavlo::renderTecplot(twice, "t", "z"), std::invalid_argument);
}

} // namespace
