// The pass loop over callbacks: accumulation, convergence, statuses, the reference of the
// result and the contract with the callbacks. The analysis here is scripted; the real one runs
// in multipass_analysis_test.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "libtavlo/deform/multipass.hpp"
#include "tests/libtavlo/deform/deform_support.hpp"

namespace {

using namespace tavlo;

constexpr int kRows = 480, kCols = 640;

// Window centres as the analysis lays them over a 480 x 640 frame at 50% overlap.
std::vector<double> centres(double n, int extent) {
  std::vector<double> c;
  const double h = n * 0.5 + n * 0.25;
  for (double x = std::floor(h) + 0.5; x <= (extent - std::ceil(h)) + 1; x += n / 2) {
    c.push_back(x);
  }
  return c;
}

// A scripted analysis: pass p (0-based) returns residual(p, row, col) on the grid of its window
// and records the images it was given.
struct Script {
  std::function<void(int, double, double, double&, double&)> residual;
  std::vector<std::vector<double>> seen, seen2; // first and second image of each pass
  int pass = 0;

  AnalyzePass analysis() {
    return [this](ColumnView a, ColumnView b, const WindowSettings& w) {
      GridField f{centres(w.rows, kRows), centres(w.cols, kCols), {}, {}};
      for (const double y : f.yi) {
        for (const double x : f.xi) {
          double u, v;
          residual(pass, x, y, u, v);
          f.u.push_back(u);
          f.v.push_back(v);
        }
      }
      seen.emplace_back(a.data.begin(), a.data.end());
      seen2.emplace_back(b.data.begin(), b.data.end());
      ++pass;
      return f;
    };
  }
};

class MultipassTest : public ::testing::Test {
protected:
  MultipassTest() {
    const test::ImagePair p = test::movedParticlePair(test::uniformShift(0, 0), 1, 3);
    im1 = p.im1;
    im2 = p.im2;
  }
  ColumnView view1() const { return {im1, kRows, kCols}; }
  ColumnView view2() const { return {im2, kRows, kCols}; }
  std::vector<double> im1, im2;
};

// Each pass adds its residual to the predictor, the deformed passes before the last scaled by
// the gain; every pass runs with threshold 0, the first on the images as they are, the later
// ones on deformed images.
TEST_F(MultipassTest, PassesAddTheirResiduals) {
  const double r[] = {1.0, 0.25, 0.0625};
  for (const double gain : {1.0, 1.3}) {
    Script s;
    s.residual = [&](int p, double, double, double& u, double& v) {
      u = r[p];
      v = -2 * r[p];
    };
    MultipassOptions o;
    o.convergence = 0;
    o.intermediateGain = gain;
    std::vector<int> reported;
    o.onPass = [&](const PassReport& rep) { reported.push_back(rep.pass); };
    const MultipassResult res =
        multipass(view1(), view2(), parseSchedule("32", 3), s.analysis(), test::medianFill, o);
    EXPECT_EQ(res.passes, 3);
    EXPECT_FALSE(res.converged);
    EXPECT_EQ(reported, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(res.field.windows(), 28u * 38u);
    const double u = r[0] + gain * r[1] + r[2];
    for (std::size_t k = 0; k < res.field.windows(); ++k) {
      ASSERT_NEAR(res.field.u[k], u, 1e-12) << "gain " << gain;
      ASSERT_NEAR(res.field.v[k], -2 * u, 1e-12) << "gain " << gain;
      ASSERT_NEAR(res.filled.field.u[k], u, 1e-12) << "gain " << gain;
    }
    ASSERT_EQ(res.reports.size(), 3u);
    const double change[] = {r[0], gain * r[1], r[2]};
    for (int p = 0; p < 3; ++p) {
      EXPECT_NEAR(res.reports[p].rmsChange, std::sqrt(5.0) * change[p], 1e-12)
          << "pass " << p + 1 << ", gain " << gain;
    }
    // The second image is deformed back by the predictor; the first stays as it is.
    ASSERT_EQ(s.seen.size(), 3u);
    EXPECT_EQ(s.seen2[0], im2);
    EXPECT_NE(s.seen2[1], im2);
    EXPECT_EQ(s.seen[1], im1);
  }
}

// The series stops after the first pass at the final window settings whose change is below the
// threshold; a small change with coarser windows does not stop it, so the result is always on
// the final grid.
TEST_F(MultipassTest, ConvergenceStopsOnlyAtTheFinalWindows) {
  struct Case {
    const char* schedule;
    std::vector<double> residuals;
    int passes;
    bool converged;
  } cases[] = {
      {"64,32,32,32", {1, 0.5, 0.001, 0.3}, 3, true},
      {"64,64,32", {1, 0.001, 0.001}, 3, true},
      {"64,64,32,32", {1, 0.001, 0.5, 0.2}, 4, false},
      {"32,32,32", {0.001, 0.001, 0.001}, 2, true},
  };
  for (const Case& c : cases) {
    Script s;
    s.residual = [&](int p, double, double, double& u, double& v) {
      u = c.residuals[p];
      v = 0;
    };
    const MultipassResult res = multipass(view1(), view2(), parseSchedule(c.schedule, 0),
                                          s.analysis(), test::medianFill, {});
    EXPECT_EQ(res.passes, c.passes) << c.schedule;
    EXPECT_EQ(res.converged, c.converged) << c.schedule;
    EXPECT_EQ(res.field.xi, centres(32, kRows)) << c.schedule;
    EXPECT_EQ(res.field.yi, centres(32, kCols)) << c.schedule;
  }
}

// A window that the last pass's correlation lost is NaN in the result and carries the last
// validation's status, however well earlier passes did there; one lost only earlier is valid.
TEST_F(MultipassTest, StatusesAreThoseOfTheLastPass) {
  const std::size_t lostLast = 5 + 28 * 7, lostFirst = 12 + 28 * 20;
  Script s;
  s.residual = [&](int p, double x, double y, double& u, double& v) {
    const std::size_t k = static_cast<std::size_t>((x - 24.5) / 16 + 28 * ((y - 24.5) / 16));
    u = 0.5;
    v = 0.25;
    if ((p == 2 && k == lostLast) || (p == 0 && k == lostFirst)) {
      u = v = NAN;
    }
  };
  MultipassOptions o;
  o.convergence = 0;
  const MultipassResult res =
      multipass(view1(), view2(), parseSchedule("32", 3), s.analysis(), test::medianFill, o);
  ASSERT_EQ(res.filled.status.size(), 28u * 38u);
  EXPECT_TRUE(std::isnan(res.field.u[lostLast]) && std::isnan(res.field.v[lostLast]));
  EXPECT_EQ(res.filled.status[lostLast], test::kReplaced);
  EXPECT_FALSE(std::isnan(res.filled.field.u[lostLast]));
  EXPECT_EQ(res.filled.status[lostFirst], test::kValid);
  EXPECT_NEAR(res.field.u[lostFirst], 1 + o.intermediateGain * 0.5, 1e-12);
  std::size_t replaced = 0;
  for (const WindowStatus st : res.filled.status) {
    replaced += st == test::kReplaced;
  }
  EXPECT_EQ(replaced, 1u);
}

// Deformed passes measure the field f at the share s of each displacement that the first image
// was moved by. A field growing along the rows, f(m) = k m, is in first-image terms
// g(x) = f(x + s g), that is k x / (1 - s k); the midway reference leaves f as measured, and
// with s = 0 (the default) and after a single pass f is in first-image terms already.
TEST_F(MultipassTest, ResultIsReferredToTheFirstImage) {
  const double k = 0.01;
  Script s;
  s.residual = [&](int p, double x, double, double& u, double& v) {
    u = p == 1 ? k * x : 0;
    v = 0;
  };
  for (const double share : {0.0, 0.5}) {
    for (const FieldReference ref : {FieldReference::firstImage, FieldReference::midway}) {
      Script script = s;
      MultipassOptions o;
      o.convergence = 0;
      o.reference = ref;
      o.deform.firstShare = share;
      const MultipassResult res = multipass(view1(), view2(), parseSchedule("32", 2),
                                            script.analysis(), test::medianFill, o);
      for (std::size_t i = 0; i < res.field.nx(); ++i) {
        const double x = res.field.xi[i];
        const double want = ref == FieldReference::firstImage ? k * x / (1 - share * k) : k * x;
        ASSERT_NEAR(res.field.u[i + res.field.nx() * 9], want, 1e-9) << "row " << x;
        ASSERT_NEAR(res.filled.field.u[i + res.field.nx() * 9], want, 1e-9) << "row " << x;
      }
    }
  }
}

// What the callbacks return is checked, and each failure names the pass and what was wrong.
TEST_F(MultipassTest, CallbacksThatBreakTheContract) {
  struct Case {
    const char* what;
    AnalyzePass analysis;
    ValidateAndFill validate;
    const char* message;
  };
  Script good;
  good.residual = [](int, double, double, double& u, double& v) { u = v = NAN; };
  const AnalyzePass allLost = good.analysis();
  const AnalyzePass empty = [](ColumnView, ColumnView, const WindowSettings&) {
    return GridField{};
  };
  const AnalyzePass short_ = [](ColumnView, ColumnView, const WindowSettings&) {
    return GridField{{10.5, 20.5}, {10.5}, {0.0}, {0.0, 0.0}};
  };
  const AnalyzePass backwards = [](ColumnView, ColumnView, const WindowSettings&) {
    return GridField{{20.5, 10.5}, {10.5}, {0.0, 0.0}, {0.0, 0.0}};
  };
  const AnalyzePass fine = [](ColumnView, ColumnView, const WindowSettings&) {
    return GridField{{10.5, 20.5}, {10.5}, {0.0, 0.0}, {0.0, 0.0}};
  };
  const ValidateAndFill moves = [](const GridField& f) {
    FilledField out{f, std::vector<WindowStatus>(f.windows(), 0), {}};
    out.field.xi[0] += 1;
    return out;
  };
  const ValidateAndFill fewStatuses = [](const GridField& f) {
    return FilledField{f, std::vector<WindowStatus>(1, 0), {}};
  };
  const Case cases[] = {
      {"all lost", allLost, test::medianFill,
       "pass 1: validation left 1064 of 1064 windows without a displacement"},
      {"no windows", empty, test::medianFill, "pass 1: the analysis returned no windows"},
      {"sizes", short_, test::medianFill,
       "pass 1: the analysis returned 1 and 2 displacements for 2 x 1 windows"},
      {"order", backwards, test::medianFill, "centres that are not finite and increasing"},
      {"moved grid", fine, moves, "pass 1: validation returned a field on another grid"},
      {"statuses", fine, fewStatuses, "pass 1: validation returned 1 statuses for 2 windows"},
  };
  for (const Case& c : cases) {
    try {
      (void)multipass(view1(), view2(), parseSchedule("32", 2), c.analysis, c.validate, {});
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

TEST_F(MultipassTest, RejectsBadInput) {
  Script s;
  s.residual = [](int, double, double, double& u, double& v) { u = v = 0; };
  EXPECT_THROW(multipass(view1(), view2(), PassSchedule{}, s.analysis(), test::medianFill, {}),
               ScheduleError);
  EXPECT_THROW(multipass(view1(), view2(), PassSchedule{{WindowSettings{}, {64, 64}}}, s.analysis(),
                         test::medianFill, {}),
               ScheduleError);
  const std::vector<double> small(100, 0.0);
  EXPECT_THROW(multipass(view1(), {small, 10, 10}, parseSchedule("32", 2), s.analysis(),
                         test::medianFill, {}),
               std::invalid_argument);
  MultipassOptions o;
  o.convergence = NAN;
  EXPECT_THROW(
      multipass(view1(), view2(), parseSchedule("32", 2), s.analysis(), test::medianFill, o),
      std::invalid_argument);
  EXPECT_EQ(s.pass, 0);
}

} // namespace
