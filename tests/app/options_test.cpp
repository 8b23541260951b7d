/*
 * Exercises the functions that turn command-line text into settings: window and overlap pairs,
 * analysis and result options, crops, plot choices, frame pairing, pages, output formats and pass
 * schedules. Most tests run a table of texts through one parser and compare the fields that come
 * back. Refused input is expected to throw, and the more detailed tests also read the message,
 * because it has to tell the user which option was at fault. The cases share no state, so each
 * test can run alone and in any order.
 */
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

#include "app/options.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/option_error.hpp"

namespace tavlo {
namespace {

TEST(ParseValuePair, OneValueSetsBothAndAxBSetsEach) {
  // The split at x comes before number parsing, so "0x20" is the pair 0 and 20, not hexadecimal
  // 32. Signs and exponents belong to each half: "1e1x+2" gives 10 and 2. A capital X separates as
  // well.
  struct Case {
    const char* text;
    double a, b;
  } cases[] = {{"32", 32, 32}, {"48x24", 48, 24}, {"0.5", 0.5, 0.5},    {"0.25X0.75", 0.25, 0.75},
               {"-3", -3, -3}, {"1e1x+2", 10, 2}, {"31.3", 31.3, 31.3}, {"0x20", 0, 20}};
  for (const Case& c : cases) {
    auto [a, b] = parseValuePair(c.text, "--window");
    EXPECT_EQ(a, c.a) << c.text;
    EXPECT_EQ(b, c.b) << c.text;
  }
  // NaN and infinity pass through this parser, so range checks are left to its callers. They stand
  // outside the table because NaN never equals itself and EXPECT_EQ would fail on it.
  auto [n, i] = parseValuePair("nanxinf", "--max-disp");
  EXPECT_TRUE(std::isnan(n));
  EXPECT_TRUE(std::isinf(i));
}

TEST(ParseValuePair, NonNumbersAreUsageErrorsNamingTheOption) {
  // An x needs a number on both sides and may occur once. Leftover characters such as the unit in
  // "32px" are refused rather than ignored, and a comma is not a decimal point.
  for (const char* text : {"", "abc", "32x", "x32", "32x16x8", "3 2", "32px", "1,5"}) {
    try {
      parseValuePair(text, "--window");
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find("--window"), std::string::npos);
      EXPECT_EQ(e.exitStatus(), kExitUsage);
    }
  }
}

TEST(ParseAnalysisOptions, DefaultsAndOverrides) {
  // Empty option texts mean "not given" and yield the defaults, not a parse error, although
  // parseValuePair itself refuses an empty string.
  AnalysisSettings d = parseAnalysisOptions({});
  EXPECT_EQ(d.parameters.nx_pixel, 32);
  EXPECT_EQ(d.parameters.ny_pixel, 32);
  EXPECT_EQ(d.parameters.overlap_x, 0.5);
  EXPECT_EQ(d.parameters.overlap_y, 0.5);
  EXPECT_EQ(d.parameters.iu_max, 0);
  EXPECT_EQ(d.parameters.iv_max, 0);
  EXPECT_EQ(d.parameters.i_mode, 0);
  EXPECT_FALSE(d.crop.enabled);

  AnalysisOptions o;
  // The number before the x goes to nx_pixel and the one after it to ny_pixel. A lone number, as
  // in maxDisp below, fills both axes.
  o.window = "48x24";
  o.overlap = "0.25x0";
  o.maxDisp = "5";
  // A crop is written row first, and the numbers are kept as typed, counted from one.
  o.crop = "11,21";
  AnalysisSettings s = parseAnalysisOptions(o);
  EXPECT_EQ(s.parameters.nx_pixel, 48);
  EXPECT_EQ(s.parameters.ny_pixel, 24);
  EXPECT_EQ(s.parameters.overlap_x, 0.25);
  EXPECT_EQ(s.parameters.overlap_y, 0);
  EXPECT_EQ(s.parameters.iu_max, 5);
  EXPECT_EQ(s.parameters.iv_max, 5);
  EXPECT_EQ(s.parameters.i_mode, 0); // the analysis reads no mode
  EXPECT_TRUE(s.crop.enabled);
  EXPECT_EQ(s.crop.row, 11);
  EXPECT_EQ(s.crop.col, 21);
}

TEST(ParseResultOptions, DefaultsAndEachOptionsEffect) {
  ResultSettings d = parseResultOptions({});
  EXPECT_EQ(d.options.validation.minCorrelation, kDefaultMinCorrelation);
  EXPECT_TRUE(d.options.validation.medianTest);
  EXPECT_FALSE(d.options.validation.limits);
  EXPECT_FALSE(d.options.replace);
  EXPECT_EQ(d.options.units.positionUnit(), "px");
  EXPECT_FALSE(d.options.derive.any());
  EXPECT_TRUE(d.plot.field.empty());

  // Each case changes a fresh set of options through set, then check looks at the fields that
  // should follow from it. The name goes into the trace, since a failure inside a lambda would not
  // otherwise show which case ran.
  struct Case {
    const char* name;
    std::function<void(ResultCliOptions&)> set;
    std::function<void(const ResultSettings&)> check;
  } cases[] = {
      {"correlation off", [](auto& o) { o.minCorr = "off"; },
       [](const auto& s) { EXPECT_FALSE(s.options.validation.minCorrelation); }},
      {"median test off", [](auto& o) { o.medianThreshold = "off"; },
       [](const auto& s) { EXPECT_FALSE(s.options.validation.medianTest); }},
      {"median settings",
       [](auto& o) {
         // Both values are given while the median test is on; an epsilon together with a threshold
         // of "off" is a contradiction, tested further down.
         o.medianEps = "0.2";
         o.medianThreshold = "3";
       },
       [](const auto& s) {
         EXPECT_EQ(s.options.validation.medianEpsilon, 0.2);
         EXPECT_EQ(s.options.validation.medianThreshold, 3);
       }},
      {"open limits", [](auto& o) { o.limits = "-inf, 2,-1,inf"; },
       [](const auto& s) {
         // The order is umin, umax, vmin, vmax, and blanks after a comma are allowed. An infinite
         // bound leaves that side open, so here u is limited only from above and v only from
         // below.
         const Limits l = *s.options.validation.limits;
         EXPECT_EQ(l.umin, -INFINITY);
         EXPECT_EQ(l.umax, 2);
         EXPECT_EQ(l.vmin, -1);
         EXPECT_EQ(l.vmax, INFINITY);
       }},
      {"no validation", [](auto& o) { o.noValidate = true; },
       [](const auto& s) {
         EXPECT_FALSE(s.options.validation.minCorrelation);
         EXPECT_FALSE(s.options.validation.medianTest);
       }},
      {"units",
       [](auto& o) {
         // The scale is inverted: 12.5 px per mm becomes 1 / 12.5 = 0.08 mm per pixel. The time
         // step is converted to seconds, 2 ms to 0.002, which is why vectors come out in mm/s and
         // not mm/ms.
         o.scale = "12.5px/mm";
         o.dt = "2ms";
         o.yUp = true;
       },
       [](const auto& s) {
         EXPECT_DOUBLE_EQ(s.options.units.lengthPerPixel, 0.08);
         EXPECT_EQ(s.options.units.vectorUnit(), "mm/s");
         EXPECT_DOUBLE_EQ(*s.options.units.timeStep, 0.002);
         EXPECT_EQ(s.options.yAxis, YAxis::Up);
       }},
      {"replacement",
       [](auto& o) {
         o.replace = true;
         o.replaceIterations = "7";
       },
       [](const auto& s) {
         EXPECT_TRUE(s.options.replace);
         EXPECT_EQ(s.options.replacement.maxIterations, 7);
       }},
      {"mask",
       [](auto& o) {
         // The fraction is accepted here because a mask is named; alone it is refused.
         o.mask = "m.json";
         o.maskFraction = "0.25";
       },
       [](const auto& s) {
         EXPECT_EQ(s.mask, "m.json");
         EXPECT_EQ(s.options.maskFraction, 0.25);
       }},
      {"pictures",
       [](auto& o) {
         o.plotField = "vorticity";
         o.plotRange = "-0.5,1";
         // Hiding is a list of kinds; a kind that is not listed, here the replaced vectors, stays
         // visible.
         o.plotHide = "outliers, masked";
       },
       [](const auto& s) {
         EXPECT_EQ(s.plot.field, "vorticity");
         EXPECT_EQ(s.plot.range->lo, -0.5);
         EXPECT_TRUE(s.plot.hideOutliers && s.plot.hideMasked && !s.plot.hideReplaced);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultCliOptions o;
    c.set(o);
    c.check(parseResultOptions(o));
  }
}

// Two sorts of error are mixed here: values that are wrong in themselves, such as a correlation of
// 1.5, and options that make no sense without or beside another, such as units without a scale or
// a threshold with validation turned off. The blame must fall on the option listed in the case.
TEST(ParseResultOptions, ContradictionsAndBadValuesNameTheOption) {
  struct Case {
    std::function<void(ResultCliOptions&)> set;
    const char* option;
  } cases[] = {
      {[](auto& o) { o.minCorr = "1.5"; }, "--min-corr"},
      {[](auto& o) { o.minCorr = "0.5x"; }, "--min-corr"},
      {[](auto& o) { o.limits = "1,2,3,nan"; }, "--limits"},
      {[](auto& o) {
         o.noValidate = true;
         o.stdThreshold = "3";
       },
       "--std-threshold"},
      {[](auto& o) {
         o.medianThreshold = "off";
         o.medianEps = "0.2";
       },
       "--median-eps"},
      {[](auto& o) {
         // Replacement is switched on so that the fractional count is what gets refused.
         o.replace = true;
         o.replaceIterations = "2.5";
       },
       "--replace-iterations"},
      {[](auto& o) { o.maskFraction = "0.3"; }, "--mask-fraction"},
      {[](auto& o) { o.units = "mm"; }, "--units"},
      {[](auto& o) { o.derive = "curl"; }, "--derive"},
      {[](auto& o) { o.plotRange = "1"; }, "--plot-range"},
      {[](auto& o) { o.plotHide = "valid"; }, "--plot-hide"},
  };
  for (const Case& c : cases) {
    ResultCliOptions o;
    c.set(o);
    try {
      parseResultOptions(o);
      ADD_FAILURE() << c.option << " accepted";
    } catch (const OptionError& e) {
      EXPECT_EQ(e.option(), c.option) << e.what();
      // Searching backwards from position 0 can match only at the very start, so this requires the
      // message to begin with the option name.
      EXPECT_EQ(std::string(e.what()).rfind(c.option, 0), 0u);
    }
  }
}

TEST(ParseCrop, CornerAndOptionalExtentFromOne) {
  // Two numbers give the corner and leave the extent at 480 by 640, wherever the corner lies:
  // "100,7" does not shrink it. Four numbers set the extent too.
  struct Case {
    const char* text;
    int row, col, rows, cols;
  } cases[] = {{"1,1", 1, 1, 480, 640},
               {"100,7", 100, 7, 480, 640},
               {"11,21,100,200", 11, 21, 100, 200},
               {"1,1,1,1", 1, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FrameCrop crop = parseCrop(c.text);
    EXPECT_TRUE(crop.enabled);
    EXPECT_EQ(crop.row, c.row);
    EXPECT_EQ(crop.col, c.col);
    EXPECT_EQ(crop.rows, c.rows);
    EXPECT_EQ(crop.cols, c.cols);
  }
  // Only two or four whole numbers, each at least 1, are accepted; a trailing comma counts as an
  // empty fourth number.
  for (const char* bad : {"0,1", "1,0", "-1,5", "1", "1,2,3", "a,b", "1.5,2", ",", "", "1,1,0,5",
                          "1,1,5,", "1,1,5,5,5", "1,1,x,5"})
    EXPECT_THROW(parseCrop(bad), UsageError) << bad;
}

TEST(ParsePlotOptions, ScaleAndEveryOrTheAutomaticChoice) {
  // Zero in the result stands for the automatic choice and comes from an empty text. A typed "0"
  // is therefore refused below instead of silently meaning automatic.
  PlotOptions automatic = parsePlotOptions("", "");
  EXPECT_EQ(automatic.arrowScale, 0);
  EXPECT_EQ(automatic.every, 0);
  PlotOptions set = parsePlotOptions("2.5", "3");
  EXPECT_EQ(set.arrowScale, 2.5);
  EXPECT_EQ(set.every, 3);
  for (const char* bad : {"0", "-1", "nan", "inf", "x"})
    EXPECT_THROW(parsePlotOptions(bad, ""), UsageError) << bad;
  for (const char* bad : {"0", "-2", "1.5", "two"})
    EXPECT_THROW(parsePlotOptions("", bad), UsageError) << bad;
}

TEST(ParsePairing, TheWordsAndTheReferenceFrame) {
  struct Case {
    const char* text;
    PairingMode mode;
    const char* reference;
  };
  // The text after the first colon is taken whole, so a path may contain further colons. The bare
  // word leaves the reference empty.
  const Case cases[] = {{"sequential", PairingMode::Sequential, ""},
                        {"consecutive", PairingMode::Consecutive, ""},
                        {"pattern", PairingMode::Pattern, ""},
                        {"reference", PairingMode::Reference, ""},
                        {"reference:12", PairingMode::Reference, "12"},
                        {"reference:dir/ref:1.tif", PairingMode::Reference, "dir/ref:1.tif"}};
  for (const Case& c : cases) {
    Pairing p = parsePairing(c.text);
    EXPECT_EQ(p.mode, c.mode) << c.text;
    EXPECT_EQ(p.reference, c.reference) << c.text;
  }
  // A colon must be followed by something and is allowed only after "reference". The words are
  // case sensitive.
  for (const char* bad : {"pairs", "reference:", "Sequential", "", "pattern:x"})
    EXPECT_THROW(parsePairing(bad), UsageError) << bad;
}

TEST(ParsePages, TwoDifferentPagesFromOne) {
  // Pages are typed from one and returned from zero, in the order given: "4,3" becomes 3 and 2,
  // unsorted.
  EXPECT_EQ(parsePages("1,2"), (std::array<int, 2>{0, 1}));
  EXPECT_EQ(parsePages("4,3"), (std::array<int, 2>{3, 2}));
  for (const char* bad : {"1,1", "0,1", "1", "1,2,3", "a,b", ""})
    EXPECT_THROW(parsePages(bad), UsageError) << bad;
}

TEST(ParseFormats, ListsWithoutRepeats) {
  EXPECT_EQ(parseFormats("csv"), std::vector<Format>{Format::Csv});
  // A repeat is dropped and the first occurrence keeps its place, so the second csv changes
  // nothing.
  EXPECT_EQ(parseFormats("csv,json, npy,csv,png"),
            (std::vector<Format>{Format::Csv, Format::Json, Format::Npy, Format::Png}));
  EXPECT_THROW(parseFormats("csv,xls"), UsageError);
  EXPECT_THROW(parseFormats(""), UsageError);
}

TEST(ParseAnalysisOptions, PassSchedules) {
  AnalysisOptions o;
  o.window = "48";
  // A lone number is a count of passes, not a window size: three passes, each using the window of
  // 48.
  o.passes = "3";
  const AnalysisSettings count = parseAnalysisOptions(o);
  // These are ASSERTs because the lines after them dereference the schedule and index its passes,
  // which must not happen if it is absent or short.
  ASSERT_TRUE(count.schedule);
  ASSERT_EQ(count.schedule->passes.size(), 3u);
  EXPECT_EQ(count.schedule->passes[2].rows, 48);
  EXPECT_FALSE(parseAnalysisOptions({}).schedule);
  // A comma makes the text a list of windows, one per pass, and the second number of "32x16" is
  // the cols. The window set earlier may stay.
  o.passes = "64,32x16";
  o.passTolerance = "0";
  const AnalysisSettings list = parseAnalysisOptions(o);
  ASSERT_EQ(list.schedule->passes.size(), 2u);
  EXPECT_EQ(list.schedule->passes[1].cols, 16);
  EXPECT_EQ(list.passTolerance, 0);

  // Windows may not grow from one pass to the next, and a count must lie between 1 and 16. A
  // tolerance of 0 is accepted above, but a negative one, or one without passes, is refused. The
  // texts are matched as parts of the message.
  const struct {
    const char *passes, *tolerance, *message;
  } bad[] = {
      {"0", "", "--passes 0: 0 passes: at least one is needed"},
      {"32,64", "", "--passes 32,64: pass 2: window 64x64 is larger than 32x32 in pass 1"},
      {"20", "", "--passes 20: 20 passes were asked for; at most 16"},
      {"32,,16", "", "window 2 of the schedule '32,,16' is empty"},
      {"3", "-1", "--pass-tolerance -1: expected a finite RMS change"},
      {"", "0.1", "--pass-tolerance needs --passes"},
  };
  for (const auto& c : bad) {
    AnalysisOptions b;
    b.passes = c.passes;
    b.passTolerance = c.tolerance;
    try {
      (void)parseAnalysisOptions(b);
      ADD_FAILURE() << c.passes << ": accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

} // namespace
} // namespace tavlo
