// The analysis through Tavlo.plgl64: the cases of the native analysis and gateway tests once
// more, each compared bit for bit with the natively built module, and a long run of calls in
// one process.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jit/cgir_vm_rt.h"
#include "tests/e2e/e2e_support.hpp"

namespace {

using e2e::ImagePair;
using e2e::Outcome;
using e2e::Params;
using vy::Value;

// Image pairs are costly to render; each shift is made once.
const ImagePair& pair(double dr, double dc) {
  // Keys are compared exactly, so equal literals such as (2.3, -1.7) share one rendered pair.
  // Nodes of a std::map stay where they are, which keeps returned references valid while later
  // calls insert further shifts.
  static std::map<std::pair<double, double>, ImagePair> made;
  auto it = made.find({dr, dc});
  if (it == made.end()) {
    it = made.emplace(std::make_pair(dr, dc), e2e::particlePair(dr, dc)).first;
  }
  return it->second;
}

// The limits and the mode keep the defaults of Params. nx and ox belong to the row direction, ny
// and oy to the column direction.
Params with(double nx, double ny, double ox, double oy) {
  Params p;
  p.nx = nx;
  p.ny = ny;
  p.ox = ox;
  p.oy = oy;
  return p;
}

// ext_ is static, so one opened extension serves every test of a suite, while native_ is built
// anew for each test. Suites derived from this fixture go through the same set-up and tear-down,
// each opening the extension for itself and closing it at its end.
class ThroughExtension : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    e2e::useTestCache();
    ext_ = std::make_unique<plg::Extension>(e2e::extensionPath());
  }
  // Closing here ends the extension with its suite instead of leaving it to static destruction,
  // whose order relative to other globals is hard to control.
  static void TearDownTestSuite() { ext_.reset(); }
  Outcome jit(int32_t nlhs, const std::vector<Value>& in) {
    return e2e::viaExtension(*ext_, nlhs, in);
  }
  static std::unique_ptr<plg::Extension> ext_;
  e2e::NativeModule native_;
};
std::unique_ptr<plg::Extension> ThroughExtension::ext_;

// ---- results ----

struct ResultCase {
  const char* name;
  double dr, dc;
  Params p;
  // 0 is allowed and still yields one output. The checks that look at windows index outputs 2 and
  // 3, so their cases ask for 4.
  int32_t nlhs;
  // What the result must show besides agreeing with the native module.
  std::function<void(const std::vector<Value>&, double dr, double dc)> check;
};

// Needs all four outputs. A rejected window holds NaN, which is within no tolerance, so this also
// proves that no window was rejected. An ASSERT in here leaves only this helper, not the test that
// called it.
void everyWindowNear(const std::vector<Value>& out, double dr, double dc, double tolerance) {
  const Value &iu = out[2], &iv = out[3];
  for (size_t k = 0; k < iu.numel(); ++k) {
    ASSERT_NEAR(iu.data<double>()[k], dr, tolerance) << "window " << k;
    ASSERT_NEAR(iv.data<double>()[k], dc, tolerance) << "window " << k;
  }
}

// The unnamed shifts are there to fit the signature of ResultCase::check. A rejected window must
// lose both components, even when only one of them broke its limit.
void everyWindowRejected(const std::vector<Value>& out, double, double) {
  for (size_t k = 0; k < out[2].numel(); ++k) {
    ASSERT_TRUE(std::isnan(out[2].data<double>()[k]) && std::isnan(out[3].data<double>()[k]));
  }
}

