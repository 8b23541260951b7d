// Host functions called by name: a batch the FFT entry points cannot transform ends the call
// with "ZELRT:runTime:HostCallFailed", the record of the adapter's call and the frames of the
// layer above it, releases everything the call holds, and leaves the next call unaffected.
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "correlation/xcorr2_norm.h"
#include "tests/correlation/fft_paths.hpp"
#include "tests/correlation/support.hpp"

namespace tavlo::test {
namespace {

using corr::Arrays;
using corr::call;

constexpr const char* kFailed = "ZELRT:runTime:HostCallFailed";

// The error's record is the adapter's host-call record in the FFT layer's file.
::testing::AssertionResult isHostCallRecord(const zelrt::PendingError& e) {
  if (e.location.kind != zelrt::Location::Kind::MC) {
    return ::testing::AssertionFailure() << "the location is not a host-call record";
  }
  if (e.location.path != "correlation/fft.cpp") {
    return ::testing::AssertionFailure() << "path " << e.location.path;
  }
  return ::testing::AssertionSuccess();
}

std::vector<creal_T> complexRamp(int32_t count) {
  std::vector<creal_T> v(count);
  for (int32_t k = 0; k < count; ++k) {
    v[k] = {0.25 * k - 1.0, 0.5 - 0.125 * k};
  }
  return v;
}

struct BatchCase {
  std::string name;
  friend void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }
  bool inverse;       // ifft2 of a 5 x 6 complex array, else fft2 of a 3 x 4 real one to 5 x 6
  std::size_t failAt; // the plan refused: the first or the second pass
  int32_t line;       // the adapter's host-call record (column 9)
  std::string entry;  // the host function named in the message
  int32_t columns;    // the refused batch: columns and transform length
  int32_t length;
  std::vector<std::string> frames;
};

// What the entry point says it could not do, on each transform path.
std::string refusal(zelrt::FftPath path, const BatchCase& c) {
  if (path == zelrt::FftPath::Fftw) {
    return "FFTW could not plan a batch of " + std::to_string(c.columns) +
           " transforms of length " + std::to_string(c.length);
  }
  return "could not plan transforms of length " + std::to_string(c.length);
}

// The FFTW path and one vector path (all vector paths share their plans).
const zelrt::FftPath kPaths[] = {zelrt::FftPath::Fftw, zelrt::FftPath::Portable};

class RefusedPlan : public ::testing::TestWithParam<std::tuple<zelrt::FftPath, BatchCase>> {};

TEST_P(RefusedPlan, EndsTheCallWithTheRecordOfTheBatch) {
  const zelrt::FftPath path = std::get<0>(GetParam());
  const BatchCase& c = std::get<1>(GetParam());
  OnFftPath on(path);
  ModuleInstance inst;
  Arrays arrays;
  zexArray_real_T* real = arrays.real(ref::random(3, 4, 17));
  zexArray_creal_T* complex = arrays.complex(5, 6, complexRamp(30));
  zexArray_creal_T* out = arrays.complexOut();
  const auto run = [&](const zelrtStack* sp) {
    if (c.inverse) {
      ifft2(inst.table(), sp, complex, out);
    } else {
      fft2(inst.table(), sp, real, 5, 6, out);
    }
  };
  const auto good = call(run, out);
  ASSERT_FALSE(good) << describe(good);
  const std::vector<creal_T> want = corr::complexData(out);

  BlockCount blocks;
  zelrt::fftClearPlans();
  zelrt::fftFailPlanAfter(c.failAt);
  const auto err = call(run, out);
  zelrt::fftFailPlanAfter(0);
  EXPECT_TRUE(matchesError(err, {kFailed, "FFTWApi", c.line, 9, c.frames}));
  ASSERT_TRUE(err);
  EXPECT_TRUE(isHostCallRecord(*err));
  EXPECT_EQ(argList(*err), (std::vector<std::string>{"FFTWApi", c.entry, refusal(path, c)}));
  EXPECT_NE(err->message.find("'" + c.entry + "' called from 'FFTWApi' failed"), std::string::npos)
      << err->message;
  EXPECT_TRUE(blocks.unchanged());

  // The refused plan was not kept: the same batch plans again and gives the same spectrum.
  const auto again = call(run, out);
  ASSERT_FALSE(again) << describe(again);
  const std::vector<creal_T> got = corr::complexData(out);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(got[k].re, want[k].re) << k;
    EXPECT_EQ(got[k].im, want[k].im) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Passes, RefusedPlan,
    ::testing::Combine(::testing::ValuesIn(kPaths),
                       ::testing::Values(BatchCase{"real_forward_along_rows",
                                                   false,
                                                   1,
                                                   40,
                                                   "zelrtFFTW_1D_R2C",
                                                   3,
                                                   6,
                                                   {"fft:52", "fft:34", "fft2:20"}},
                                         BatchCase{"complex_forward_down_columns",
                                                   false,
                                                   2,
                                                   42,
                                                   "zelrtFFTW_1D_C2C",
                                                   6,
                                                   5,
                                                   {"fft:52", "fft2:21"}},
                                         BatchCase{"inverse_along_rows",
                                                   true,
                                                   1,
                                                   44,
                                                   "zelrtFFTW_1D_C2C",
                                                   5,
                                                   6,
                                                   {"fft:52", "ifft:34", "ifft2:20"}},
                                         BatchCase{"inverse_down_columns",
                                                   true,
                                                   2,
                                                   44,
                                                   "zelrtFFTW_1D_C2C",
                                                   6,
                                                   5,
                                                   {"ifft:52", "ifft2:21"}})),
    [](const auto& info) {
      return std::string(zelrt::fftPathName(std::get<0>(info.param))) + "_" +
             std::get<1>(info.param).name;
    });

// Through the whole correlation: a template of 32 x 32 in 96 x 96 takes the frequency engine,
// whose first batch is refused. Every temporary of xcorr2_norm, the engine and the FFT layer
// is released, and the next call gives the surface of a call before the failure.
TEST(RefusedPlanInTheCorrelation, ReleasesEverythingAndTheNextCallWorks) {
  ModuleInstance inst;
  Arrays arrays;
  zexArray_real_T* T = arrays.real(ref::random(32, 32, 71));
  zexArray_real_T* A = arrays.real(ref::random(96, 96, 72));
  zexArray_real_T* C = arrays.out();
  const auto run = [&](const zelrtStack* sp) { xcorr2_norm(inst.table(), sp, T, A, C); };
  const auto before = call(run, C);
  ASSERT_FALSE(before) << describe(before);
  const RealMatrix want = readRealArray(C);

  BlockCount blocks;
  zelrt::fftClearPlans();
  zelrt::fftFailPlanAfter(1);
  const auto err = call(run, C);
  zelrt::fftFailPlanAfter(0);
  EXPECT_TRUE(matchesError(err, {kFailed,
                                 "FFTWApi",
                                 40,
                                 9,
                                 {"fft:52", "fft:34", "fft2:20", "xcorr2_norm:152",
                                  "xcorr2_norm:142", "xcorr2_norm:77"}}));
  EXPECT_TRUE(blocks.unchanged());

  const auto after = call(run, C);
  ASSERT_FALSE(after) << describe(after);
  const RealMatrix got = readRealArray(C);
  EXPECT_EQ(got.rows, want.rows);
  EXPECT_EQ(got.cols, want.cols);
  EXPECT_EQ(got.data, want.data);
}

// The entry points called directly, with a record of the test's own for the check.
const zelrtMCInfo kCallRecord = {7, 3, "caller", "tests/correlation/host_call_test.cpp"};

TEST(HostCallCheck, ReturnsWhenTheLastCallSucceeded) {
  std::vector<double> in(8, 1.0);
  std::vector<double> out(16, 0.0);
  auto body = [&](const zelrtStack* sp) {
    zelrtFFTWSetNumThreads(2);
    zelrtCheckHostCallR2018a(&kCallRecord, sp);
    zelrtFFTW_1D_R2C(in.data(), out.data(), 1, 8, 8, 1, -1);
    zelrtCheckHostCallR2018a(&kCallRecord, sp);
  };
  const auto err = runModule(body);
  EXPECT_FALSE(err) << describe(err);
  EXPECT_EQ(out[0], 8.0);
}

// Each call replaces what the one before recorded: a failure followed by a call that works is
// not reported.
TEST(HostCallCheck, SeesOnlyTheLastCall) {
  std::vector<double> in(6, 1.0);
  std::vector<double> out(12, 0.0);
  auto body = [&](const zelrtStack* sp) {
    zelrt::fftClearPlans();
    zelrt::fftFailPlanAfter(1);
    zelrtFFTW_1D_R2C(in.data(), out.data(), 1, 6, 6, 1, -1);
    zelrtFFTW_1D_R2C(in.data(), out.data(), 1, 6, 6, 1, -1);
    zelrtCheckHostCallR2018a(&kCallRecord, sp);
  };
  const auto err = runModule(body);
  zelrt::fftFailPlanAfter(0);
  EXPECT_FALSE(err) << describe(err);
  EXPECT_EQ(out[0], 6.0);
}

TEST(HostCallCheck, ANonPositiveThreadCountIsRefused) {
  auto body = [&](const zelrtStack* sp) {
    zelrtFFTWSetNumThreads(0);
    zelrtCheckHostCallR2018a(&kCallRecord, sp);
  };
  const auto err = runModule(body);
  EXPECT_TRUE(matchesError(err, {kFailed, "caller", 7, 3, {}}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->location.kind, zelrt::Location::Kind::MC);
  EXPECT_EQ(argList(*err), (std::vector<std::string>{"caller", "zelrtFFTWSetNumThreads",
                                                     "a thread count of 0 is not positive"}));
  // Reported once: the check after the report finds nothing.
  auto check = [&](const zelrtStack* sp) { zelrtCheckHostCallR2018a(&kCallRecord, sp); };
  const auto second = runModule(check);
  EXPECT_FALSE(second) << describe(second);
}

} // namespace
} // namespace tavlo::test
