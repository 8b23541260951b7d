#include <cmath>
#include <gtest/gtest.h>

#include "app/options.hpp"
#include "libtavlo/errors.hpp"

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
