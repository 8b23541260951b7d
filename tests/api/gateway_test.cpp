// The call gateway: argument counts, input conversion, returned outputs and ownership, driven
// through the module's plgFunction as the shell drives it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/entry.h"
#include "api/record_table.h"
#include "covrt/covrt.hpp"
#include "tests/support/module_harness.hpp"
#include "vy/value.hpp"

namespace {

using vy::Value;

// Drives the module's gateway as its host would and checks the errors, outputs and memory that
// result. The fixture builds nine valid inputs, two textured images and seven scalars; call()
// hands them to plgFunction and gathers the error, if one was raised, together with the four
// output slots. A test spoils an input or a count, calls, and compares. The calls of one test
// share one module instance, and each needs a new root handle before it enters the module.
constexpr int kRows = 480;
constexpr int kCols = 640;

// A smooth, non-periodic texture: every 32 x 32 window has spread, none is flat.
std::vector<double> texture(double dr, double dc) {
  // Pixels are stored by columns: (i, j) lies at i + kRows * j, so pixel (2, 1) is element 482.
  std::vector<double> im(kRows * kCols);
  for (int j = 0; j < kCols; ++j) {
    for (int i = 0; i < kRows; ++i) {
      // The pattern is sampled at (i - dr, j - dc), which moves it by +dr rows and +dc columns:
      // with dr 1.5, row 10 shows what row 8.5 of the unmoved pattern would hold.
      const double r = i - dr, c = j - dc;
      im[i + kRows * j] = std::sin(0.37 * r + 0.11 * c) * std::cos(0.23 * c - 0.05 * r) +
                          0.5 * std::sin(0.071 * r * 0.9 + 0.13 * c * 1.1 + std::sin(0.02 * r * c));
    }
  }
  return im;
}

struct Call {
  std::optional<zelrt::PendingError> err;
  std::vector<Value> outputs; // all four slots, null where nothing was returned
};

// Inputs are changed through args before inputs() is called, because inputs() hands out the raw
// pointers of the values held at that moment.
class GatewayTest : public ::testing::Test {
protected:
  GatewayTest() {
    args.push_back(Value::matrix<double>(kRows, kCols, std::span<const double>(texture(0, 0))));
    args.push_back(
        Value::matrix<double>(kRows, kCols, std::span<const double>(texture(1.5, -0.5))));
    // These fill positions 2 to 8. Position 2 is nx_pixel, 4 and 5 are overlap_x and overlap_y, 7
    // is iv_max and 8 is i_mode, so the order here must follow the gateway's argument order.
    for (double s : {32.0, 32.0, 0.5, 0.5, 0.0, 0.0, 0.0}) {
      args.push_back(Value::scalar(s));
    }
  }

  // The shell's teardown: a root handle again, then the at-exit work, which frees the coverage
  // data the first call registered.
  ~GatewayTest() override {
    void** table = inst.table();
    plgFunctionCreateRootTLS(table);
    auto body = [&](const zelrtStack*) { plgFunctionAtExit(table); };
    // The at-exit work runs under the same trap as a call, so an error raised during teardown
    // fails the test instead of escaping from the destructor.
    EXPECT_FALSE(tavlo::test::runModule(body));
  }

  // One host call as the shell makes it: a fresh root handle, then plgFunction under the trap.
  Call call(int32_t nlhs, std::vector<const vyArray*> prhs) {
    void** table = inst.table();
    plgFunctionCreateRootTLS(table);
    // The slots start as null, so one that is still null afterwards was not returned. There are
    // four even when a test asks for five outputs; that count has to be refused before a slot is
    // written.
    vyArray* plhs[4] = {nullptr, nullptr, nullptr, nullptr};
    const int32_t nrhs = static_cast<int32_t>(prhs.size());
    const vyArray** in = prhs.data();
    auto body = [&](const zelrtStack*) { plgFunction(table, nlhs, plhs, nrhs, in); };
    Call c;
    c.err = tavlo::test::runModule(body);
    if (c.err) {
      // The shell's report of a failed call releases the root handle; a test stands in for it.
      zelrtDestroyRootTLS(static_cast<void**>(table[ZEL_ENTRY_ROOT]));
    }
    for (vyArray* v : plhs) {
      // Each returned array gets an owner here, so clearing the outputs frees it. A null slot
      // becomes a Value that tests false.
      c.outputs.push_back(Value::adopt(v));
    }
    return c;
  }

  std::vector<const vyArray*> inputs() const {
    // The pointers are borrowed from args, so args must stay unchanged until the call has
    // returned.
    std::vector<const vyArray*> in;
    for (const Value& v : args) {
      in.push_back(v.get());
    }
    return in;
  }

