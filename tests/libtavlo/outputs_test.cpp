// The field formats: every layer and every status of a field reaches every format and reads
// back with the documented layouts; what each format says about the convention and the run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include "libtavlo/derive/numbers.hpp"
#include "libtavlo/formats.hpp"
#include "libtavlo/outputs.hpp"
#include "libtavlo/writers.hpp"
#include "tests/libtavlo/small_run.hpp"
#include "tests/support/field_files.hpp"

namespace tavlo {
namespace {

using testing::FieldFile;

// Exact comparison, with two NaNs counting as equal, because a plain == would fail every window
// that holds no value. There is no tolerance: a format that drops even the last digit of a double
// fails. It also serves as the predicate of std::equal in the VTK check.
bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// 5 x 8 windows; the first nine have the nine statuses; a vector that needs every digit; the
// derived fields and the analysis's own values.
ResultOptions sampleOptions(YAxis yAxis) {
  ResultOptions o;
  o.yAxis = yAxis;
  // The order here is the order of the derived layers in the outputs, and strain expands to the
  // three layers exx, eyy and exy.
  o.derive = parseDeriveList("vorticity,strain,magnitude");
  // Adds the layers xi, yi, iu and iv, which come last.
  o.raw = true;
  // With the tests off, the statuses come from setStatuses alone. The headers then report min_corr
  // as off in CSV and as null in JSON, which the tests below rely on.
  o.validation = ValidationOptions::none();
  return o;
}

// The first shift, 0.4, runs down the image and comes out as v; the second, -0.7, runs along it
// and comes out as u.
Results sampleResults(YAxis yAxis = YAxis::Down) {
  const test::SmallRun run = test::smallRun(0.4, -0.7);
  Field f = run.field();
  // Index (3, 7) is row 3, column 7, so window 3 * 8 + 7 = 31. Both special values lie beyond the
  // first nine windows, so the statuses set below leave them valid and readable. 2/3 needs 16
  // digits and shows any format that rounds.
  f.iv()[f.index(3, 7)] = 2.0 / 3.0;
  // The CSV test expects 1.241 here, while the read-back test compares with the layers exactly.
  // Both can hold only if the layer already contains the tidied value, not if a writer shortens
  // it.
  f.iv()[f.index(4, 7)] = 1.2409999999999997; // 1.241 as the analysis computes it
  Results r = test::resultsOf(run, f, sampleOptions(yAxis));
  std::vector<Status> statuses(kAllStatuses.begin(), kAllStatuses.end());
  // Must follow resultsOf, since it overrides the statuses found there. Statuses go to windows in
  // order, so window k gets the status with code k for the first nine; the other 31 stay valid.
  test::setStatuses(r, statuses);
  return r;
}

// Uses the same options as sampleResults, so header and data describe one run when both get the
// same y axis. The quotes in the mask name test how each format escapes text.
RunInfo sampleInfo(YAxis yAxis = YAxis::Down) {
  RunInfo info;
  info.options = sampleOptions(yAxis);
  info.parameters.nx_pixel = 48;
  info.image1 = "a.png";
  info.image2 = "b.tif";
  info.mask = "mask \"x\".json";
  info.timing = {{"analysis_s", 0.125}};
  return info;
}

struct FormatCase {
  Format format;
  bool holdsNaN;   // Tecplot writes 0 and flags the windows instead
  bool holdsUnits; // the layers' units, where the format has a place for them
};

// Renders through the format table, as a caller picking a format would, then parses with the
// matching test reader. The run info is always the y-down one, so only the data may be compared
// for y-up results, not the convention text.
FieldFile readBack(Format format, const Results& r) {
  const RunInfo info = sampleInfo();
  const Image none;
  const PlotOptions plot;
  std::string bytes = formatInfo(format).render(OutputData{r, info, none, plot});
  switch (format) {
  case Format::Csv:
    return testing::readCsvField(bytes);
  case Format::Json:
    return testing::readJsonField(bytes);
  case Format::Npy: {
    std::vector<std::string> names;
    // The reader is given the layer names by the caller, in the order of the results.
    for (const ResultLayer& l : r.layers)
      names.push_back(l.name);
    return testing::readNpyField(bytes, names);
  }
  case Format::Vtk:
    return testing::readVtkField(bytes);
  case Format::Dat:
    return testing::readTecplotField(bytes);
  default:
    throw std::runtime_error("not a field format");
  }
}

// One instance per field format; the flags in FormatCase say where a format may deviate from an
// exact copy of the layers.
class EveryFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EveryFormat, EveryLayerAndEveryStatusReadsBack) {
  for (YAxis yAxis : {YAxis::Down, YAxis::Up}) {
    SCOPED_TRACE(yAxis == YAxis::Up ? "y up" : "y down");
    const Results r = sampleResults(yAxis);
    FieldFile f;
    // A reader that rejects the bytes throws, which ends the test here instead of comparing an
    // empty field.
    ASSERT_NO_THROW(f = readBack(GetParam().format, r));
    ASSERT_EQ(f.rows, r.rows);
    ASSERT_EQ(f.cols, r.cols);
    // The flag expected in Tecplot's valid variable: 1 for valid and replaced windows, since a
    // replaced one still carries a usable vector, and 0 for the rest.
    std::vector<double> valid(r.windows());
    for (std::size_t k = 0; k < r.windows(); ++k)
      valid[k] = r.status[k] == Status::valid || r.status[k] == Status::replaced;
    for (const ResultLayer& l : r.layers) {
      SCOPED_TRACE(l.name);
      // VTK holds x and y as the grid's coordinates and u, v also as its vector.
      const std::vector<double>& got = f[l.name];
      ASSERT_EQ(got.size(), r.windows());
      for (std::size_t k = 0; k < r.windows(); ++k) {
        double want = l.values[k];
        if (!GetParam().holdsNaN && std::isnan(want))
          want = 0;
        EXPECT_TRUE(same(got[k], want)) << "window " << k << ": " << got[k] << " for " << want;
      }
      // at() throws for a missing name, so a layer without a unit fails as well as one with a
      // wrong unit.
      if (GetParam().holdsUnits)
        EXPECT_EQ(f.units.at(l.name), l.unit);
    }
    // Works because sampleResults gave window k the status with code k. The readers return codes
    // even where the file holds words, as CSV does.
    for (std::size_t k = 0; k < kStatusCount; ++k)
      EXPECT_EQ(f["status"][k], static_cast<double>(k));
    if (GetParam().format == Format::Dat)
      EXPECT_EQ(f["valid"], valid);
    if (GetParam().format == Format::Vtk) {
      for (const char* c : {"u", "v"})
        EXPECT_TRUE(std::equal(f[std::string("displacement.") + c].begin(),
                               f[std::string("displacement.") + c].end(), r.find(c)->values.begin(),
                               same))
            << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EveryFormat,
    ::testing::Values(FormatCase{Format::Csv, true, false}, FormatCase{Format::Json, true, true},
                      FormatCase{Format::Npy, true, false}, FormatCase{Format::Vtk, true, false},
                      FormatCase{Format::Dat, false, true}),
    [](const auto& info) { return std::string(formatInfo(info.param.format).name); });

TEST(Csv, CommentLinesSayTheConventionThenOneRowPerWindow) {
  const Results r = sampleResults();
  const std::string csv = renderCsv(r, sampleInfo());
  FieldFile f = testing::readCsvField(csv);
  EXPECT_EQ(f.metadata.at("coordinates"), "x = image column (rightward), y = image row (downward)");
  EXPECT_EQ(f.metadata.at("origin"), "centre of the top-left pixel, pixel centres at whole pixels");
  EXPECT_EQ(f.metadata.at("positions"), "true centres of the correlated windows");
  // rfind with position 0 matches only at the start, so this checks a prefix and leaves the units
  // of the later layers open.
  EXPECT_EQ(f.metadata.at("units").rfind("x px, y px, u px, v px, corr 1, vorticity 1", 0), 0u);
  EXPECT_EQ(f.metadata.at("window_height"), "48");
  EXPECT_EQ(f.metadata.at("min_corr"), "off");
  EXPECT_EQ(f.metadata.at("derive"), "vorticity,strain,magnitude");
  EXPECT_EQ(f.metadata.at("mask"), "mask ?x?.json"); // nothing that ends a quoted field
  // Vectors and status come first, then the quality figure, the derived layers in the order asked
  // for, and the raw values last.
  EXPECT_EQ(f.names,
            (std::vector<std::string>{"x", "y", "u", "v", "status", "corr", "vorticity", "exx",
                                      "eyy", "exy", "magnitude", "xi", "yi", "iu", "iv"}));
  // The status as its word; numbers in their shortest exact form; NaN as NaN.
  std::istringstream in(csv);
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(in, line))
    if (line[0] != '#')
      rows.push_back(line);
  EXPECT_EQ(rows[0], "x,y,u,v,status,corr,vorticity,exx,eyy,exy,magnitude,xi,yi,iu,iv");
  // Window 0, in the y-down convention. Row 0 of the list is the column header, so window k is at
  // rows[k + 1].
  EXPECT_EQ(rows[1].rfind("22.5,22.5,-0.7,0.4,valid,", 0), 0u) << rows[1];
  // Window 1 has status code 1, rejected, so its vector is NaN although the run measured one.
  EXPECT_EQ(rows[2].rfind("38.5,22.5,NaN,NaN,rejected,", 0), 0u) << rows[2];
  // 41 rows with the header, so this is rows[32], window 31: x = 22.5 + 7 * 16 = 134.5 and y =
  // 22.5 + 3 * 16 = 70.5. The last row is window 39, the other special value.
  EXPECT_EQ(rows[rows.size() - 9].rfind("134.5,70.5,0.6666666666666666,0.4,valid,", 0), 0u);
  EXPECT_EQ(rows.back().rfind("134.5,86.5,1.241,0.4,valid,", 0), 0u) << rows.back();
}

TEST(Json, KeysUnitsConventionAndTheRunsSettings) {
  const Results r = sampleResults(YAxis::Up);
  // ordered_json keeps the keys as written; the plain json type would sort them and the order
  // check below would mean nothing.
  auto j = nlohmann::ordered_json::parse(renderJson(r, sampleInfo(YAxis::Up)));
  std::vector<std::string> keys;
  for (auto& [key, value] : j.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"format",
                                            "rows",
                                            "cols",
                                            "layers",
                                            "units",
                                            "convention",
                                            "status_codes",
                                            "status_counts",
                                            "x",
                                            "y",
                                            "u",
                                            "v",
                                            "status",
                                            "corr",
                                            "vorticity",
                                            "exx",
                                            "eyy",
                                            "exy",
                                            "magnitude",
                                            "xi",
                                            "yi",
                                            "iu",
                                            "iv",
                                            "parameters",
                                            "images",
                                            "timing"}));
  EXPECT_EQ(j["convention"]["coordinates"],
            "x = image column (rightward), y = upward from the bottom row");
  EXPECT_EQ(j["convention"]["image_rows"], "112");
  // Layers are nested as [row][column], so this is window 1. JSON has no NaN, hence the null for
  // its u.
  EXPECT_EQ(j["status"][0][1], "rejected");
  EXPECT_TRUE(j["u"][0][1].is_null());
  EXPECT_EQ(j["status_codes"]["not-computed"], 8);
  // Of the nine statuses set, eight are not valid: 40 - 8 = 32 windows remain.
  EXPECT_EQ(j["status_counts"]["valid"], r.windows() - 8);
  EXPECT_EQ(j["parameters"]["window_height"], 48);
  EXPECT_EQ(j["parameters"]["overlap_horizontal"], 0.5);
  EXPECT_TRUE(j["parameters"]["min_corr"].is_null()); // the tests were off
  EXPECT_EQ(j["parameters"]["y_up"], true);
  // An array here, where the CSV header has one comma-separated string.
  EXPECT_EQ(j["parameters"]["derive"],
            nlohmann::ordered_json::array({"vorticity", "strain", "magnitude"}));
  EXPECT_EQ(j["parameters"]["mask"], "mask \"x\".json");
  EXPECT_EQ(j["images"]["first"], "a.png");
  EXPECT_EQ(j["timing"]["analysis_s"], 0.125);
  EXPECT_FALSE(j["parameters"].contains("i_mode"));
  EXPECT_FALSE(j["parameters"].contains("image_size")); // not known
  EXPECT_TRUE(j["parameters"]["crop"].is_null());

