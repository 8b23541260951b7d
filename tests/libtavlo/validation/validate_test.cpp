#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "libtavlo/option_error.hpp"
#include "libtavlo/validation/validate.hpp"
#include "tests/libtavlo/validation/fields.hpp"

namespace tavlo {
namespace {

using test::TestField;

// A 3 x 3 field with one wild vector in the middle, u written by grid rows.
TestField handMadeField() {
  TestField f = test::makeGrid(3, 3);
  const double byRows[3][3] = {{1.0, 1.2, 1.0}, {1.1, 5.0, 1.3}, {0.8, 1.0, 1.4}};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      f.u[f.index(i, j)] = byRows[i][j];
    }
  }
  return f;
}

TEST(MedianTest, ReproducesTheNormalisedResidualsByHand) {
  const TestField f = handMadeField();
  std::vector<Status> status(9, Status::valid);
  const MedianResiduals r = normalizedMedianResiduals(f.view(), status, 0.1);
  // Centre: neighbours 1.0 1.2 1.0 1.1 1.3 0.8 1.0 1.4, sorted 0.8 1.0 1.0 1.0 1.1 1.2 1.3 1.4:
  // um = (1.0 + 1.1) / 2 = 1.05; residuals |ui - um| sorted 0.05 0.05 0.05 0.05 0.15 0.25 0.25
  // 0.35: rm = (0.05 + 0.15) / 2 = 0.1; r0 = |5.0 - 1.05| / (0.1 + 0.1) = 19.75.
  EXPECT_NEAR(r.ru[f.index(1, 1)], 19.75, 1e-12);
  // Corner (0, 0): neighbours 1.2 1.1 5.0: um = 1.2; residuals 0 0.1 3.8: rm = 0.1;
  // r0 = |1.0 - 1.2| / (0.1 + 0.1) = 1.
  EXPECT_NEAR(r.ru[f.index(0, 0)], 1.0, 1e-12);
  // Edge (0, 1): neighbours 1.0 1.0 1.1 5.0 1.3: um = 1.1; residuals 0.1 0.1 0 3.9 0.2: rm = 0.1;
  // r0 = |1.2 - 1.1| / (0.1 + 0.1) = 0.5.
  EXPECT_NEAR(r.ru[f.index(0, 1)], 0.5, 1e-12);
  // v is 0 everywhere: no residual.
  for (double x : r.rv) {
    EXPECT_EQ(x, 0.0);
  }

  // With the centre out, the corner has two neighbours 1.2 and 1.1: um = 1.15, rm = 0.05,
  // r0 = 0.15 / (0.05 + 0.1) = 1. A window that is not valid has no residual.
  status[f.index(1, 1)] = Status::medianOutlier;
  const MedianResiduals after = normalizedMedianResiduals(f.view(), status, 0.1);
  EXPECT_NEAR(after.ru[f.index(0, 0)], 1.0, 1e-12);
  EXPECT_TRUE(std::isnan(after.ru[f.index(1, 1)]));

  ValidationOptions o = ValidationOptions::none();
  o.medianTest = true;
  const std::vector<Status> s = validate({f.view(), {}, {}, {}, {}}, o);
  for (std::size_t k = 0; k < 9; ++k) {
    EXPECT_EQ(s[k], k == f.index(1, 1) ? Status::medianOutlier : Status::valid) << k;
  }
}

TEST(MedianTest, EitherComponentAndTheThresholdDecide) {
  TestField f = test::makeGrid(3, 3);
  f.v = {0.0, 0.1, 0.0, -0.1, 0.5, 0.1, 0.0, -0.1, 0.0};
  // v residual of the centre: um = 0, residuals 0 0.1 0 0.1 0.1 0 0.1 0: rm = 0.05;
  // r0 = 0.5 / 0.15 = 3.33: an outlier at threshold 2, not at 4.
  ValidationOptions o = ValidationOptions::none();
  o.medianTest = true;
  EXPECT_EQ(validate({f.view(), {}, {}, {}, {}}, o)[4], Status::medianOutlier);
  o.medianThreshold = 4;
  EXPECT_EQ(validate({f.view(), {}, {}, {}, {}}, o)[4], Status::valid);
  // A larger epsilon tolerates more: 0.5 / (0.05 + 0.2) = 2.
  o.medianThreshold = 2;
  o.medianEpsilon = 0.2;
  EXPECT_EQ(validate({f.view(), {}, {}, {}, {}}, o)[4], Status::valid);
}

