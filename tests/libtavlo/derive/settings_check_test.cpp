// The window settings the program refuses are exactly those the analysis cannot use: every
// accepted setting runs, and every refused one fails in the analysis or does something other
// than what it says.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "libtavlo/derive/settings_check.hpp"
#include "tests/libtavlo/derive/native_run.hpp"

namespace {

using tavlo::WindowSettings;

// Puts each row of kCases through two judges: checkAnalysisSettings, whose refusal must contain
// the row's text, and the analysis itself, run by runNative on a shared pair of moving images. The
// row's Native value says what that run must show, so a check that is too strict or too lax
// disagrees with the run and fails. The fixture builds the image pair once for the suite, before
// the first row. A separate test at the end covers what the table leaves out: an image smaller
// than the window, and several problems in one message.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// What the analysis does with the settings.
enum class Native {
  Runs,          // every window processed
  Fails,         // the call ends with an error
  RejectsAll,    // runs, and rejects every window that moves
  LimitsIgnored, // runs, and the limits reject nothing
  LeavesGaps,    // runs, with rows between windows that no window covers
};

struct Case {
  const char* name;
  WindowSettings s;
  Native native;
  const char* says; // a part of the refusal; nullptr when accepted
};

// GoogleTest finds this overload through the argument's type when it prints a parameter; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Rows come before columns in each pair: height then width, row overlap then column overlap, row
// limit then column limit. Leaving both limits at 0 asks for the default ones.
WindowSettings w(double h, double wd, double ox = 0.5, double oy = 0.5, double um = 0,
                 double vm = 0) {
  // The image is 480 rows by 640 columns for each setting made here; a test that needs another
  // size changes the field afterwards.
  return {h, wd, ox, oy, um, vm, 480, 640};
}

// A refused size row keeps the other settings at accepted values, so its message has one cause.
// The rows just above the maxima also meet the divisibility rules: 324 is a multiple of 4 and 428
// is even, which leaves the size itself as the reason.
const Case kCases[] = {
    {"32x32", w(32, 32), Native::Runs, nullptr},
    {"smallest 4x4", w(4, 4, 0, 0), Native::Runs, nullptr},
    {"8x6", w(8, 6, 0, 0), Native::Runs, nullptr},
    {"48x24", w(48, 24, 0.25, 0.75), Native::Runs, nullptr},
    {"width 2 mod 4", w(32, 30, 0, 0), Native::Runs, nullptr},
    {"largest 320x426", w(320, 426, 0, 0), Native::Runs, nullptr},
    {"316x424", w(316, 424), Native::Runs, nullptr},
    {"4x426", w(4, 426, 0, 0), Native::Runs, nullptr},
    {"overlap 0.999", w(320, 32, 0.999, 0), Native::Runs, nullptr},
    {"limits 5x3", w(64, 64, 0, 0, 5, 3), Native::Runs, nullptr},
    {"no limits", w(64, 64, 0, 0, kInf, kInf), Native::Runs, nullptr},

    {"height 31", w(31, 32), Native::Fails,
     "height (rows) must be a multiple of 4, such as 28 or 32"},
    {"height 30", w(30, 32), Native::Fails, "a quarter of the window height"},
    {"height 6", w(6, 32), Native::Fails, "multiple of 4, such as 4 or 8"},
    {"height 2", w(2, 32), Native::Fails, "multiple of 4, such as 4;"},
    {"height 31.5", w(31.5, 32), Native::Fails, "multiple of 4"},
    {"height 0", w(0, 32), Native::Fails, "positive whole number"},
    {"height -32", w(-32, 32), Native::Fails, "positive whole number"},
    {"height NaN", w(kNaN, 32), Native::Fails, "positive whole number"},
    {"height Inf", w(kInf, 32), Native::Fails, "positive whole number"},
    {"height 324", w(324, 32), Native::Fails, "at most 320"},
    {"width 31", w(32, 31), Native::Fails, "width (columns) must be even, such as 30 or 32"},
    {"width 3", w(32, 3), Native::Fails, "halfway between pixels"},
    {"width 2", w(32, 2), Native::Fails, "at least 4"},
    {"width 31.5", w(32, 31.5), Native::Fails, "even"},
    {"width 428", w(32, 428), Native::Fails, "at most 426"},
    {"overlap 1", w(32, 32, 1, 0.5), Native::Fails, "same place"},
    {"overlap 50", w(32, 32, 50, 50), Native::Fails, "did you mean 0.5?"},
    {"overlap 1.5 along columns", w(32, 32, 0.5, 1.5), Native::Fails, "did you mean 0.015?"},
    {"overlap NaN", w(32, 32, kNaN, 0.5), Native::Fails, "at least 0 and below 1"},
    {"overlap 100", w(32, 32, 100, 0.5), Native::Fails, "at least 0 and below 1; got 100"},
    {"negative overlap", w(64, 64, -0.5, -0.5), Native::LeavesGaps, "at least 0 and below 1"},
    {"limits 0x5", w(64, 64, 0, 0, 0, 5), Native::RejectsAll, "a limit of 0 rejects"},
    {"limits 5x0", w(64, 64, 0, 0, 5, 0), Native::RejectsAll, "both 0 for the default"},
    {"limits -1", w(64, 64, 0, 0, -1, -1), Native::RejectsAll, "negative limit rejects"},
    {"limits -1x5", w(64, 64, 0, 0, -1, 5), Native::RejectsAll, "must be positive"},
    {"limits NaN", w(64, 64, 0, 0, kNaN, kNaN), Native::LimitsIgnored, "must be numbers"},
};

class SettingsCheck : public ::testing::TestWithParam<Case> {
protected:
  // The motion is nonzero along both axes, so a limit of 0 on either axis alone is enough to
  // reject each window; the rows 0x5 and 5x0 depend on this.
  static void SetUpTestSuite() {
    // Every window moves by (1.3, -0.7) px, well within the default limits.
    images_ = new tavlo::test::ImagePair(tavlo::test::particlePair(1.3, -0.7));
  }
  static void TearDownTestSuite() {
    delete images_;
    images_ = nullptr;
  }
  static tavlo::test::ImagePair* images_;
  tavlo::test::ModuleInstance inst;
};
tavlo::test::ImagePair* SettingsCheck::images_ = nullptr;

TEST_P(SettingsCheck, RefusedExactlyWhenTheAnalysisCannotUseIt) {
  const Case& k = GetParam();
  const std::optional<std::string> message = tavlo::checkAnalysisSettings(k.s);
  if (k.says == nullptr) {
    // The streamed text is evaluated only when the expectation fails, which is when the message
    // holds a value, so the dereference is valid.
    EXPECT_FALSE(message) << *message;
  } else {
    // This has to be an ASSERT: the lines below dereference the message.
    ASSERT_TRUE(message);
    EXPECT_NE(message->find(k.says), std::string::npos) << *message;
    EXPECT_EQ(message->find('\n'), std::string::npos) << "one problem, one line: " << *message;
  }

  // The image size in k.s is not handed over here; the analysis gets its images from the shared
  // pair.
  const tavlo::test::AnalysisSettingsValues p{k.s.height,      k.s.width,       k.s.overlapRows,
                                              k.s.overlapCols, k.s.maxDispRows, k.s.maxDispCols};
  const tavlo::test::NativeResult r = tavlo::test::runNative(inst, *images_, p);
  if (k.native == Native::Fails) {
    EXPECT_TRUE(r.err) << "the analysis ran";
    return;
  }
  ASSERT_FALSE(r.err) << tavlo::test::describe(r.err);
  // With no windows at all, the RejectsAll comparison below would pass as 0 == 0, so an empty grid
  // must stop the test here.
  ASSERT_FALSE(r.xi.empty() || r.yi.empty());
  std::size_t rejected = 0;
  for (std::size_t i = 0; i < r.iu.size(); ++i) {
    // The || binds tighter than the ?:, so a window with NaN in both components still counts once.
    rejected += std::isnan(r.iu[i]) || std::isnan(r.iv[i]) ? 1 : 0;
  }
  switch (k.native) {
  case Native::Runs:
    EXPECT_EQ(r.iu.size(), r.xi.size() * r.yi.size());
    break;
  case Native::RejectsAll:
    EXPECT_EQ(rejected, r.iu.size());
    break;
  // NaN limits must behave like no limits, so the same settings run again with infinite ones and
  // the two results are compared.
  case Native::LimitsIgnored: {
    tavlo::test::AnalysisSettingsValues none = p;
    none.iuMax = kInf;
    none.ivMax = kInf;
    const tavlo::test::NativeResult unlimited = tavlo::test::runNative(inst, *images_, none);
    ASSERT_FALSE(unlimited.err);
    EXPECT_EQ(rejected, 0u);
    // NaN never equals itself, so this exact comparison can hold only when neither result has a
    // rejected window in iu.
    EXPECT_EQ(r.iu, unlimited.iu);
    break;
  }
  // Centres further apart than one window leave pixels that neither neighbour covers: windows 64
  // high with centres 96 apart would skip 32 rows.
  case Native::LeavesGaps:
    ASSERT_GE(r.xi.size(), 2u);
    EXPECT_GT(r.xi[1] - r.xi[0], k.s.height);
    EXPECT_GT(r.yi[1] - r.yi[0], k.s.width);
    break;
  case Native::Fails:
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must be unique, so two case names must not differ in
                           // punctuation alone. "limits -1x5" becomes "limits__1x5".
                           std::string n;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             // The cast matters because isalnum is undefined for a negative char.
                             n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return n;
                         });

TEST(SettingsCheckMessages, ImageSmallerThanAWindowAndSeveralProblems) {
  WindowSettings small = w(32, 32);
  small.imageRows = 20;
  const auto m = tavlo::checkAnalysisSettings(small);
  ASSERT_TRUE(m);
  EXPECT_NE(m->find("the image (20 x 640 pixels, rows x columns) is smaller than one window"),
            std::string::npos)
      << *m;
  // The same window is accepted with the full 480 rows, which pins the refusal above on the 20-row
  // image.
  EXPECT_FALSE(tavlo::checkAnalysisSettings(w(32, 32)));

  const auto several = tavlo::checkAnalysisSettings(w(31, 33, 50, 0.5, -1, 0));
  ASSERT_TRUE(several);
  const std::string want = "--window 31x33: the window height (rows) must be a multiple of 4";
  EXPECT_EQ(several->rfind(want, 0), 0u) << *several;
  // Newlines separate the problems, so the count starts at 1: four lines have three newlines
  // between them.
  int lines = 1;
  for (char c : *several) {
    lines += c == '\n' ? 1 : 0;
  }
  EXPECT_EQ(lines, 4) << *several; // height, width, overlap, limits
}

} // namespace
