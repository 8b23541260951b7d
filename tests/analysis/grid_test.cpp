/*
 * Checks tesqwindowsize32, which turns a window extent and an overlap fraction per axis into two
 * rows of window centres and six scalars. runGrid makes one call in its own module instance and
 * hands back the rows, the scalars and the error, which the tests compare with worked values.
 * Markers put into the outputs beforehand show how far a failed call got: the x row is built
 * first, then the y row, and the scalars are still unset when either row fails. The allocation
 * test makes its own calls because it needs empty rows.
 */
#include "analysis/grid.h"

#include <cmath>

#include "covrt/covrt.hpp"
#include "tests/kernels/kernel_test_util.hpp"
#include "tests/support/module_harness.hpp"

namespace tavlo::test {
namespace {

// a, a + d, ..., n values.
std::vector<double> arithmetic(double a, double d, int n) {
  std::vector<double> v;
  for (int k = 0; k < n; ++k) {
    // Multiplying instead of adding d repeatedly keeps rounding errors from piling up along the
    // row. For (24.5, 16, 28) the last value is 24.5 + 16 * 27 = 456.5.
    v.push_back(a + d * k);
  }
  return v;
}

// The outputs of one call. No successful case here expects -99, so a field that still holds it was
// not written.
struct Scalars {
  double nx_start = -99, ny_start = -99, nx_overlap = -99, ny_overlap = -99, dxcenter = -99,
         dycenter = -99;
};

// One call of the grid function. xi and yi start with room for 64 centres and hold a marker
// value, so that what an error leaves in them stays readable.
struct GridRun {
  std::optional<zelrt::PendingError> err;
  RealMatrix xi, yi;
  Scalars s;
};

GridRun runGrid(double nx, double ny, double ox, double oy) {
  ModuleInstance inst;
  zexArray_real_T* xi = makeRealArray(1, 64, std::vector<double>(64, -7));
  zexArray_real_T* yi = makeRealArray(1, 64, std::vector<double>(64, -7));
  GridRun r;
  // The call writes straight into the result, so after an error the fields it did not reach keep
  // their -99.
  Scalars& s = r.s;
  auto body = [&](const zelrtStack* sp) {
    tesqwindowsize32(inst.table(), sp, nx, ny, ox, oy, xi, yi, &s.nx_start, &s.ny_start,
                     &s.nx_overlap, &s.ny_overlap, &s.dxcenter, &s.dycenter);
  };
  r.err = runModule(body);
  // The rows are read after a failed run too, because the error tests inspect them, and this has
  // to happen before the arrays are freed.
  r.xi = readRealArray(xi);
  r.yi = readRealArray(yi);
  freeArray(xi);
  freeArray(yi);
  return r;
}

// For an extent of 32 and overlap 0.5 the start is 32 / 4 = 8, the overlap 32 * 0.5 = 16 and the
// centre offset (32 + 1) / 2 = 16.5. The first centre is 8 + 16.5 = 24.5; 27 steps of 16 lead to
// 456.5 along x and 37 steps to 616.5 along y.
TEST(Grid, WorkedExample) {
  const GridRun r = runGrid(32, 32, 0.5, 0.5);
  ASSERT_FALSE(r.err) << describe(r.err);
  EXPECT_EQ(r.xi.rows, 1);
  EXPECT_EQ(r.xi.cols, 28);
  EXPECT_TRUE(sameValues(r.xi.data, arithmetic(24.5, 16, 28)));
  EXPECT_EQ(r.xi.data.back(), 456.5);
  EXPECT_EQ(r.yi.rows, 1);
  EXPECT_EQ(r.yi.cols, 38);
  EXPECT_TRUE(sameValues(r.yi.data, arithmetic(24.5, 16, 38)));
  EXPECT_EQ(r.yi.data.back(), 616.5);
  EXPECT_TRUE(sameValues(
      {r.s.nx_start, r.s.ny_start, r.s.nx_overlap, r.s.ny_overlap, r.s.dxcenter, r.s.dycenter},
      {8, 8, 16, 16, 16.5, 16.5}));
}

// One axis varied, the other kept at 32 with overlap 0.5; expected centres and the three
// scalars of the varied axis (start, overlap, centre offset).
struct AxisCase {
  const char* name;
  // Selects which axis gets N and o, and so which row and scalars are compared with the expected
  // values.
  bool alongY;
  double N, o;
  std::vector<double> centres;
  // In the table start is N / 4, overlap is N * o rounded down to a whole number, and center is (N
  // + 1) / 2: 321 with 0.5 gives 80.25, 160 and 161.
  double start, overlap, center;
};

// GoogleTest finds this overload by its name and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const AxisCase& c, std::ostream* os) {
  *os << c.name;
}

class GridAxis : public ::testing::TestWithParam<AxisCase> {};

TEST_P(GridAxis, CentresAndScalars) {
  const AxisCase& c = GetParam();
  const GridRun r = c.alongY ? runGrid(32, c.N, 0.5, c.o) : runGrid(c.N, 32, c.o, 0.5);
  ASSERT_FALSE(r.err) << describe(r.err);
  const RealMatrix& varied = c.alongY ? r.yi : r.xi;
  const RealMatrix& other = c.alongY ? r.xi : r.yi;
  EXPECT_EQ(varied.rows, 1);
  EXPECT_EQ(varied.cols, static_cast<int32_t>(c.centres.size()));
  EXPECT_TRUE(sameValues(varied.data, c.centres));
  // Comparing values cannot tell one NaN from another, so the kind of NaN is checked separately.
  for (const double v : varied.data) {
    if (std::isnan(v)) {
      EXPECT_TRUE(isDefaultNaN(v)) << "a NaN centre is the default NaN";
    }
  }
  // The other axis is computed normally whatever happens on this one.
  EXPECT_TRUE(sameValues(other.data, arithmetic(24.5, 16, c.alongY ? 28 : 38)));
  const double start = c.alongY ? r.s.ny_start : r.s.nx_start;
  const double overlap = c.alongY ? r.s.ny_overlap : r.s.nx_overlap;
  const double center = c.alongY ? r.s.dycenter : r.s.dxcenter;
  // A tolerance is needed here because values such as 31.3 / 4 have no exact binary form.
  EXPECT_TRUE(nearValues({start, overlap, center}, {c.start, c.overlap, c.center}, 1e-12));
}

// The spacing cannot be derived from the returned overlap: for extent 10 and overlap 0.7 the
// overlap is 7 but the centres lie 4 apart, not 3. Nor is the first centre simply start plus
// center: for 31 these add to 23.75, while the row begins at 23.5. An empty list means that no
// centre fits, which is a normal result and not an error.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, GridAxis,
    ::testing::Values(
        AxisCase{"OverlapOne", false, 32, 1.0, {}, 8, 32, 16.5},
        AxisCase{"OverlapAboveOneDescends", false, 600, 1.5, {450.5, 150.5}, 150, 900, 300.5},
        AxisCase{"LargestWindowAlongX", false, 320, 0.5, {240.5}, 80, 160, 160.5},
        AxisCase{"TooLargeAlongX", false, 321, 0.5, {}, 80.25, 160, 161},
        AxisCase{"LargestWindowAlongY", true, 426, 0.5, {319.5}, 106.5, 213, 213.5},
        AxisCase{"TooLargeAlongY", true, 427, 0.5, {}, 106.75, 213, 214},
        AxisCase{"StepFromTheRoundedProduct", false, 10, 0.7, arithmetic(7.5, 4, 117), 2.5, 7, 5.5},
        AxisCase{"StepTenOverlapTwentyOne", false, 30, 0.7, arithmetic(22.5, 10, 44), 7.5, 21,
                 15.5},
        AxisCase{"FractionalExtent", false, 31.3, 0.25, arithmetic(23.5, 24, 19), 7.825, 7, 16.15},
        AxisCase{"OddExtent", false, 31, 0.5, arithmetic(23.5, 16, 28), 7.75, 15, 16},
        AxisCase{"NaNExtent", false, kNaN, 0.5, {kNaN}, kNaN, kNaN, kNaN},
        AxisCase{"NaNOverlap", false, 32, kNaN, {kNaN}, 8, kNaN, 16.5},
        AxisCase{"NaNExtentAlongY", true, kNaN, 0.5, {kNaN}, kNaN, kNaN, kNaN},
        AxisCase{"MinusInfiniteOverlap", false, 32, -kInf, {24.5}, 8, -kInf, 16.5},
        AxisCase{"InfiniteExtent", false, kInf, 0.5, {}, kInf, kInf, kInf},
        AxisCase{"ZeroExtent", false, 0, 0.5, {}, 0, 0, 0.5},
        AxisCase{"NoOverlapStopsShortOfTheBound", false, 32, 0, arithmetic(24.5, 32, 14), 8, 0,
                 16.5},
        // Extents of 2^52 and more make the first centre an integer: the count is exact.
        AxisCase{"IntegerFirstCentre",
                 false,
                 -1e16,
                 1.5,
                 {-7.5e15, -2.5e15, 2.5e15, 7.5e15},
                 -2.5e15,
                 -1.5e16,
                 -5e15 + 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

// 24.5 + 13 * 32 = 440.5. One more step would give 472.5, past 456.5, where the row with half
// overlap ends.
TEST(Grid, NoOverlapLastCentre) {
  const GridRun r = runGrid(32, 32, 0, 0.5);
  ASSERT_FALSE(r.err) << describe(r.err);
  ASSERT_EQ(r.xi.cols, 14);
  EXPECT_EQ(r.xi.data.back(), 440.5);
}

TEST(Grid, TooManyCentresAlongXReportsBeforeAnythingIsWritten) {
  // The first centre lies near -7.5e11 and the extent minus its overlap is only about 1, so the
  // row would need hundreds of billions of centres, more than an int32 can count.
  const GridRun r = runGrid(-1e12, 32, 1 + 1e-12, 0.5);
  EXPECT_TRUE(matchesError(r.err, {"Genix:Vorlan:pmaxsize",
                                   "colon",
                                   388,
                                   15,
                                   {"colon:282", "colon:98", "tesqwindowsize32:40"}}));
  EXPECT_EQ(r.xi.cols, 64);
  EXPECT_TRUE(sameValues(r.xi.data, std::vector<double>(64, -7)));
  EXPECT_EQ(r.yi.cols, 64);
  EXPECT_TRUE(sameValues(r.yi.data, std::vector<double>(64, -7)));
  EXPECT_EQ(r.s.nx_start, -99);
  EXPECT_EQ(r.s.dycenter, -99);
}

TEST(Grid, TooManyCentresAlongYLeavesXComplete) {
  const GridRun r = runGrid(32, -1e12, 0.5, 1 + 1e-12);
  EXPECT_TRUE(matchesError(r.err, {"Genix:Vorlan:pmaxsize",
                                   "colon",
                                   388,
                                   15,
                                   {"colon:282", "colon:98", "tesqwindowsize32:41"}}));
  EXPECT_EQ(r.xi.cols, 28);
  EXPECT_TRUE(sameValues(r.xi.data, arithmetic(24.5, 16, 28)));
  EXPECT_EQ(r.yi.cols, 64);
  // Even the x scalars are unset although the x row is finished: they are written only after both
  // rows exist.
  EXPECT_TRUE(sameValues(
      {r.s.nx_start, r.s.ny_start, r.s.nx_overlap, r.s.ny_overlap, r.s.dxcenter, r.s.dycenter},
      {-99, -99, -99, -99, -99, -99}));
}

// An integer first centre with a count beyond the int32 range is refused like any other.
TEST(Grid, TooManyIntegerCentresReports) {
  const GridRun r = runGrid(-1e16, 32, 1 + 1e-12, 0.5);
  EXPECT_TRUE(matchesError(r.err, {"Genix:Vorlan:pmaxsize",
                                   "colon",
                                   388,
                                   15,
                                   {"colon:282", "colon:98", "tesqwindowsize32:40"}}));
}

// Exhausted memory while sizing a row of centres reports against the record of the range case
// that sizes it, on the frames of the axis being built.
TEST(Grid, AllocationFailuresReportTheirRecords) {
  const struct {
    double nx, ny;
    // Which allocation fails, counted from the start of the call: 1 hits the x row and 2 the y
    // row, as the last frame of each case shows. A NaN extent sizes its row in another place,
    // hence the different record.
    std::size_t failAt;
    const char* function;
    int32_t line, column;
    std::vector<std::string> frames;
  } cases[] = {
      {32, 32, 1, "colon", 98, 9, {"colon:284", "colon:98", "tesqwindowsize32:40"}},
      {kNaN, 32, 1, "tesqwindowsize32", 40, 1, {"colon:17", "tesqwindowsize32:40"}},
      {32, 32, 2, "colon", 98, 9, {"colon:284", "colon:98", "tesqwindowsize32:41"}},
      {32, kNaN, 2, "tesqwindowsize32", 41, 1, {"colon:17", "tesqwindowsize32:41"}},
  };
  for (const auto& c : cases) {
    ModuleInstance inst;
    // Both rows start empty so that sizing them has to allocate. With the 64 places runGrid
    // provides, the failure might not be reached.
    zexArray_real_T* xi = makeRealArray(0, 0, {});
    zexArray_real_T* yi = makeRealArray(0, 0, {});
    Scalars s;
    auto body = [&](const zelrtStack* sp) {
      // Armed inside the body, so that the allocations made for the instance and the two arrays
      // above do not count.
      zelrt::failAllocationAfter(c.failAt);
      tesqwindowsize32(inst.table(), sp, c.nx, c.ny, 0.5, 0.5, xi, yi, &s.nx_start, &s.ny_start,
                       &s.nx_overlap, &s.ny_overlap, &s.dxcenter, &s.dycenter);
    };
    const auto err = runModule(body);
    // Switched off before the checks, so that later allocations succeed again.
    zelrt::failAllocationAfter(0);
    EXPECT_TRUE(
        matchesError(err, {"ZELRT:runTime:OutOfMemory", c.function, c.line, c.column, c.frames}))
        << c.nx << ", " << c.ny << ", allocation " << c.failAt;
    EXPECT_EQ(s.nx_start, -99);
    freeArray(xi);
    freeArray(yi);
  }
}

struct ParityCase {
  double nx, ny;
  bool nxEven, nyEven;
};

// Function entry, block 0, the fixed-true decision 0 with block 1, then the two parity
// decisions with their blocks, then block 7.
TEST(Grid, CoverageOfTheParityDecisions) {
  // Even means an exact multiple of two, so -4 and 0 count. Fractions, infinity and NaN take the
  // same branch as odd extents.
  const ParityCase cases[] = {{32, 32, true, true},   {31, 32, false, true},
                              {-3, 4, false, true},   {-4, 31.3, true, false},
                              {0, kInf, true, false}, {kNaN, 2.5, false, false}};
  for (const ParityCase& c : cases) {
    std::vector<covrt::LogEvent> events;
    {
      // The trace has to be alive during the run, and its events are copied out before it ends.
      covrt::ScopedLogTrace trace;
      const GridRun r = runGrid(c.nx, c.ny, 0.5, 0.5);
      EXPECT_FALSE(r.err && r.err->identifier == "Genix:Vorlan:pmaxsize");
      events = trace.events();
    }
    using covrt::LogOp;
    // For (31, 32) decision 1 is logged with outcome 0 and block 4, then decision 2 with outcome 1
    // and block 5. The x decision comes first, and the order matters because whole sequences are
    // compared.
    const std::vector<covrt::LogEvent> want = {
        {LogOp::Fcn, 1, 0, 0},
        {LogOp::BasicBlock, 1, 0, 0},
        {LogOp::If, 1, 0, 1},
        {LogOp::BasicBlock, 1, 1, 0},
        {LogOp::If, 1, 1, c.nxEven ? 1 : 0},
        {LogOp::BasicBlock, 1, c.nxEven ? 3 : 4, 0},
        {LogOp::If, 1, 2, c.nyEven ? 1 : 0},
        {LogOp::BasicBlock, 1, c.nyEven ? 5 : 6, 0},
        {LogOp::BasicBlock, 1, 7, 0},
    };
    EXPECT_EQ(events, want) << c.nx << ", " << c.ny;
  }
}

} // namespace
} // namespace tavlo::test