TEST(MedianTest, JudgesOnlyWindowsWithEnoughNeighbours) {
  // Grid rows by columns (window k = i + 3 j):  0 3 6 / 1 4 7 / 2 5 8, with 3 and 4 masked.
  // Window 0 keeps one valid neighbour (1) from the start: the test cannot judge it, however much
  // it differs. Window 8 has two (5 and 7), both 0: um = 0, rm = 0, r0 = 9 / 0.1 = 90.
  TestField f = test::makeGrid(3, 3);
  f.u = {4.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 9.0};
  const std::vector<std::uint8_t> masked = {0, 0, 0, 1, 1, 0, 0, 0, 0};
  ValidationOptions o = ValidationOptions::none();
  o.medianTest = true;
  const std::vector<Status> s = validate({f.view(), {}, {}, masked, {}}, o);
  EXPECT_EQ(s, (std::vector<Status>{Status::valid, Status::valid, Status::valid, Status::masked,
                                    Status::masked, Status::valid, Status::valid, Status::valid,
                                    Status::medianOutlier}));
}

// A strong smooth gradient: v grows by 0.4 px a window down the rows. The top and bottom rows see
// most of their neighbours one row inwards (the plain r0 = 0.4 / 0.1 = 4 there): neither they
// nor the rows behind them are outliers. A spurious vector on an edge or a corner still is, by
// as little as three times epsilon beyond its neighbours' range (one within that range, on the
// gradient's own axis, is not: the field may bend that way).
TEST(MedianTest, AGradientIsNotEatenFromItsEdges) {
  struct Case {
    const char* name;
    std::size_t i, j; // the window made spurious, or none (i = 12)
    double du, dv;
  } cases[] = {
      {"gradient only", 12, 0, 0, 0},    {"top edge, u", 0, 4, 0.3, 0},
      {"bottom edge, v", 11, 6, 0, 0.3}, {"corner, both", 0, 0, 2, 3},
      {"left edge, v", 5, 0, 0, 1.5},
  };
  for (const Case& c : cases) {
    TestField f = test::makeGrid(12, 10);
    for (std::size_t j = 0; j < 10; ++j) {
      for (std::size_t i = 0; i < 12; ++i) {
        f.u[f.index(i, j)] = 0.3;
        f.v[f.index(i, j)] = 0.4 * static_cast<double>(i);
      }
    }
    if (c.i < 12) {
      f.u[f.index(c.i, c.j)] += c.du;
      f.v[f.index(c.i, c.j)] += c.dv;
    }
    ValidationOptions o = ValidationOptions::none();
    o.medianTest = true;
    const std::vector<Status> s = validate({f.view(), {}, {}, {}, {}}, o);
    for (std::size_t j = 0; j < 10; ++j) {
      for (std::size_t i = 0; i < 12; ++i) {
        const bool spurious = i == c.i && j == c.j;
        EXPECT_EQ(s[f.index(i, j)], spurious ? Status::medianOutlier : Status::valid)
            << c.name << ": window row " << i << ", column " << j;
      }
    }
  }
}

// ---- detection over synthetic fields ----

struct Spurious {
  const char* name;
  // Fills the windows to corrupt (grid row, grid column) into f and records them.
  void (*inject)(TestField& f, test::Rng& rng, std::set<std::size_t>& truth);
};

void randomVector(TestField& f, std::size_t k, test::Rng& rng) {
  f.u[k] = rng.uniform(-8, 8);
  f.v[k] = rng.uniform(-8, 8);
}

const Spurious kSpurious[] = {
    {"noise row strip",
     [](TestField& f, test::Rng& rng, std::set<std::size_t>& t) {
       for (std::size_t j = 0; j < f.cols(); ++j) {
         randomVector(f, f.index(17, j), rng);
         t.insert(f.index(17, j));
       }
     }},
    {"noise strip four rows wide",
     [](TestField& f, test::Rng& rng, std::set<std::size_t>& t) {
       for (std::size_t i = 20; i < 24; ++i) {
         for (std::size_t j = 0; j < f.cols(); ++j) {
           randomVector(f, f.index(i, j), rng);
           t.insert(f.index(i, j));
         }
       }
     }},
    {"noise block of six by six",
     [](TestField& f, test::Rng& rng, std::set<std::size_t>& t) {
       for (std::size_t j = 30; j < 36; ++j) {
         for (std::size_t i = 8; i < 14; ++i) {
           randomVector(f, f.index(i, j), rng);
           t.insert(f.index(i, j));
         }
       }
     }},
    {"noise column strip",
     [](TestField& f, test::Rng& rng, std::set<std::size_t>& t) {
       for (std::size_t i = 0; i < f.rows(); ++i) {
         randomVector(f, f.index(i, 30), rng);
         t.insert(f.index(i, 30));
       }
     }},
    {"two noise strips crossing",
     [](TestField& f, test::Rng& rng, std::set<std::size_t>& t) {
       for (std::size_t j = 0; j < f.cols(); ++j) {
         randomVector(f, f.index(5, j), rng);
         t.insert(f.index(5, j));
       }
       for (std::size_t i = 0; i < f.rows(); ++i) {
         randomVector(f, f.index(i, 12), rng);
         t.insert(f.index(i, 12));
       }
     }},
    {"isolated spurious vectors",
     [](TestField& f, test::Rng& rng, std::set<std::size_t>& t) {
       for (int n = 0; n < 60; ++n) {
         const std::size_t k = rng.below(f.u.size());
         randomVector(f, k, rng);
         t.insert(k);
       }
     }},
    {"clusters of two of another flow",
     [](TestField& f, test::Rng& rng, std::set<std::size_t>& t) {
       for (int n = 0; n < 30; ++n) {
         const std::size_t i = rng.below(f.rows() - 1), j = rng.below(f.cols() - 1);
         const bool down = rng.below(2) == 0;
         const double du = rng.uniform(2, 6) * (rng.below(2) ? 1 : -1);
         const double dv = rng.uniform(-6, 6);
         for (std::size_t k : {f.index(i, j), down ? f.index(i + 1, j) : f.index(i, j + 1)}) {
           f.u[k] += du;
           f.v[k] += dv;
           t.insert(k);
         }
       }
     }},
};