class AnalysisResult : public ThroughExtension, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(AnalysisResult, AgreesBitForBitWithTheNativeModule) {
  const ResultCase& c = GetParam();
  // The inputs, and the image pair that pair() may have to render and keep, are made before the
  // block count starts, so they belong to its baseline.
  const std::vector<Value> in = e2e::inputs(pair(c.dr, c.dc), c.p);
  tavlo::test::BlockCount blocks;
  {
    const Outcome viaJit = jit(c.nlhs, in);
    ASSERT_FALSE(viaJit.err) << tavlo::test::describe(viaJit.err);
    // With nlhs = 0 the first output is still returned, as the answer of a call without
    // assignment, so max(0, 1) = 1 value is expected.
    ASSERT_EQ(viaJit.outputs.size(), size_t(std::max(c.nlhs, 1)));
    const Outcome viaNative = native_.call(c.nlhs, in);
    EXPECT_TRUE(e2e::sameOutcome(viaJit, viaNative));
    // The cases about the number of outputs have no check: the count above and the agreement with
    // the native module are all they test.
    if (c.check) {
      c.check(viaJit.outputs, c.dr, c.dc);
    }
  }
  // The returned values were the only blocks left, and they are gone with the outcomes.
  EXPECT_TRUE(blocks.unchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnalysisResult,
    ::testing::Values(
        ResultCase{"workedExampleGrid", 0, 0, Params{}, 4,
                   [](const std::vector<Value>& out, double, double) {
                     // The sizes are asserted first because the loops index 28 and 38 elements
                     // without a further bound.
                     ASSERT_EQ(out[0].describe(), "real double 1 x 28");
                     ASSERT_EQ(out[1].describe(), "real double 1 x 38");
                     for (int k = 0; k < 28; ++k) {
                       // The grid starts at 24.5 and steps by 16, so the last row position is 24.5
                       // + 16 * 27 = 456.5 and the last column position is 24.5 + 16 * 37 = 616.5.
                       // These values are exact in double, so equality is the right test.
                       EXPECT_EQ(out[0].data<double>()[k], 24.5 + 16 * k);
                     }
                     for (int k = 0; k < 38; ++k) {
                       EXPECT_EQ(out[1].data<double>()[k], 24.5 + 16 * k);
                     }
                     EXPECT_EQ(out[2].describe(), "real double 28 x 38");
                     EXPECT_EQ(out[3].describe(), "real double 28 x 38");
                   }},
        ResultCase{"shift32x32", 2.3, -1.7, Params{}, 4,
                   [](const std::vector<Value>& out, double dr, double dc) {
                     everyWindowNear(out, dr, dc, 0.25);
                   }},
        ResultCase{"shift64x64", 2.3, -1.7, with(64, 64, 0.5, 0.5), 4,
                   [](const std::vector<Value>& out, double dr, double dc) {
                     everyWindowNear(out, dr, dc, 0.25);
                   }},
        ResultCase{"shift48x24", 2.3, -1.7, with(48, 24, 0.5, 0.5), 4,
                   [](const std::vector<Value>& out, double dr, double dc) {
                     everyWindowNear(out, dr, dc, 0.25);
                   }},
        ResultCase{"withinDefaultLimits", 0, 7.6, with(48, 24, 0.5, 0.5), 4,
                   [](const std::vector<Value>& out, double dr, double dc) {
                     // The row shift is 0, so only the column shift can meet a limit. This case
                     // and the next one straddle it for ny = 24: 7.6 is kept and 8.4 is rejected.
                     everyWindowNear(out, dr, dc, 0.1);
                   }},
        ResultCase{"beyondDefaultLimits", 0, 8.4, with(48, 24, 0.5, 0.5), 4, everyWindowRejected},
        ResultCase{"negativeLimit", 2.3, -1.7,
                   [] {
                     Params p;
                     // The row shift of 2.3 exceeds -1 in every window, while 100 is far above the
                     // column shift, so the row limit alone causes the rejection.
                     p.iu_max = -1;
                     p.iv_max = 100;
                     return p;
                   }(),
                   4, everyWindowRejected},
        ResultCase{"nanLimitRejectsNothing", 2.3, -1.7,
                   [] {
                     Params p;
                     // Comparisons with NaN are false, so no displacement counts as above this
                     // limit and the windows keep their values.
                     p.iu_max = std::nan("");
                     p.iv_max = 100;
                     return p;
                   }(),
                   4,
                   [](const std::vector<Value>& out, double dr, double dc) {
                     everyWindowNear(out, dr, dc, 0.25);
                   }},
        ResultCase{"noOutputAskedGivesOne", 2.3, -1.7, with(40, 40, 0, 0), 0, nullptr},
        ResultCase{"oneOutput", 2.3, -1.7, with(40, 40, 0, 0), 1, nullptr},
        ResultCase{"threeOutputs", 2.3, -1.7, with(40, 40, 0, 0), 3, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The first window's template is im1(8:39, 8:39) and its search region im2(1:47, 1:47): a copy
// of that template pasted into an unrelated second image is found at the offset it was pasted
// at, for the two extreme offsets the search region admits.
TEST_F(ThroughExtension, TheFirstWindowFindsAPastedTemplate) {
  const ImagePair texture = e2e::particlePair(0, 0, 7);
  const ImagePair other = e2e::particlePair(0, 0, 99);
  // Template rows and columns 8 to 39 land on 1 to 32 for -7 and on 16 to 47 for 8, so they touch
  // the first and the last line of the search region.
  for (int s : {-7, 8}) {
    ImagePair im{texture.im1, other.im1};
    for (int c = 8; c <= 39; ++c) {
      for (int r = 8; r <= 39; ++r) {
        // r and c count from 1 as in the ranges above, and the storage is column-major from 0. For
        // s = -7 the element (8, 8) goes to index 0 of im2.
        im.im2[(r + s - 1) + e2e::kRows * (c + s - 1)] = im.im1[(r - 1) + e2e::kRows * (c - 1)];
      }
    }
    const std::vector<Value> in = e2e::inputs(im, Params{});
    const Outcome viaJit = jit(4, in);
    ASSERT_FALSE(viaJit.err) << tavlo::test::describe(viaJit.err);
    // The paste moves rows and columns by the same s, so both components of window 0 must give it.
    EXPECT_NEAR(viaJit.outputs[2].data<double>()[0], s, 0.1) << "offset " << s;
    EXPECT_NEAR(viaJit.outputs[3].data<double>()[0], s, 0.1) << "offset " << s;
    EXPECT_TRUE(e2e::sameOutcome(viaJit, native_.call(4, in)));
  }
}

TEST_F(ThroughExtension, TheModeValueHasNoEffect) {
  Params p;
  const Outcome base = jit(4, e2e::inputs(pair(2.3, -1.7), p));
  ASSERT_FALSE(base.err);
  // p keeps its other defaults, so the mode is the only input that differs from the base call.
  for (double mode : {1.0, std::nan("")}) {
    p.i_mode = mode;
    EXPECT_TRUE(e2e::sameOutcome(jit(4, e2e::inputs(pair(2.3, -1.7), p)), base)) << mode;
  }
}

TEST_F(ThroughExtension, ImagesAreReadInPlaceAndLeftUnchanged) {
  const std::vector<Value> in = e2e::inputs(pair(2.3, -1.7), with(40, 40, 0, 0));
  // A copy of the elements, not another Value, so the comparison after the call is against numbers
  // the call could not reach.
  const std::vector<double> before(in[1].data<double>().begin(), in[1].data<double>().end());
  ASSERT_FALSE(jit(4, in).err);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), in[1].data<double>().begin()));
}

// ---- failures ----

struct FailureCase {
  const char* name;
  Params p;
  // Changes to the nine inputs (wrong class, size, count) before the call.
  std::function<void(std::vector<Value>&)> edit;
  int32_t nlhs;
  const char* identifier;
};

class AnalysisFailure : public ThroughExtension,
                        public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AnalysisFailure, IsTheNativeModulesErrorAndLeaksNothing) {
  const FailureCase& c = GetParam();
  std::vector<Value> in = e2e::inputs(pair(1, 1), c.p);
  if (c.edit) {
    c.edit(in);
  }
  // Counting starts after the edit, so replaced inputs are in the baseline. viaJit may stay alive
  // during the check below because a failed call has no outputs to hold blocks, and the native
  // call comes after the check so that it cannot affect it.
  tavlo::test::BlockCount blocks;
  const Outcome viaJit = jit(c.nlhs, in);
  ASSERT_TRUE(viaJit.err);
  EXPECT_EQ(viaJit.err->identifier, c.identifier) << viaJit.err->message;
  EXPECT_TRUE(blocks.unchanged());
  const Outcome viaNative = native_.call(c.nlhs, in);
  EXPECT_TRUE(e2e::sameOutcome(viaJit, viaNative));
}

