#include <cmath>
#include <functional>
#include <gtest/gtest.h>

#include "app/options.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/option_error.hpp"

namespace tavlo {
namespace {

TEST(ParseValuePair, OneValueSetsBothAndAxBSetsEach) {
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
  auto [n, i] = parseValuePair("nanxinf", "--max-disp");
  EXPECT_TRUE(std::isnan(n));
  EXPECT_TRUE(std::isinf(i));
}

TEST(ParseValuePair, NonNumbersAreUsageErrorsNamingTheOption) {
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
  o.window = "48x24";
  o.overlap = "0.25x0";
  o.maxDisp = "5";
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
         o.medianEps = "0.2";
         o.medianThreshold = "3";
       },
       [](const auto& s) {
         EXPECT_EQ(s.options.validation.medianEpsilon, 0.2);
         EXPECT_EQ(s.options.validation.medianThreshold, 3);
       }},
      {"open limits", [](auto& o) { o.limits = "-inf, 2,-1,inf"; },
       [](const auto& s) {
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
      EXPECT_EQ(std::string(e.what()).rfind(c.option, 0), 0u);
    }
  }
}

TEST(ParseCrop, RowAndColumnFromOne) {
  EXPECT_EQ(parseCrop("1,1"), std::make_pair(1, 1));
  EXPECT_EQ(parseCrop("100,7"), std::make_pair(100, 7));
  for (const char* bad : {"0,1", "1,0", "-1,5", "1", "1,2,3", "a,b", "1.5,2", ",", ""})
    EXPECT_THROW(parseCrop(bad), UsageError) << bad;
}

TEST(ParsePairing, TheTwoWords) {
  EXPECT_EQ(parsePairing("sequential"), Pairing::Sequential);
  EXPECT_EQ(parsePairing("consecutive"), Pairing::Consecutive);
  EXPECT_THROW(parsePairing("pairs"), UsageError);
}

TEST(ParseFormats, ListsWithoutRepeats) {
  EXPECT_EQ(parseFormats("csv"), std::vector<Format>{Format::Csv});
  EXPECT_EQ(parseFormats("csv,json, npy,csv,png"),
            (std::vector<Format>{Format::Csv, Format::Json, Format::Npy, Format::Png}));
  EXPECT_THROW(parseFormats("csv,xls"), UsageError);
  EXPECT_THROW(parseFormats(""), UsageError);
}

} // namespace
} // namespace tavlo