class MedianDetection : public ::testing::TestWithParam<Spurious> {};

// A smooth flow measured with 0.05 px noise, corrupted in known windows: the median test finds
// those windows and (almost) nothing else.
TEST_P(MedianDetection, FindsTheCorruptedWindowsAndNothingElse) {
  const Spurious& s = GetParam();
  std::size_t hits = 0, flagged = 0, truthSize = 0;
  for (std::uint64_t seed : {1, 2, 3}) {
    TestField f = test::smoothField(40, 50, 0.05, seed);
    test::Rng rng(seed * 977);
    std::set<std::size_t> truth;
    s.inject(f, rng, truth);
    ValidationOptions o = ValidationOptions::none();
    o.medianTest = true;
    const std::vector<Status> status = validate({f.view(), {}, {}, {}, {}}, o);
    for (std::size_t k = 0; k < status.size(); ++k) {
      const bool out = status[k] == Status::medianOutlier;
      flagged += out;
      hits += out && truth.count(k);
    }
    truthSize += truth.size();
  }
  const double precision = double(hits) / double(flagged), recall = double(hits) / truthSize;
  RecordProperty("precision", std::to_string(precision));
  RecordProperty("recall", std::to_string(recall));
  EXPECT_GT(precision, 0.95);
  EXPECT_GT(recall, 0.95);
}

INSTANTIATE_TEST_SUITE_P(Cases, MedianDetection, ::testing::ValuesIn(kSpurious),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n) {
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return n;
                         });

// ---- the order of the tests ----

TEST(Validate, AWindowKeepsTheFirstTestItFails) {
  TestField f = test::makeGrid(1, 8);
  f.u = {NAN, NAN, 0.0, 9.0, 0.0, 9.0, 9.0, 0.0};
  const std::vector<double> corr = {1.0, 1.0, 0.1, 0.1, NAN, 0.9, 0.9, 0.9};
  const std::vector<double> ratio = {2.0, 2.0, 2.0, 1.0, 2.0, 1.0, 2.0, 2.0};
  const std::vector<std::uint8_t> masked = {0, 1, 1, 0, 0, 0, 0, 0};
  std::vector<Status> initial(8, Status::valid);
  initial[0] = Status::notComputed;
  ValidationOptions o;
  o.medianTest = false; // one row of windows: no neighbourhoods to speak of
  o.minPeakRatio = 1.5;
  o.limits = Limits{-5, 5, -5, 5};
  const std::vector<Status> s = validate({f.view(), corr, ratio, masked, initial}, o);
  const std::vector<Status> expected = {
      Status::notComputed,    Status::rejected,     Status::masked,        Status::lowCorrelation,
      Status::lowCorrelation, Status::lowPeakRatio, Status::outsideLimits, Status::valid};
  EXPECT_EQ(s, expected);

  // With every test off only the analysis's rejection and the mask remain.
  const std::vector<Status> none =
      validate({f.view(), {}, {}, masked, initial}, ValidationOptions::none());
  EXPECT_EQ(none, (std::vector<Status>{Status::notComputed, Status::rejected, Status::masked,
                                       Status::valid, Status::valid, Status::valid, Status::valid,
                                       Status::valid}));
}