// position counts from 0 in the order of the arguments: im1 is 0, im2 is 1, nx is 2 and the mode
// is 8.
void replace(std::vector<Value>& in, size_t position, Value v) {
  in[position] = std::move(v);
}

// The first six cases pass well-formed arguments whose grid or windows do not work out, so they
// fail inside the analysis with index errors. For example, half of the height 31 is 15.5, no
// index. The cases from im1Transposed to iModeLogical spoil one argument each, and the last three
// change the number of inputs or outputs.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnalysisFailure,
    ::testing::Values(
        FailureCase{"emptyXi", with(32, 32, 1, 0.5), nullptr, 4, "ZELRT:runTime:IndexOutOfBounds"},
        FailureCase{"emptyYi", with(32, 427, 0.5, 0.5), nullptr, 4,
                    "ZELRT:runTime:IndexOutOfBounds"},
        FailureCase{"oddHeight", with(31, 32, 0.5, 0.5), nullptr, 4,
                    "ZELRT:runTime:NonIntegerIndex"},
        FailureCase{"fractionalMargin", with(30, 32, 0.5, 0.5), nullptr, 4,
                    "ZELRT:runTime:NonIntegerIndex"},
        FailureCase{"windowBelowFrame", with(600, 32, 1.5, 0.5), nullptr, 4,
                    "ZELRT:runTime:IndexOutOfBounds"},
        FailureCase{"windowRightOfFrame", with(32, 800, 0.5, 1.5), nullptr, 4,
                    "ZELRT:runTime:IndexOutOfBounds"},
        FailureCase{"im1Transposed", Params{},
                    [](auto& in) { replace(in, 0, Value::matrix<double>(e2e::kCols, e2e::kRows)); },
                    4, "ZELRT:runTime:WrongSize"},
        FailureCase{"im1Single", Params{},
                    [](auto& in) { replace(in, 0, Value::matrix<float>(e2e::kRows, e2e::kCols)); },
                    4, "ZELRT:runTime:WrongClass"},
        FailureCase{"im2Complex", Params{},
                    [](auto& in) {
                      // Size and class stay right, so complexity is the only thing left to object
                      // to.
                      replace(in, 1, Value::matrix<std::complex<double>>(e2e::kRows, e2e::kCols));
                    },
                    4, "ZELRT:runTime:WrongComplexity"},
        FailureCase{"nxPixelPair", Params{},
                    [](auto& in) {
                      // A real double, so only its 1 x 2 size is wrong where a scalar is expected.
                      replace(in, 2, Value::matrix<double>(1, 2, {32.0, 32.0}));
                    },
                    4, "ZELRT:runTime:WrongSize"},
        FailureCase{"overlapYEmpty", Params{},
                    [](auto& in) { replace(in, 5, Value::matrix<double>(0, 0)); }, 4,
                    "ZELRT:runTime:WrongSize"},
        FailureCase{"ivMaxComplex", Params{},
                    [](auto& in) { replace(in, 7, Value::scalarOf(std::complex<double>(0, 1))); },
                    4, "ZELRT:runTime:WrongComplexity"},
        FailureCase{"iModeInt32", Params{},
                    [](auto& in) { replace(in, 8, Value::scalarOf(int32_t{0})); }, 4,
                    "ZELRT:runTime:WrongClass"},
        FailureCase{"iModeLogical", Params{},
                    [](auto& in) { replace(in, 8, Value::logical(false)); }, 4,
                    "ZELRT:runTime:WrongClass"},
        FailureCase{"eightInputs", Params{}, [](auto& in) { in.pop_back(); }, 1,
                    "ZELRT:runTime:WrongNumberOfInputs"},
        FailureCase{"tenInputs", Params{}, [](auto& in) { in.push_back(Value::scalar(1)); }, 1,
                    "ZELRT:runTime:WrongNumberOfInputs"},
        FailureCase{"fiveOutputs", Params{}, nullptr, 5, "ZELRT:runTime:TooManyOutputArguments"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThroughExtension, AnInterruptEndsTheCallAndTheNextCallIsUnaffected) {
  const std::vector<Value> in = e2e::inputs(pair(2.3, -1.7), with(40, 40, 0, 0));
  const Outcome before = jit(4, in);
  ASSERT_FALSE(before.err);
  // The outputs in before are alive here and stay so to the end, so they are part of the baseline.
  tavlo::test::BlockCount blocks;
  // The request is made ahead of the call and stays pending until the call notices it. The failing
  // call also uses it up: otherwise the last call of this test would be stopped too.
  zelrt::requestInterrupt();
  const Outcome stopped = jit(4, in);
  ASSERT_TRUE(stopped.err);
  EXPECT_EQ(stopped.err->identifier, "ZELRT:runTime:Interrupted");
  EXPECT_TRUE(blocks.unchanged());
  EXPECT_TRUE(e2e::sameOutcome(jit(4, in), before));
}

// ---- a long run ----

// 1000 calls of small cases in one process, every third one failing in one of three ways:
// nothing leaks, every success gives the first one's result, and the environment is made once.
// 40 x 40 windows without overlap are about the cheapest whole-frame grid there is.
TEST_F(ThroughExtension, AThousandCallsInOneProcess) {
  const std::vector<Value> good = e2e::inputs(pair(1.25, -0.5), with(40, 40, 0, 0));
  const std::vector<Value> outside = e2e::inputs(pair(1.25, -0.5), with(600, 40, 1.5, 0));
  std::vector<Value> badArgument = e2e::inputs(pair(1.25, -0.5), with(40, 40, 0, 0));
  // Text in the place of ny, rejected for its class whatever it spells.
  badArgument[3] = Value::string("64");

  // This call comes before both baselines, so the environment and whatever else is set up on first
  // use are not counted as growth. Its outputs stay alive as the reference for the later
  // successes.
  const Outcome first = jit(4, good);
  ASSERT_FALSE(first.err) << tavlo::test::describe(first.err);
  cgirVmStats before{};
  cgirVmGetStats(&before);
  tavlo::test::BlockCount blocks;
  int successes = 0, failures = 0;
  for (int k = 1; k <= 1000; ++k) {
    if (k % 3 != 0) {
      const Outcome r = jit(4, good);
      ASSERT_TRUE(e2e::sameOutcome(r, first)) << "call " << k;
      ++successes;
      continue;
    }
    const char* expected = nullptr;
    // Declared inside the loop, so each outcome is released before the next call and none is left
    // when the blocks are compared.
    Outcome r;
    // k / 3 runs from 1 to 333, so the kinds take turns: k = 3 is outside the frame, k = 6 is
    // interrupted, k = 9 has the bad argument. Each kind occurs 111 times, and the call after each
    // failure is a good one that must match the first result.
    switch ((k / 3) % 3) {
    case 0:
      expected = "ZELRT:runTime:WrongClass";
      r = jit(4, badArgument);
      break;
    case 1:
      expected = "ZELRT:runTime:IndexOutOfBounds";
      r = jit(4, outside);
      break;
    default:
      expected = "ZELRT:runTime:Interrupted";
      zelrt::requestInterrupt();
      // The inputs are the good ones, so the pending request is the only cause of this failure.
      r = jit(4, good);
      break;
    }
    ASSERT_TRUE(r.err) << "call " << k;
    ASSERT_EQ(r.err->identifier, expected) << "call " << k;
    ++failures;
  }
  // Multiples of 3 up to 1000 number 333, which leaves 667 good calls.
  EXPECT_EQ(successes, 667);
  EXPECT_EQ(failures, 333);
  EXPECT_TRUE(blocks.unchanged());
  cgirVmStats after{};
  cgirVmGetStats(&after);
  EXPECT_EQ(after.environmentsCreated, before.environmentsCreated);
  // Failed calls count as well, including those rejected for an argument. The first call is
  // already in before.
  EXPECT_EQ(after.calls, before.calls + 1000);
}

} // namespace
