#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "libtavlo/option_error.hpp"
#include "libtavlo/validation/replace.hpp"
#include "libtavlo/validation/validate.hpp"
#include "tests/libtavlo/validation/fields.hpp"

namespace tavlo {
namespace {

using test::TestField;

std::vector<Status> statusesOf(const TestField& f) {
  return validate({f.view(), {}, {}, {}, {}}, ValidationOptions::none());
}

TEST(Replace, InverseDistanceWeightsOfTheNeighbours) {
  // 48 x 24 windows at 50% overlap: centres 24 px apart along rows and 12 along columns.
  TestField f = test::makeGrid(3, 3, 48, 24);
  f.u = {0, 1, 0, 0, NAN, 0, 0, 1, 0}; // 1 at the column neighbours (i = 1, j = 0 and 2)
  f.v = {2, 2, 2, 2, NAN, 2, 2, 2, 2};
  const ReplacedField r = replaceOutliers(f.view(), statusesOf(f), {}, {});
  const double wCol = 1 / 12.0, wRow = 1 / 24.0, wDiag = 1 / std::hypot(24.0, 12.0);
  EXPECT_NEAR(r.u[4], 2 * wCol / (2 * wCol + 2 * wRow + 4 * wDiag), 1e-15);
  EXPECT_NEAR(r.v[4], 2.0, 1e-15);
  EXPECT_EQ(r.status[4], Status::replaced);
  EXPECT_EQ(r.rounds, 1);
  for (std::size_t k : {0u, 1u, 3u, 8u}) {
    EXPECT_EQ(r.u[k], f.u[k]); // valid windows keep their vectors
    EXPECT_EQ(r.status[k], Status::valid);
  }
}

TEST(Replace, FillsAHoleFromItsEdgeOneRingPerRound) {
  TestField f = test::smoothField(20, 20, 0.0, 1);
  for (std::size_t j = 5; j < 10; ++j) {
    for (std::size_t i = 5; i < 10; ++i) {
      f.u[f.index(i, j)] = NAN;
    }
  }
  const std::vector<Status> status = statusesOf(f);
  const struct {
    int iterations, rounds;
    std::size_t replaced;
  } cases[] = {{1, 1, 16}, {2, 2, 24}, {3, 3, 25}, {10, 3, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iterations);
    const ReplacedField r = replaceOutliers(f.view(), status, {}, {c.iterations});
    EXPECT_EQ(r.rounds, c.rounds);
    EXPECT_EQ(countStatuses(r.status)[Status::replaced], c.replaced);
    EXPECT_EQ(countStatuses(r.status)[Status::rejected], 25 - c.replaced);
    for (std::size_t k = 0; k < r.status.size(); ++k) {
      EXPECT_EQ(std::isnan(r.u[k]), r.status[k] == Status::rejected) << k;
    }
  }
}

TEST(Replace, NeverFillsFromOrIntoMaskedOrUncomputedWindows) {
  TestField f = test::smoothField(4, 4, 0.0, 1);
  f.u[f.index(0, 0)] = NAN; // its neighbours are all masked or not computed
  f.u[f.index(3, 3)] = NAN; // rejected inside the mask
  std::vector<std::uint8_t> masked(16, 0);
  for (std::size_t k : {f.index(1, 0), f.index(1, 1), f.index(3, 3), f.index(2, 3)}) {
    masked[k] = 1;
  }
  std::vector<Status> initial(16, Status::valid);
  initial[f.index(0, 1)] = Status::notComputed;
  const std::vector<Status> status =
      validate({f.view(), {}, {}, masked, initial}, ValidationOptions::none());
  const ReplacedField r = replaceOutliers(f.view(), status, masked, {});
  EXPECT_EQ(r.status[f.index(0, 0)], Status::rejected);
  EXPECT_EQ(r.status[f.index(3, 3)], Status::rejected);
  EXPECT_EQ(r.rounds, 0);
  for (std::size_t k = 0; k < 16; ++k) {
    // Only valid windows carry a vector: masked, not computed and unfilled ones are NaN.
    EXPECT_EQ(std::isnan(r.u[k]), r.status[k] != Status::valid) << k;
  }
}

double rms(const std::vector<double>& e) {
  double s = 0;
  for (double x : e) {
    s += x * x;
  }
  return std::sqrt(s / static_cast<double>(e.size()));
}

// On a smooth flow measured with noise, the replaced vectors are about as good as the measured
// ones: their error (against the true flow) within 2 x that of the valid windows.
TEST(Replace, ReplacedVectorsAreAsGoodAsMeasuredOnesOnASmoothField) {
  for (std::uint64_t seed : {11, 12, 13}) {
    SCOPED_TRACE(seed);
    TestField f = test::smoothField(40, 50, 0.05, seed);
    test::Rng rng(seed);
    for (int n = 0; n < 80; ++n) {
      const std::size_t k = rng.below(f.u.size());
      f.u[k] = rng.uniform(-8, 8);
      f.v[k] = rng.uniform(-8, 8);
    }
    for (std::size_t j = 0; j < f.cols(); ++j) {
      f.u[f.index(25, j)] = NAN; // a strip the analysis rejected
    }
    ValidationOptions o = ValidationOptions::none();
    o.medianTest = true;
    const std::vector<Status> status = validate({f.view(), {}, {}, {}, {}}, o);
    const ReplacedField r = replaceOutliers(f.view(), status, {}, {});
    std::vector<double> valid, replaced;
    for (std::size_t j = 0; j < f.cols(); ++j) {
      for (std::size_t i = 0; i < f.rows(); ++i) {
        const std::size_t k = f.index(i, j);
        const double e = std::hypot(r.u[k] - test::smoothU(f.xr[i], f.yc[j]),
                                    r.v[k] - test::smoothV(f.xr[i], f.yc[j]));
        (r.status[k] == Status::valid ? valid : replaced).push_back(e);
      }
    }
    EXPECT_GT(replaced.size(), 100u);
    EXPECT_EQ(valid.size() + replaced.size(), f.u.size()); // everything was filled
    EXPECT_LT(rms(replaced), 2 * rms(valid)) << rms(replaced) << " vs " << rms(valid);
  }
}

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whatever lies in a masked region, the windows outside it come out the same (statuses and
// vectors, bit for bit), and no masked window is ever valid or carries a vector.
TEST(Replace, AMaskedRegionNeverChangesTheFieldOutsideIt) {
  TestField f = test::smoothField(30, 30, 0.05, 3);
  test::Rng rng(8);
  std::vector<std::uint8_t> masked(f.u.size(), 0);
  for (std::size_t j = 10; j < 18; ++j) {
    for (std::size_t i = 12; i < 20; ++i) {
      masked[f.index(i, j)] = 1;
    }
  }
  // Outliers right beside the mask, so that replacement works along its border.
  for (std::size_t k : {f.index(11, 12), f.index(20, 15), f.index(15, 9), f.index(15, 18)}) {
    f.u[k] += 5;
  }
  auto run = [&](std::uint64_t garbageSeed) {
    TestField g = f;
    test::Rng garbage(garbageSeed);
    for (std::size_t k = 0; k < g.u.size(); ++k) {
      if (masked[k] != 0) {
        g.u[k] = garbage.below(4) == 0 ? NAN : garbage.uniform(-8, 8);
        g.v[k] = garbage.uniform(-8, 8);
      }
    }
    ValidationOptions o = ValidationOptions::none();
    o.medianTest = true;
    const std::vector<Status> status = validate({g.view(), {}, {}, masked, {}}, o);
    return replaceOutliers(g.view(), status, masked, {});
  };
  const ReplacedField a = run(1), b = run(2);
  std::size_t replacedOutside = 0;
  for (std::size_t k = 0; k < f.u.size(); ++k) {
    if (masked[k] != 0) {
      EXPECT_TRUE(a.status[k] == Status::masked || a.status[k] == Status::rejected) << k;
      EXPECT_TRUE(std::isnan(a.u[k]) && std::isnan(b.u[k])) << k;
    } else {
      EXPECT_EQ(a.status[k], b.status[k]) << k;
      EXPECT_TRUE(sameBits(a.u[k], b.u[k]) && sameBits(a.v[k], b.v[k])) << k;
      replacedOutside += a.status[k] == Status::replaced;
    }
  }
  EXPECT_EQ(replacedOutside, 4u);
}

TEST(Replace, RefusesBadInput) {
  const TestField f = test::makeGrid(3, 3);
  const std::vector<Status> status = statusesOf(f);
  for (int n : {0, -1, kMaxReplaceIterations + 1}) {
    try {
      replaceOutliers(f.view(), status, {}, {n});
      ADD_FAILURE() << n << " accepted";
    } catch (const OptionError& e) {
      EXPECT_EQ(e.option(), option::replaceIterations);
    }
  }
  EXPECT_THROW(replaceOutliers(f.view(), std::vector<Status>(8), {}, {}), std::invalid_argument);
  TestField same = f;
  same.yc[1] = same.yc[0];
  EXPECT_THROW(replaceOutliers(same.view(), status, {}, {}), std::invalid_argument);
}

} // namespace
} // namespace tavlo