TEST(Validate, StandardDeviationTestRunsAfterTheLimits) {
  TestField f = test::smoothField(10, 10, 0.0, 1);
  test::Rng rng(5);
  for (double& u : f.u) {
    u = 0.1 * rng.normal();
  }
  f.u[17] = 1000.0; // caught by the limits, and then not part of the mean and deviation
  f.u[42] = 2.0;    // beyond 3 deviations of the rest, but not of a field holding 1000
  ValidationOptions o = ValidationOptions::none();
  o.stdThreshold = 3.0;
  EXPECT_EQ(validate({f.view(), {}, {}, {}, {}}, o)[42], Status::valid);
  o.limits = Limits{-100, 100, -100, 100};
  const std::vector<Status> s = validate({f.view(), {}, {}, {}, {}}, o);
  for (std::size_t k = 0; k < s.size(); ++k) {
    EXPECT_EQ(s[k], k == 17 || k == 42 ? Status::outsideLimits : Status::valid) << k;
  }
}

TEST(Validate, DefaultsAreMinimumCorrelationAndTheMedianTest) {
  const ValidationOptions o;
  EXPECT_EQ(o.minCorrelation, kDefaultMinCorrelation);
  EXPECT_TRUE(o.medianTest);
  EXPECT_EQ(o.medianEpsilon, 0.1);
  EXPECT_EQ(o.medianThreshold, 2.0);
  EXPECT_FALSE(o.minPeakRatio || o.limits || o.stdThreshold);
  EXPECT_TRUE(o.needsCorrelation());
  EXPECT_FALSE(o.needsPeakRatio());
  // The default run needs the correlation coefficients.
  const TestField f = test::makeGrid(3, 3);
  EXPECT_THROW(validate({f.view(), {}, {}, {}, {}}, o), std::invalid_argument);
  const std::vector<std::uint8_t> shortMask(8, 0);
  EXPECT_THROW(validate({f.view(), {}, {}, shortMask, {}}, ValidationOptions::none()),
               std::invalid_argument);
}

struct BadOption {
  const char* what;
  void (*set)(ValidationOptions&);
  std::string_view option;
};

const BadOption kBadOptions[] = {
    {"correlation above 1", [](ValidationOptions& o) { o.minCorrelation = 1.5; },
     option::minCorrelation},
    {"correlation NaN", [](ValidationOptions& o) { o.minCorrelation = NAN; },
     option::minCorrelation},
    {"peak ratio below 1", [](ValidationOptions& o) { o.minPeakRatio = 0.9; },
     option::minPeakRatio},
    {"peak ratio infinite", [](ValidationOptions& o) { o.minPeakRatio = INFINITY; },
     option::minPeakRatio},
    {"limits reversed",
     [](ValidationOptions& o) {
       o.limits = Limits{2, 1, -1, 1};
     },
     option::limits},
    {"limits NaN",
     [](ValidationOptions& o) {
       o.limits = Limits{-1, 1, NAN, 1};
     },
     option::limits},
    {"no deviations", [](ValidationOptions& o) { o.stdThreshold = 0; }, option::stdThreshold},
    {"negative deviations", [](ValidationOptions& o) { o.stdThreshold = -3; },
     option::stdThreshold},
    {"epsilon zero", [](ValidationOptions& o) { o.medianEpsilon = 0; }, option::medianEpsilon},
    {"epsilon NaN", [](ValidationOptions& o) { o.medianEpsilon = NAN; }, option::medianEpsilon},
    {"threshold negative", [](ValidationOptions& o) { o.medianThreshold = -2; },
     option::medianThreshold},
    {"threshold infinite", [](ValidationOptions& o) { o.medianThreshold = INFINITY; },
     option::medianThreshold},
};

TEST(Validate, NonsenseOptionsNameTheOption) {
  for (const BadOption& b : kBadOptions) {
    SCOPED_TRACE(b.what);
    ValidationOptions o;
    b.set(o);
    try {
      checkOptions(o);
      ADD_FAILURE() << "accepted";
    } catch (const OptionError& e) {
      EXPECT_EQ(e.option(), b.option);
      EXPECT_EQ(std::string(e.what()).rfind(std::string(b.option) + ": ", 0), 0u) << e.what();
    }
  }
  // The edges of each range are sensible.
  ValidationOptions o;
  o.minCorrelation = -1;
  o.minPeakRatio = 1;
  o.limits = Limits{-INFINITY, INFINITY, 0, 0};
  o.stdThreshold = 0.5;
  EXPECT_NO_THROW(checkOptions(o));
  o.minCorrelation = 1;
  EXPECT_NO_THROW(checkOptions(o));
  // A test that is off is not checked.
  ValidationOptions off = ValidationOptions::none();
  off.medianEpsilon = -1;
  EXPECT_NO_THROW(checkOptions(off));
}

} // namespace
} // namespace tavlo