  tavlo::test::ModuleInstance inst;
  std::vector<Value> args;
};

// ---- argument counts ----

TEST_F(GatewayTest, ArgumentCountsAreCheckedBeforeAnythingIsAllocated) {
  struct Case {
    int nrhs;
    int nlhs;
    const char* identifier;
    std::vector<std::string> args;
  } cases[] = {
      {8, 1, "ZELRT:runTime:WrongNumberOfInputs", {"9", "Tavlo"}},
      {10, 1, "ZELRT:runTime:WrongNumberOfInputs", {"9", "Tavlo"}},
      {0, 0, "ZELRT:runTime:WrongNumberOfInputs", {"9", "Tavlo"}},
      {8, 5, "ZELRT:runTime:WrongNumberOfInputs", {"9", "Tavlo"}},
      {9, 5, "ZELRT:runTime:TooManyOutputArguments", {"Tavlo"}},
  };
  Value extra = Value::scalar(1);
  for (const Case& c : cases) {
    std::vector<const vyArray*> in = inputs();
    in.push_back(extra.get());
    // Nine inputs plus the extra one make ten, and the resize cuts them to the count under test.
    // With 8 inputs and 5 outputs both counts are wrong, and the table expects the input count to
    // be reported.
    in.resize(c.nrhs);
    tavlo::test::BlockCount blocks;
    Call r = call(c.nlhs, in);
    // The empty name and the zeros say that the error has no place in the source, unlike the
    // analysis failure further down, which carries "Tavlo", 42 and 11.
    EXPECT_TRUE(tavlo::test::matchesError(r.err, {c.identifier, "", 0, 0, {}}))
        << c.nrhs << " in, " << c.nlhs << " out";
    ASSERT_TRUE(r.err);
    EXPECT_EQ(tavlo::test::argList(*r.err), c.args);
    EXPECT_EQ(zelrt::allocationsSinceClear(), 0u);
    EXPECT_TRUE(blocks.unchanged());
    for (const Value& v : r.outputs) {
      EXPECT_FALSE(v);
    }
  }
}

// ---- outputs ----

TEST_F(GatewayTest, ReturnsAsManyOutputsAsAskedAndAtLeastOne) {
  // A call with all four outputs serves as the reference; each smaller request must return a
  // prefix of it, bit for bit.
  Call full = call(4, inputs());
  ASSERT_FALSE(full.err) << tavlo::test::describe(full.err);
  for (int32_t nlhs = 0; nlhs <= 4; ++nlhs) {
    tavlo::test::BlockCount blocks;
    int windows = 0;
    Call r;
    {
      covrt::ScopedLogTrace trace;
      r = call(nlhs, inputs());
      for (const covrt::LogEvent& e : trace.events()) {
        // Adds one for each logged pass through this loop's body, so the total is the number of
        // windows visited: 28 * 38 = 1064.
        windows += e.op == covrt::LogOp::For && e.file == 0 && e.point == 1 && e.value == 1;
      }
    }
    ASSERT_FALSE(r.err) << tavlo::test::describe(r.err);
    // The analysis computes every result whatever is asked for.
    EXPECT_EQ(windows, 28 * 38);
    // Asking for no output still yields one, so nlhs 0 and nlhs 1 both fill slot 0 alone.
    const int returned = std::max(nlhs, 1);
    for (int k = 0; k < 4; ++k) {
      // This has to be fatal, since the lines below read the data of the slot.
      ASSERT_EQ(static_cast<bool>(r.outputs[k]), k < returned) << "nlhs " << nlhs << " slot " << k;
      if (k < returned) {
        const Value& got = r.outputs[k];
        const Value& want = full.outputs[k];
        EXPECT_EQ(got.classId(), vy::ClassId::Double);
        EXPECT_FALSE(got.isComplex());
        ASSERT_EQ(got.dims(), want.dims());
        EXPECT_EQ(std::memcmp(got.data<double>().data(), want.data<double>().data(),
                              got.numel() * sizeof(double)),
                  0);
      }
    }
    // The returned values hold the only blocks left; freeing them leaves nothing behind.
    r.outputs.clear();
    EXPECT_TRUE(blocks.unchanged()) << "nlhs " << nlhs;
  }
  EXPECT_EQ(full.outputs[0].dims(), (std::vector<std::size_t>{1, 28}));
  EXPECT_EQ(full.outputs[1].dims(), (std::vector<std::size_t>{1, 38}));
  EXPECT_EQ(full.outputs[2].dims(), (std::vector<std::size_t>{28, 38}));
  EXPECT_EQ(full.outputs[3].dims(), (std::vector<std::size_t>{28, 38}));
  EXPECT_EQ(full.outputs[0].data<double>()[27], 456.5);
  EXPECT_EQ(full.outputs[1].data<double>()[37], 616.5);
  // The second image is the first moved by 1.5 rows and -0.5 columns.
  const auto iu = full.outputs[2].data<double>();
  const auto iv = full.outputs[3].data<double>();
  // The fields are stored by columns too, with 28 rows: 28 * 19 + 14 = 546 is row 14, column 19,
  // near the middle and away from the borders.
  EXPECT_NEAR(iu[28 * 19 + 14], 1.5, 0.1);
  EXPECT_NEAR(iv[28 * 19 + 14], -0.5, 0.1);
}

TEST_F(GatewayTest, ImagesAreReadInPlaceAndLeftUnchanged) {
  // The copy is taken before the call so that a write into the input shows up, while the saved
  // address shows whether the argument's buffer was replaced.
  const std::vector<double> im1(args[0].data<double>().begin(), args[0].data<double>().end());
  const double* where = args[0].data<double>().data();
  Call r = call(4, inputs());
  ASSERT_FALSE(r.err) << tavlo::test::describe(r.err);
  EXPECT_EQ(args[0].data<double>().data(), where);
  EXPECT_EQ(std::memcmp(where, im1.data(), im1.size() * sizeof(double)), 0);
}

// ---- input conversion ----

struct BadInput {
  const char* name;
  int position; // 0-based
  // A function rather than a finished Value, so that the array is built inside the running test
  // and not during static initialization.
  std::function<Value()> make;
  const char* identifier;
  const char* argument;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const BadInput& c, std::ostream* os) {
  *os << c.name;
}

// Each case breaks one input. The last two show that a scalar's class counts as well as its value:
// int32 0 is refused although the fixture's double 0.0 is accepted.
const BadInput kBadInputs[] = {
    {"im1Transposed", 0, [] { return Value::matrix<double>(kCols, kRows); },
     "ZELRT:runTime:WrongSize", "im1"},
    {"im2Transposed", 1, [] { return Value::matrix<double>(kCols, kRows); },
     "ZELRT:runTime:WrongSize", "im2"},
    {"im1Single", 0, [] { return Value::matrix<float>(kRows, kCols); }, "ZELRT:runTime:WrongClass",
     "im1"},
    {"im2Complex", 1, [] { return Value::matrix<std::complex<double>>(kRows, kCols); },
     "ZELRT:runTime:WrongComplexity", "im2"},
    {"nxPixelPair", 2,
     [] {
       return Value::matrix<double>(1, 2, {32.0, 32.0});
     },
     "ZELRT:runTime:WrongSize", "nx_pixel"},
    {"overlapYEmpty", 5, [] { return Value::matrix<double>(0, 0); }, "ZELRT:runTime:WrongSize",
     "overlap_y"},
    {"ivMaxComplex", 7, [] { return Value::scalarOf(std::complex<double>(0, 1)); },
     "ZELRT:runTime:WrongComplexity", "iv_max"},
    {"iModeInt32", 8, [] { return Value::scalarOf(int32_t{0}); }, "ZELRT:runTime:WrongClass",
     "i_mode"},
    {"iModeLogical", 8, [] { return Value::logical(false); }, "ZELRT:runTime:WrongClass", "i_mode"},
};

class GatewayInput : public GatewayTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(GatewayInput, IsRejectedNamingItsIdentifier) {
  const BadInput& c = GetParam();
  args[c.position] = c.make();
  // Counting starts after the bad input is in place, so that the swap itself does not disturb the
  // balance.
  tavlo::test::BlockCount blocks;
  int analysed = 0;
  Call r;
  {
    covrt::ScopedLogTrace trace;
    r = call(4, inputs());
    for (const covrt::LogEvent& e : trace.events()) {
      // Counts logged function entries in file 0; none may appear, since conversion has to fail
      // before the analysis starts.
      analysed += e.op == covrt::LogOp::Fcn && e.file == 0;
    }
  }
  EXPECT_TRUE(tavlo::test::matchesError(r.err, {c.identifier, "", 0, 0, {}}));
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err->message.find("'" + std::string(c.argument) + "'"), std::string::npos)
      << r.err->message;
  EXPECT_EQ(analysed, 0);
  for (const Value& v : r.outputs) {
    EXPECT_FALSE(v);
  }
  EXPECT_TRUE(blocks.unchanged());
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GatewayInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewayTest, OnlyTheFirstBadInputIsReported) {
  args[0] = Value::matrix<double>(kCols, kRows);
  // Both bad inputs raise the same identifier, so only the argument named in the message tells
  // which one was reported.
  args[2] = Value::matrix<double>(1, 2, {32.0, 32.0});
  Call r = call(1, inputs());
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->identifier, "ZELRT:runTime:WrongSize");
  EXPECT_NE(r.err->message.find("'im1'"), std::string::npos) << r.err->message;
  EXPECT_EQ(r.err->message.find("nx_pixel"), std::string::npos) << r.err->message;
}

// ---- failures of the analysis ----

TEST_F(GatewayTest, AnAnalysisFailureReturnsNothingAndLeaksNothing) {
  args[4] = Value::scalar(1.0); // overlap_x 1: no window centre along rows
  tavlo::test::BlockCount blocks;
  Call r = call(4, inputs());
  EXPECT_TRUE(
      tavlo::test::matchesError(r.err, {"ZELRT:runTime:IndexOutOfBounds", "Tavlo", 42, 11, {}}));
  for (const Value& v : r.outputs) {
    EXPECT_FALSE(v);
  }
  EXPECT_TRUE(blocks.unchanged());
  // The instance stays usable.
  args[4] = Value::scalar(0.5);
  // Runs on the same instance, with a new root handle in place of the one that call() released
  // after the error.
  Call next = call(1, inputs());
  EXPECT_FALSE(next.err) << tavlo::test::describe(next.err);
}

} // namespace