  // The size of the image as read and the region analysed: its 1-based top-left pixel and its
  // extent.
  RunInfo cropped = sampleInfo();
  cropped.imageRows = 1024;
  cropped.imageCols = 1280;
  // The leading flag turns the crop on and is not written; without it the crop is null, as above.
  cropped.crop = {true, 11, 21, 100, 200};
  auto c = nlohmann::json::parse(renderJson(r, cropped));
  EXPECT_EQ(c["parameters"]["image_size"], nlohmann::json::array({1024, 1280}));
  EXPECT_EQ(c["parameters"]["crop"], nlohmann::json::array({11, 21, 100, 200}));
}

// File names are bytes; a document must be UTF-8. Bytes that are not become U+FFFD.
TEST(Json, AFileNameThatIsNotUtf8StillGivesAValidDocument) {
  RunInfo info;
  // 0xE9 opens a three-byte sequence in UTF-8, but a full stop follows, so the byte is invalid. By
  // default nlohmann's dump throws on such a string, which would lose the whole output over a file
  // name.
  info.image1 = "caf\xe9.tif";           // Latin-1
  info.image2 = "\xc3\xa9t\xc3\xa9.tif"; // UTF-8, kept as it is
  auto j = nlohmann::json::parse(renderJson(sampleResults(), info));
  EXPECT_EQ(j["images"]["first"], "caf\xef\xbf\xbd.tif");
  EXPECT_EQ(j["images"]["second"], "\xc3\xa9t\xc3\xa9.tif");
}

