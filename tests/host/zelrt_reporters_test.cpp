// The host's check reporters: each passes what its check accepts, and reports the rest with its
// identifier, its arguments, the location record and a specific text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "zelrt_test_util.hpp"

namespace {

using zelrt::Location;
using zelrt_test::run;

// Brings arguments of both kinds to text so that a case can list them as plain strings. Integers
// are read from value, and the rest from text, so 2.5 and NaN must arrive already formatted.
std::vector<std::string> argTexts(const zelrt::PendingError& e) {
  std::vector<std::string> out;
  for (const zelrt::MessageArg& a : e.args) {
    out.push_back(a.classCode == ZELRT_CLASS_INT32 ? std::to_string(a.value) : a.text);
  }
  return out;
}

struct ReporterCase {
  const char* name;
  // Wraps the reporter with its inputs and takes only the stack level, so reporters with different
  // signatures fit in one table.
  std::function<void(const zelrtStack*)> call;
  const char* identifier; // null: the check passes and the call returns
  std::vector<std::string> args;
  // Read only for cases that report. Kind None goes with line and column 0, as for a reporter that
  // takes no location record.
  Location::Kind kind;
  int line, column;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the case.
void PrintTo(const ReporterCase& c, std::ostream* os) {
  *os << c.name;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// s34 and s34b are separate arrays with equal contents, so the equal-sizes case passes by
// comparing elements and not addresses.
const int32_t s34[2] = {3, 4};
const int32_t s35[2] = {3, 5};
const int32_t s34b[2] = {3, 4};

// The record's own bounds are -1, while the cases using it expect 1..9 and 1..0. The reported
// bounds therefore come from the arguments of the call and not from the record.
const zelrtBCInfo kBcNoName{-1, -1, 7, 3, "", "colon", "analysis/grid.cpp", 0};

// Built by a function so that the records can be named briefly inside it. A case that passes has a
// null identifier and leaves the remaining fields empty.
std::vector<ReporterCase> reporterCases() {
  using zelrt_test::kBc;
  using zelrt_test::kDc;
  using zelrt_test::kDcNonNeg;
  using zelrt_test::kEc;
  using zelrt_test::kEc1d;
  const Location::Kind BC = Location::Kind::BC, DC = Location::Kind::DC, EC = Location::Kind::EC,
                       NONE = Location::Kind::None;
  // Both bounds are inclusive: 1 and 480 pass, 0 and 481 report. With an extent of 0 even index 1
  // is outside, and the message says the array is empty instead of giving the range 1..0. Infinity
  // counts as whole and NaN does not, which is what comparing a value with its own floor gives.
  // The two equal-count reporters take the destination first, so 4 and 5 read as 5 elements for 4
  // places.
  return {
      {"BoundsAtExtent",
       [](auto sp) { zelrtDynamicBoundsCheckR2012b(480, 1, 480, &kBc, sp); },
       nullptr,
       {},
       NONE,
       0,
       0,
       nullptr},
      {"BoundsAtOne",
       [](auto sp) { zelrtDynamicBoundsCheckR2012b(1, 1, 480, &kBc, sp); },
       nullptr,
       {},
       NONE,
       0,
       0,
       nullptr},
      {"BoundsBelow",
       [](auto sp) { zelrtDynamicBoundsCheckR2012b(0, 1, 480, &kBc, sp); },
       "ZELRT:runTime:IndexOutOfBounds",
       {"0", "1", "480", "im1"},
       BC,
       60,
       15,
       "Index 0 is outside the bounds 1..480 of 'im1'."},
      {"BoundsAbove",
       [](auto sp) { zelrtDynamicBoundsCheckR2012b(481, 1, 480, &kBc, sp); },
       "ZELRT:runTime:IndexOutOfBounds",
       {"481", "1", "480", "im1"},
       BC,
       60,
       15,
       "Index 481 is outside the bounds 1..480 of 'im1'."},
      {"BoundsUnnamed",
       [](auto sp) { zelrtDynamicBoundsCheckR2012b(-3, 1, 9, &kBcNoName, sp); },
       "ZELRT:runTime:IndexOutOfBounds",
       {"-3", "1", "9", ""},
       BC,
       7,
       3,
       "Index -3 is outside the bounds 1..9 of the array."},
      {"BoundsEmpty",
       [](auto sp) { zelrtDynamicBoundsCheckR2012b(1, 1, 0, &kBcNoName, sp); },
       "ZELRT:runTime:IndexOutOfBounds",
       {"1", "1", "0", ""},
       BC,
       7,
       3,
       "Index 1 is out of bounds: the array is empty."},
      {"WholeNumber",
       [](auto sp) { zelrtIntegerCheckR2012b(3.0, &kDc, sp); },
       nullptr,
       {},
       NONE,
       0,
       0,
       nullptr},
      {"WholeNumberInfinite",
       [](auto sp) { zelrtIntegerCheckR2012b(kInf, &kDc, sp); },
       nullptr,
       {},
       NONE,
       0,
       0,
       nullptr},
      {"HalfIsNotWhole",
       [](auto sp) { zelrtIntegerCheckR2012b(2.5, &kDc, sp); },
       "ZELRT:runTime:NonIntegerIndex",
       {"2.5"},
       DC,
       33,
       9,
       "Index 2.5 is not a whole number."},
      {"NaNIsNotWhole",
       [](auto sp) { zelrtIntegerCheckR2012b(kNaN, &kDc, sp); },
       "ZELRT:runTime:NonIntegerIndex",
       {"NaN"},
       DC,
       33,
       9,
       "Index NaN is not a whole number."},
      {"NonNegativeZero",
       [](auto sp) { zelrtNonNegativeCheckR2012b(0.0, &kDcNonNeg, sp); },
       nullptr,
       {},
       NONE,
       0,
       0,
       nullptr},
      {"Negative",
       [](auto sp) { zelrtNonNegativeCheckR2012b(-3.0, &kDcNonNeg, sp); },
       "ZELRT:runTime:NegativeValue",
       {"-3"},
       DC,
       41,
       11,
       "Expected a non-negative size or count; got -3."},
      {"SizesEqual",
       [](auto sp) { zelrtSizeEqCheckNDR2012b(s34, s34b, &kEc, sp); },
       nullptr,
       {},
       NONE,
       0,
       0,
       nullptr},
      {"SizesDiffer",
       [](auto sp) { zelrtSizeEqCheckNDR2012b(s34, s35, &kEc, sp); },
       "ZELRT:runTime:SizeMismatch",
       {"3", "4", "3", "5"},
       EC,
       18,
       21,
       "Sizes do not agree: 3 x 4 and 3 x 5."},
      {"CountsEqual",
       [](auto sp) { zelrtSubAssignSizeCheck1dR2017a(5, 5, &kEc1d, sp); },
       nullptr,
       {},
       NONE,
       0,
       0,
       nullptr},
      {"CountsDiffer",
       [](auto sp) { zelrtSubAssignSizeCheck1dR2017a(4, 5, &kEc1d, sp); },
       "ZELRT:runTime:SubAssignSizeMismatch",
       {"4", "5"},
       EC,
       25,
       3,
       "Cannot assign 5 elements to 4 places: the counts must be equal."},
      {"DivisionByZero",
       [](auto sp) { zelrtDivisionByZeroErrorR2012b(nullptr, sp); },
       "ZELRT:runTime:DivideByZero",
       {},
       NONE,
       0,
       0,
       "Integer division by zero."},
  };
}

// Has no state of its own; it exists to carry the case as the test parameter.
class ZelrtReporter : public ::testing::TestWithParam<ReporterCase> {};

TEST_P(ZelrtReporter, PassesOrReportsWithArgumentsAndRecord) {
  const ReporterCase& c = GetParam();
  // Set after the reporter, so it tells a normal return from a call that ended inside the
  // reporter. The absence of an error alone would not show that control came back.
  bool returned = false;
  auto e = run([&](const zelrtStack* sp) {
    c.call(sp);
    returned = true;
  });
  if (c.identifier == nullptr) {
    // The identifier is streamed only when the expectation fails, so an empty e is not
    // dereferenced when the case passes.
    EXPECT_FALSE(e) << e->identifier;
    EXPECT_TRUE(returned);
    return;
  }
  ASSERT_TRUE(e);
  // A reporter that recorded its error and then returned would let the module go on with the bad
  // value.
  EXPECT_FALSE(returned);
  EXPECT_EQ(e->identifier, c.identifier);
  // Reporters use one identifier both to choose the text and to report, unlike the raiser that
  // takes the two separately.
  EXPECT_EQ(e->messageId, c.identifier);
  EXPECT_EQ(argTexts(*e), c.args);
  EXPECT_EQ(e->location.kind, c.kind);
  EXPECT_EQ(e->location.line, c.line);
  EXPECT_EQ(e->location.column, c.column);
  EXPECT_EQ(e->message, c.message);
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Checks, ZelrtReporter, ::testing::ValuesIn(reporterCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The table checks just kind, line and column, so this covers the remaining fields of a bounds
// record. The index 0 merely makes the check fail; 1 and 480 are the same in the record and in the
// call.
TEST(ZelrtReporterRecord, TheBoundsRecordIsFlattenedWhole) {
  auto e = run(
      [](const zelrtStack* sp) { zelrtDynamicBoundsCheckR2012b(0, 1, 480, &zelrt_test::kBc, sp); });
  ASSERT_TRUE(e);
  const Location& l = e->location;
  EXPECT_EQ(l.function, "Tavlo");
  EXPECT_EQ(l.path, "analysis/Tavlo.cpp");
  EXPECT_EQ(l.arrayName, "im1");
  EXPECT_EQ(l.first, 1);
  EXPECT_EQ(l.last, 480);
  EXPECT_EQ(l.checkKind, 0);
}

TEST(ZelrtReporterRecord, ValueAndSizeRecordsKeepTheirKinds) {
  auto e = run(
      [](const zelrtStack* sp) { zelrtNonNegativeCheckR2012b(-1.0, &zelrt_test::kDcNonNeg, sp); });
  ASSERT_TRUE(e);
  // The 4 is the last field of kDcNonNeg and comes through unchanged.
  EXPECT_EQ(e->location.checkKind, 4);
  EXPECT_EQ(e->location.function, "fft");
  auto e2 = run(
      [](const zelrtStack* sp) { zelrtSubAssignSizeCheck1dR2017a(1, 2, &zelrt_test::kEc1d, sp); });
  ASSERT_TRUE(e2);
  // A one-dimensional size record carries -1 as its dimension count. It has to be kept as it is,
  // not replaced by the number of sizes compared.
  EXPECT_EQ(e2->location.nDims, -1);
}

// The break check: the flag byte is the host's; the check clears it and ends the call.
TEST(ZelrtBreakCheck, ReturnsWhileTheFlagIsClear) {
  // The address is the same on each request, so a caller may fetch it once and go on reading the
  // byte through it.
  uint8_t* flag = zelrtGetBreakCheckFlagAddressR2012b();
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag, zelrtGetBreakCheckFlagAddressR2012b());
  // A flag left set by an earlier test would end the call below at its first check, so the test
  // stops here in that case.
  ASSERT_EQ(*flag, 0);
  // Counts the checks that returned; 2 means that neither of them ended the call.
  int passes = 0;
  auto e = run([&](const zelrtStack* sp) {
    zelrtBreakCheckR2012b(sp);
    ++passes;
    zelrtBreakCheckR2012b(sp);
    ++passes;
  });
  EXPECT_FALSE(e);
  EXPECT_EQ(passes, 2);
}

TEST(ZelrtBreakCheck, ARequestedInterruptEndsTheCallOnceAndClearsTheFlag) {
  static const zelrtRSInfo site{17, "Tavlo", "analysis/Tavlo.cpp"};
  // The request is made before the trapped call starts, so starting a call must not clear the
  // flag.
  zelrt::requestInterrupt();
  EXPECT_EQ(*zelrtGetBreakCheckFlagAddressR2012b(), 1);
  int passes = 0;
  auto e = run([&](const zelrtStack* root) {
    zelrtStack st{&site, root->tls, root};
    ++passes;
    // The flag is 1, so this check raises and the second increment is not reached, which leaves
    // passes at 1.
    zelrtBreakCheckR2012b(&st);
    ++passes;
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(e->identifier, "ZELRT:runTime:Interrupted");
  EXPECT_EQ(e->location.kind, Location::Kind::None);
  ASSERT_EQ(e->frames.size(), 1u);
  EXPECT_EQ(e->frames[0].line, 17);
  // The flag is cleared as the call ends. If it stayed set, one request would stop later calls as
  // well.
  EXPECT_EQ(*zelrtGetBreakCheckFlagAddressR2012b(), 0);
  // The next call runs normally.
  auto e2 = run([](const zelrtStack* sp) { zelrtBreakCheckR2012b(sp); });
  EXPECT_FALSE(e2);
}

} // namespace
