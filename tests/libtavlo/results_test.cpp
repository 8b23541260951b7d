// From the analysis's field to the results: the convention and units of every layer, the
// status each test gives, replacement, masks, and the layer order.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "libtavlo/option_error.hpp"
#include "libtavlo/results.hpp"
#include "tests/libtavlo/small_run.hpp"

namespace tavlo {
namespace {

using test::resultsOf;
using test::smallRun;

// Keeps the order of r.layers, so one equality on the returned list checks names, order and number
// of layers together.
std::vector<std::string> layerNames(const Results& r) {
  std::vector<std::string> names;
  for (const ResultLayer& l : r.layers)
    names.push_back(l.name);
  return names;
}

// The reference points into r, so callers must keep r alive while they use it. A missing layer is
// reported with EXPECT because ASSERT cannot be used in a function that returns a value, and the
// static empty vector gives the reference something lasting to bind to.
const std::vector<double>& layer(const Results& r, const char* name) {
  const ResultLayer* l = r.find(name);
  EXPECT_NE(l, nullptr) << name;
  static const std::vector<double> none;
  return l ? l->values : none;
}

// An axis direction and units to ask for, with the unit names the position and vector layers must
// then carry.
struct ConventionCase {
  const char* name;
  YAxis yAxis;
  Units units;
  const char* positionUnit;
  const char* vectorUnit;
};

// The shift is the same everywhere, so each expected value follows from the window's place and the
// convention alone.
TEST(Results, PositionsAndVectorsFollowTheConventionInEveryUnit) {
  // Along rows 0.4 px, along columns -0.7 px: v (down) = 0.4, u (right) = -0.7.
  const test::SmallRun run = smallRun(0.4, -0.7);
  // One pixel per step is 0.08 / 0.002 = 40 mm/s here: u = -0.7 px becomes -28 mm/s, and v = 0.4
  // px becomes 16 mm/s with y down and -16 with y up.
  Units mm;
  mm.lengthPerPixel = 0.08;
  mm.length = "mm";
  mm.timeStep = 0.002;
  const ConventionCase cases[] = {
      {"pixels, y down", YAxis::Down, Units{}, "px", "px"},
      {"pixels, y up", YAxis::Up, Units{}, "px", "px"},
      {"mm per s, y down", YAxis::Down, mm, "mm", "mm/s"},
      {"mm per s, y up", YAxis::Up, mm, "mm", "mm/s"},
  };
  for (const ConventionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResultOptions o;
    o.yAxis = c.yAxis;
    o.units = c.units;
    o.derive.vorticity = true;
    Results r = resultsOf(run, run.field(), o);
    ASSERT_EQ(r.rows, run.xi.size());
    ASSERT_EQ(r.cols, run.yi.size());
    // Without a time step the divisor is 1, so vectors stay displacements in the length unit.
    const double s = c.units.lengthPerPixel, t = c.units.timeStep.value_or(1.0);
    const bool up = c.yAxis == YAxis::Up;
    for (std::size_t i = 0; i < r.rows; ++i)
      for (std::size_t j = 0; j < r.cols; ++j) {
        const std::size_t k = i * r.cols + j;
        // The true centre of the window reported at xi is the 0-based pixel xi - 2.
        const double row = run.xi[i] - 2, col = run.yi[j] - 2;
        EXPECT_DOUBLE_EQ(layer(r, "x")[k], col * s);
        // Turning y up mirrors the row before scaling: row 11 becomes 111 - 11 = 100 px, or 8 mm
        // at 0.08 mm per pixel.
        EXPECT_DOUBLE_EQ(layer(r, "y")[k], (up ? 111 - row : row) * s);
        EXPECT_DOUBLE_EQ(layer(r, "u")[k], -0.7 * s / t);
        // Only v changes sign with the axis; u is the same in both directions.
        EXPECT_DOUBLE_EQ(layer(r, "v")[k], (up ? -0.4 : 0.4) * s / t);
        EXPECT_EQ(r.status[k], Status::valid);
        // A uniform field has no rotation under any convention; the tolerance leaves room for
        // rounding in the differences.
        EXPECT_NEAR(layer(r, "vorticity")[k], 0, 1e-9);
      }
    EXPECT_EQ(r.find("x")->unit, c.positionUnit);
    EXPECT_EQ(r.find("u")->unit, c.vectorUnit);
    EXPECT_EQ(r.find("corr")->unit, "1");
    // Vorticity is a vector difference over a distance, so the length unit cancels and only the
    // time step can leave a unit.
    EXPECT_EQ(r.find("vorticity")->unit, c.units.timeStep ? "1/s" : "1");
    // Pictures keep image pixels whatever the units.
    EXPECT_EQ(r.columnPx.front(), run.yi.front() - 2);
    EXPECT_EQ(r.rowPx.back(), run.xi.back() - 2);
  }
}

// Window indices in the analysis's column-major order.
struct StatusCase {
  const char* name;
  // Applied to fresh default options, so a case states only what it changes.
  std::function<void(ResultOptions&)> options;
  bool mask;
  std::vector<std::pair<std::size_t, Status>> expected; // row-major window, status
  // The expected list holds only the exceptions to this status.
  Status others = Status::valid;                        // of every other window
};

// All cases share one field with three spoiled windows and differ only in options and mask, so a
// change of status between cases comes from the option alone.
TEST(Results, EachTestGivesItsStatusAndLeavesTheOtherWindowsValid) {
  const test::SmallRun run = smallRun(2, -1); // whole pixels: every correct window has corr 1
  Field f = run.field();
  const std::size_t rows = run.xi.size(), cols = run.yi.size();
  // Two index orders are in play: at() addresses the analysis's field, rm() the row-major results.
  // Swapping them would silently pick another window.
  auto at = [&](std::size_t i, std::size_t j) { return f.index(i, j); };
  auto rm = [&](std::size_t i, std::size_t j) { return i * cols + j; };
  f.iu()[at(1, 1)] = NAN; // rejected by the analysis
  f.iu()[at(3, 2)] = 7;   // nowhere near: no correlation there
  f.iu()[at(2, 5)] = 2.6; // a plausible vector that disagrees with all
  PixelMask mask(static_cast<int>(run.im1.rows), static_cast<int>(run.im1.cols));
  for (int r = 1; r <= 30; ++r) // over the top-right window's centre and most of it
    for (int c = 122; c <= 160; ++c)
      mask.exclude(r, c);

  // The cases also fix which test wins when several would fire. Window (3, 2) has v = 7, beyond
  // the limit of 2.3, yet stays lowCorrelation; window (2, 5) turns from medianOutlier to
  // outsideLimits once a limit catches it.
  const StatusCase cases[] = {
      {"defaults",
       [](ResultOptions&) {},
       false,
       {{rm(1, 1), Status::rejected},
        {rm(3, 2), Status::lowCorrelation},
        {rm(2, 5), Status::medianOutlier}}},
      {"no minimum correlation",
       [](ResultOptions& o) { o.validation.minCorrelation.reset(); },
       false,
       {{rm(1, 1), Status::rejected},
        {rm(3, 2), Status::medianOutlier},
        {rm(2, 5), Status::medianOutlier}}},
      // v of the odd window is 2.6 downward: a limit of v at 2.3 leaves it out.
      {"limits, y down",
       [](ResultOptions& o) {
         // The bounds run u low, u high, v low, v high; an infinite one leaves that side open.
         o.validation.limits = Limits{-INFINITY, INFINITY, -INFINITY, 2.3};
       },
       false,
       {{rm(1, 1), Status::rejected},
        {rm(3, 2), Status::lowCorrelation},
        {rm(2, 5), Status::outsideLimits}}},
      // With y up the same window has v = -2.6 and the others -2.
      {"limits, y up",
       [](ResultOptions& o) {
         o.yAxis = YAxis::Up;
         // The flip turns an upper bound into a lower one: -2.6 lies below -2.3 and is cut, while
         // the usual -2 passes.
         o.validation.limits = Limits{-INFINITY, INFINITY, -2.3, INFINITY};
       },
       false,
       {{rm(1, 1), Status::rejected},
        {rm(3, 2), Status::lowCorrelation},
        {rm(2, 5), Status::outsideLimits}}},
      // Limits in the vectors' unit: u = -1 px is -40 mm/s at 0.08 mm/px and 2 ms.
      {"limits in mm/s",
       [](ResultOptions& o) {
         o.units.lengthPerPixel = 0.08;
         o.units.length = "mm";
         o.units.timeStep = 0.002;
         // Since -40 is below -39, the correct windows fail too, which is why this case changes
         // the status of the others. Window (2, 5) needs no entry: only its v was altered, so its
         // u is also -40.
         o.validation.limits = Limits{-39, INFINITY, -INFINITY, INFINITY};
       },
       false,
       {{rm(1, 1), Status::rejected}, {rm(3, 2), Status::lowCorrelation}},
       Status::outsideLimits},
      {"mask",
       [](ResultOptions&) {},
       true,
       {{rm(0, 7), Status::masked},
        {rm(1, 1), Status::rejected},
        {rm(3, 2), Status::lowCorrelation},
        {rm(2, 5), Status::medianOutlier}}},
      {"no validation",
       [](ResultOptions& o) { o.validation = ValidationOptions::none(); },
       false,
       {{rm(1, 1), Status::rejected}}},
      {"replacement",
       [](ResultOptions& o) { o.replace = true; },
       false,
       {{rm(1, 1), Status::replaced}, {rm(3, 2), Status::replaced}, {rm(2, 5), Status::replaced}}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResultOptions o;
    c.options(o);
    Results r = resultsOf(run, f, o, c.mask ? &mask : nullptr);
    for (std::size_t k = 0; k < rows * cols; ++k) {
      Status want = c.others;
      for (auto [window, status] : c.expected)
        if (window == k)
          want = status;
      EXPECT_EQ(r.status[k], want) << "window " << k / cols << ", " << k % cols;
      // Only these two statuses carry a vector; for the rest u must be NaN, not the measured
      // value.
      const bool reported = want == Status::valid || want == Status::replaced;
      EXPECT_EQ(std::isnan(layer(r, "u")[k]), !reported) << k;
      EXPECT_EQ(layer(r, "status")[k], statusCode(want));
      // This runs over valid and replaced windows alike, so it also shows that replacement leaves
      // the good vectors as they were.
      if (reported && std::string(c.name) == "replacement") {
        EXPECT_NEAR(layer(r, "u")[k], -1, 1e-12); // the neighbours' vector
        EXPECT_NEAR(layer(r, "v")[k], 2, 1e-12);
      }
    }
    // Each window is counted under exactly one status.
    EXPECT_EQ(r.counts.total(), rows * cols);
    // The measured vectors stay for the picture, whatever the status.
    EXPECT_EQ(r.measuredDown[rm(2, 5)], 2.6);
  }
}

TEST(Results, TheCorrelationIsOneAtTheTrueShiftAndLowElsewhere) {
  const test::SmallRun run = smallRun(3, 1);
  Field f = run.field();
  // The true shift along columns is 1, so this window is compared 5 px away from its match.
  f.iv()[f.index(2, 3)] = -4;
  Results r = resultsOf(run, f);
  const std::vector<double>& corr = layer(r, "corr");
  for (std::size_t k = 0; k < r.windows(); ++k) {
    // The same window (2, 3), now as a row-major index. EXPECT_LT fails on NaN, so the window must
    // keep a numeric correlation even though it is a poor one.
    if (k == 2 * r.cols + 3)
      EXPECT_LT(corr[k], 0.5);
    else
      EXPECT_NEAR(corr[k], 1, 1e-12) << k;
  }
}

TEST(Results, LayersComeInTheDocumentedOrder) {
  const test::SmallRun run = smallRun(0.5, 0.5);
  EXPECT_EQ(layerNames(resultsOf(run, run.field())),
            (std::vector<std::string>{"x", "y", "u", "v", "status", "corr"}));
  ResultOptions o;
  // Asking for a peak ratio test is what brings in the peak_ratio layer.
  o.validation.minPeakRatio = 1.1;
  // The list is given in the reverse of the expected layer order, to show that the order of the
  // request has no influence.
  o.derive = parseDeriveList("magnitude,green-lagrange,strain,divergence,vorticity");
  o.raw = true;
  Results r = resultsOf(run, run.field(), o);
  // The names a reader of the outputs expects, without computing them.
  EXPECT_EQ(resultLayerNames(o), layerNames(r));
  // Subsets catch a predicted name list that is right only when everything is requested.
  for (const char* list : {"strain", "vorticity,magnitude", "green-lagrange,divergence"}) {
    ResultOptions some;
    some.derive = parseDeriveList(list);
    EXPECT_EQ(resultLayerNames(some), layerNames(resultsOf(run, run.field(), some))) << list;
  }
  // The statistics' field carries the derived ones.
  Field stats = statsField(r);
  std::vector<std::string> extra;
  // Skips the first two layers; what remains must be the derived ones alone, without status,
  // correlation, peak ratio or raw values.
  for (std::size_t l = 2; l < stats.layers().size(); ++l)
    extra.push_back(stats.layers()[l].name);
  EXPECT_EQ(extra, (std::vector<std::string>{"vorticity", "divergence", "exx", "eyy", "exy", "Exx",
                                             "Eyy", "Exy", "magnitude"}));
  EXPECT_EQ(layerNames(r),
            (std::vector<std::string>{
                "x",         "y",          "u",   "v",   "status", "corr", "peak_ratio",
                "vorticity", "divergence", "exx", "eyy", "exy",    "Exx",  "Eyy",
                "Exy",       "magnitude",  "xi",  "yi",  "iu",     "iv"}));
  // The analysis's own values, unchanged, on the same row-major grid.
  Field f = run.field();
  for (std::size_t i = 0; i < r.rows; ++i)
    for (std::size_t j = 0; j < r.cols; ++j) {
      // f.u(i, j) takes row and column, so no index conversion is needed on the field's side. The
      // comparisons are exact because raw values get no scaling, offset or sign change.
      const std::size_t k = i * r.cols + j;
      EXPECT_EQ(layer(r, "xi")[k], run.xi[i]);
      EXPECT_EQ(layer(r, "yi")[k], run.yi[j]);
      EXPECT_EQ(layer(r, "iu")[k], f.u(i, j));
      EXPECT_EQ(layer(r, "iv")[k], f.v(i, j));
    }
}

TEST(Results, GridLayersFlagReportedVectorsAndMissingDerivedValues) {
  const test::SmallRun run = smallRun(1, 1);
  Field f = run.field();
  // A column of rejected windows but one leaves that one with only its column neighbours.
  for (std::size_t i = 0; i < run.xi.size(); ++i)
    if (i != 2)
      f.iu()[f.index(i, 0)] = NAN;
  // With these three gone, all five neighbours of the edge window (2, 0) are rejected: (1, 0), (3,
  // 0), (1, 1), (2, 1) and (3, 1).
  f.iu()[f.index(2, 1)] = NAN;
  f.iu()[f.index(1, 1)] = NAN;
  f.iu()[f.index(3, 1)] = NAN;
  ResultOptions o;
  o.derive.vorticity = true;
  // With validation off, only the NaN windows lose their vectors, so the isolated one stays valid.
  o.validation = ValidationOptions::none();
  GridLayers g = gridLayersOf(resultsOf(run, f, o), {{"window_height", "32"}});
  ASSERT_EQ(g.bytes.size(), 2u);
  EXPECT_EQ(g.bytes[0].name, "valid");
  EXPECT_EQ(g.bytes[1].name, "derived_valid");
  ASSERT_EQ(g.ints.size(), 1u);
  EXPECT_EQ(g.ints[0].name, "status");
  const std::size_t cols = run.yi.size();
  const std::size_t isolated = 2 * cols; // (2, 0): valid, no neighbour but rejected ones
  // A window can report a vector and still lack a derived value, hence the two separate flags.
  EXPECT_EQ(g.bytes[0].values[isolated], 1);
  EXPECT_EQ(g.bytes[1].values[isolated], 0);
  EXPECT_EQ(g.bytes[0].values[cols], 0);
  EXPECT_EQ(g.ints[0].values[cols], statusCode(Status::rejected));
  // Window (3, 4) is far enough from the rejected columns 0 and 1 to have whole neighbours.
  EXPECT_EQ(g.bytes[1].values[3 * cols + 4], 1);
  EXPECT_EQ(g.metadata.back(), (std::pair<std::string, std::string>{"window_height", "32"}));
  EXPECT_NO_THROW(g.check());
}

TEST(Results, BadOptionsAreOptionErrorsNamingTheOption) {
  const test::SmallRun run = smallRun(1, 1);
  const std::pair<const char*, std::function<void(ResultOptions&)>> cases[] = {
      {"--min-corr", [](ResultOptions& o) { o.validation.minCorrelation = 1.5; }},
      {"--median-eps", [](ResultOptions& o) { o.validation.medianEpsilon = -1; }},
      {"--replace-iterations",
       [](ResultOptions& o) {
         // Replacement is switched on as well, so the bad count belongs to a step that is really
         // requested.
         o.replace = true;
         o.replacement.maxIterations = 0;
       }},
      {"--mask-fraction", [](ResultOptions& o) { o.maskFraction = 2; }},
  };
  for (auto& [option, set] : cases) {
    ResultOptions o;
    set(o);
    // ADD_FAILURE records an accepted value without leaving the test, so the remaining options are
    // still tried. An exception of another type is not caught here and fails the test.
    try {
      resultsOf(run, run.field(), o);
      ADD_FAILURE() << option << " accepted";
    } catch (const OptionError& e) {
      EXPECT_EQ(e.option(), option);
    }
  }
}

// Of the 10 windows, 2 + 2 + 1 are marked, which leaves 5 valid. Rejected and median-outlier tie
// at 2, and rejected comes first although the outliers stand earlier in the vector, so position
// does not decide a tie.
TEST(StatusSummary, TheStatusesPresentMostFrequentFirst) {
  std::vector<Status> s(10, Status::valid);
  s[1] = s[2] = Status::medianOutlier;
  s[3] = s[4] = Status::rejected;
  s[5] = Status::masked;
  EXPECT_EQ(statusSummary(countStatuses(s)), "5 valid, 2 rejected, 2 median-outlier, 1 masked");
  // With nothing counted the summary is still readable text, not an empty string.
  EXPECT_EQ(statusSummary(StatusCounts{}), "no windows");
}

} // namespace
} // namespace tavlo