TEST(Vtk, RectilinearGridWithIncreasingCoordinatesInBothYDirections) {
  for (YAxis yAxis : {YAxis::Down, YAxis::Up}) {
    const Results r = sampleResults(yAxis);
    FieldFile f = testing::readVtkField(renderVtk(r));
    EXPECT_NE(f.title.find(yAxis == YAxis::Up ? "upward" : "image row (downward)"),
              std::string::npos)
        << f.title;
    // Rows of the file's points go up the y axis.
    const std::vector<double>& y = r.find("y")->values;
    // The layer runs from the top image row down, so with y up its last value is the smallest. The
    // file has to reverse the rows then, as the grid's coordinates must increase, and reading back
    // must restore the order of the results.
    const double first = yAxis == YAxis::Up ? y.back() : y.front();
    EXPECT_LT(first, yAxis == YAxis::Up ? y.front() : y.back());
    EXPECT_EQ(f["y"], y);
  }
}

TEST(Tecplot, ZoneVariablesAndAuxiliaryData) {
  const Results r = sampleResults();
  FieldFile f = testing::readTecplotField(renderTecplotField(r, sampleInfo()));
  EXPECT_EQ(f.title, "tavlo displacement field a.png to b.tif");
  EXPECT_EQ(f.names.front(), "x");
  EXPECT_EQ(f.names.back(), "status");
  EXPECT_EQ(f.units.at("u"), "px");
  EXPECT_EQ(f.metadata.at("vector_unit"), "px");
  EXPECT_EQ(f.metadata.at("window_height"), "48");
  // Derived values have a validity flag of their own, separate from that of the vectors.
  EXPECT_EQ(f["derived_valid"][0], 1);
}

TEST(Formats, NamesAndExtensionsMap) {
  // Extensions match in any letter case; an unknown or absent one gives nullopt, not an exception.
  EXPECT_EQ(formatOfPath("a/b.CSV"), Format::Csv);
  EXPECT_EQ(formatOfPath("x.vtk"), Format::Vtk);
  EXPECT_EQ(formatOfPath("x.dat"), Format::Dat);
  EXPECT_EQ(formatOfPath("x.pdf"), Format::Pdf);
  EXPECT_EQ(formatOfPath("x.txt"), std::nullopt);
  EXPECT_EQ(formatOfPath("noextension"), std::nullopt);
  EXPECT_EQ(formatOfName("json"), Format::Json);
  EXPECT_TRUE(isPlotFormat(Format::Svg));
  EXPECT_FALSE(isPlotFormat(Format::Dat));
  EXPECT_EQ(formatNames(), "csv, json, npy, vtk, dat, png, svg, pdf");
  // The argument true limits the list to the picture formats.
  EXPECT_EQ(formatExtensions(true), ".png, .svg or .pdf");
}

} // namespace
} // namespace tavlo
