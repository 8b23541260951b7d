#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include "libtavlo/errors.hpp"
#include "libtavlo/formats.hpp"
#include "libtavlo/npy.hpp"
#include "libtavlo/number_text.hpp"
#include "libtavlo/writers.hpp"

namespace tavlo {
namespace {

// 2 x 3 windows with one rejected window and values that need all 17 digits.
Field sampleField() {
  // Column-major: (0,0) (1,0) (0,1) (1,1) (0,2) (1,2).
  return Field({24.5, 40.5}, {24.5, 40.5, 56.5}, {0.1, -1.25, NAN, 2.0 / 3.0, 1e-7, 3},
               {0.2, 0.75, NAN, -1.0 / 3.0, 5e20, -0.0});
}

RunInfo sampleInfo() {
  RunInfo info;
  info.parameters.nx_pixel = 48;
  info.parameters.iu_max = NAN;
  info.image1 = "a \"quoted\".png";
  info.image2 = "b.tif";
  info.timing = {{"analysis_s", 0.125}};
  return info;
}

TEST(FormatNumber, ShortestTextThatReadsBack) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{24.5, "24.5"},    {16, "16"},          {0.1, "0.1"},
               {-0.0, "-0"},      {1e-7, "1e-07"},     {NAN, "NaN"},
               {INFINITY, "Inf"}, {-INFINITY, "-Inf"}, {2.0 / 3.0, "0.6666666666666666"}};
  for (const Case& c : cases)
    EXPECT_EQ(formatNumber(c.v), c.text);
}

TEST(Formats, NamesAndExtensionsMap) {
  EXPECT_EQ(formatOfPath("a/b.CSV"), Format::Csv);
  EXPECT_EQ(formatOfPath("x.vtk"), Format::Vtk);
  EXPECT_EQ(formatOfPath("x.pdf"), Format::Pdf);
  EXPECT_EQ(formatOfPath("x.txt"), std::nullopt);
  EXPECT_EQ(formatOfPath("noextension"), std::nullopt);
  EXPECT_EQ(formatOfName("json"), Format::Json);
  EXPECT_TRUE(isPlotFormat(Format::Svg));
  EXPECT_FALSE(isPlotFormat(Format::Npy));
}

bool sameNumber(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

TEST(Csv, OneRowPerWindowWithTheRowIndexInner) {
  Field f = sampleField();
  std::istringstream in(renderCsv(f));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "x,y,u,v");
  std::size_t rows = 0;
  for (std::size_t j = 0; j < f.ny(); ++j)
    for (std::size_t i = 0; i < f.nx(); ++i) {
      ASSERT_TRUE(std::getline(in, line));
      std::vector<double> cells;
      std::istringstream ls(line);
      for (std::string cell; std::getline(ls, cell, ',');)
        cells.push_back(std::strtod(cell.c_str(), nullptr)); // strtod reads "NaN"
      ASSERT_EQ(cells.size(), 4u) << line;
      double x = cells[0], y = cells[1], u = cells[2], v = cells[3];
      EXPECT_EQ(x, f.xi()[i]);
      EXPECT_EQ(y, f.yi()[j]);
      EXPECT_TRUE(sameNumber(u, f.u(i, j))) << line;
      EXPECT_TRUE(sameNumber(v, f.v(i, j))) << line;
      ++rows;
    }
  EXPECT_FALSE(std::getline(in, line));
  EXPECT_EQ(rows, 6u);
}

TEST(Json, FieldParametersAndPathsReadBack) {
  Field f = sampleField();
  RunInfo info = sampleInfo();
  info.imageRows = 1024;
  info.imageCols = 1280;
  info.crop = {true, 11, 21, 100, 200};
  auto j = nlohmann::json::parse(renderJson(f, info));
  EXPECT_EQ(j["xi"].get<std::vector<double>>(), f.xi());
  EXPECT_EQ(j["yi"].get<std::vector<double>>(), f.yi());
  ASSERT_EQ(j["iu"].size(), f.nx());
  for (std::size_t i = 0; i < f.nx(); ++i) {
    ASSERT_EQ(j["iu"][i].size(), f.ny());
    for (std::size_t k = 0; k < f.ny(); ++k) {
      for (auto [name, value] : {std::pair{"iu", f.u(i, k)}, std::pair{"iv", f.v(i, k)}}) {
        const auto& e = j[name][i][k];
        if (std::isnan(value))
          EXPECT_TRUE(e.is_null());
        else
          EXPECT_EQ(e.get<double>(), value) << name << i << k;
      }
    }
  }
  const std::vector<std::string> names = {"nx_pixel",  "ny_pixel",   "overlap_x",
                                          "overlap_y", "iu_max",     "iv_max",
                                          "i_mode",    "image_size", "crop"};
  auto ordered = nlohmann::ordered_json::parse(renderJson(f, info));
  std::vector<std::string> keys;
  for (auto& [key, value] : ordered["parameters"].items())
    keys.push_back(key);
  EXPECT_EQ(keys, names);
  EXPECT_EQ(j["parameters"]["image_size"], nlohmann::json::array({1024, 1280}));
  // The region analysed: its 1-based top-left pixel and its extent.
  EXPECT_EQ(j["parameters"]["crop"], nlohmann::json::array({11, 21, 100, 200}));
  EXPECT_EQ(j["parameters"]["nx_pixel"], 48);
  EXPECT_TRUE(j["parameters"]["iu_max"].is_null());
  EXPECT_EQ(j["images"]["im1"], "a \"quoted\".png");
  EXPECT_EQ(j["images"]["im2"], "b.tif");
  EXPECT_EQ(j["timing"]["analysis_s"], 0.125);
}

// The layout: one line per window row of a matrix and per member of a small object. Whole
// numbers are written as integers, the others in their shortest form that reads back.
TEST(Json, TheDocumentTextWithEveryKindOfValue) {
  Field f({24.5, 40.5}, {17, 33, 1e-4}, {0.1, -1.25, NAN, 2.0 / 3.0, 1e-7, 3},
          {0.2, 0.75, NAN, -1.0 / 3.0, 5e20, INFINITY});
  RunInfo info;
  info.parameters.nx_pixel = 48;
  info.parameters.iu_max = NAN;
  info.image1 = "a \"quoted\"\\\t.png";
  info.image2 = "b.tif";
  info.timing = {{"read_s", 0.125}, {"analysis_s", 1.5}};
  EXPECT_EQ(renderJson(f, info), R"({
  "xi": [24.5,40.5],
  "yi": [17,33,0.0001],
  "iu": [
    [0.1,null,1e-07],
    [-1.25,0.6666666666666666,3]
  ],
  "iv": [
    [0.2,null,5e+20],
    [0.75,-0.3333333333333333,null]
  ],
  "parameters": {
    "nx_pixel": 48,
    "ny_pixel": 32,
    "overlap_x": 0.5,
    "overlap_y": 0.5,
    "iu_max": null,
    "iv_max": 0,
    "i_mode": 0,
    "crop": null
  },
  "images": {"im1": "a \"quoted\"\\\t.png", "im2": "b.tif"},
  "timing": {
    "read_s": 0.125,
    "analysis_s": 1.5
  }
}
)");
  // No timing at all is an empty object.
  EXPECT_NE(renderJson(Field({1}, {2}, {3}, {4}), RunInfo{}).find("\n  \"timing\": {}\n}\n"),
            std::string::npos);
}

// File names are bytes; a document must be UTF-8. Bytes that are not become U+FFFD.
TEST(Json, AFileNameThatIsNotUtf8StillGivesAValidDocument) {
  RunInfo info;
  info.image1 = "caf\xe9.tif";           // Latin-1
  info.image2 = "\xc3\xa9t\xc3\xa9.tif"; // UTF-8, kept as it is
  auto j = nlohmann::json::parse(renderJson(sampleField(), info));
  EXPECT_EQ(j["images"]["im1"], "caf\xef\xbf\xbd.tif");
  EXPECT_EQ(j["images"]["im2"], "\xc3\xa9t\xc3\xa9.tif");
}

TEST(NpyOutput, HoldsXYUVPlanesOfShape4ByNxByNy) {
  Field f = sampleField();
  std::string bytes = renderNpy(f);
  NpyArray a = decodeNpy(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())), "out");
  ASSERT_EQ(a.shape, (std::vector<int64_t>{4, 2, 3}));
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      std::size_t c = i * 3 + j;
      EXPECT_EQ(a.data[c], f.xi()[i]);
      EXPECT_EQ(a.data[6 + c], f.yi()[j]);
      EXPECT_TRUE(sameNumber(a.data[12 + c], f.u(i, j)));
      EXPECT_TRUE(sameNumber(a.data[18 + c], f.v(i, j)));
    }
}

double bigEndianDouble(const std::string& s, std::size_t at) {
  uint64_t bits = 0;
  for (int b = 0; b < 8; ++b)
    bits = (bits << 8) | static_cast<unsigned char>(s[at + b]);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

TEST(Vtk, StructuredPointsHeaderAndVectorPayload) {
  Field f = sampleField();
  std::string s = renderVtk(f);
  std::istringstream in(s);
  std::string line;
  std::vector<std::string> header;
  for (int k = 0; k < 9 && std::getline(in, line); ++k)
    header.push_back(line);
  ASSERT_EQ(header.size(), 9u);
  EXPECT_EQ(header[0], "# vtk DataFile Version 3.0");
  EXPECT_EQ(header[2], "BINARY");
  EXPECT_EQ(header[3], "DATASET STRUCTURED_POINTS");
  EXPECT_EQ(header[4], "DIMENSIONS 3 2 1");
  EXPECT_EQ(header[5], "ORIGIN 24.5 24.5 0");
  EXPECT_EQ(header[6], "SPACING 16 16 1");
  EXPECT_EQ(header[7], "POINT_DATA 6");
  EXPECT_EQ(header[8], "VECTORS displacement double");
  std::size_t at = static_cast<std::size_t>(in.tellg());
  // Points row by row, column index fastest; each vector is (v, u, 0).
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      std::size_t p = at + (i * 3 + j) * 24;
      EXPECT_TRUE(sameNumber(bigEndianDouble(s, p), f.v(i, j)));
      EXPECT_TRUE(sameNumber(bigEndianDouble(s, p + 8), f.u(i, j)));
      EXPECT_EQ(bigEndianDouble(s, p + 16), 0.0);
    }
  std::string scalars = "\nSCALARS magnitude double 1\nLOOKUP_TABLE default\n";
  EXPECT_EQ(s.compare(at + 6 * 24, scalars.size(), scalars), 0);
  EXPECT_EQ(s.size(), at + 6 * 24 + scalars.size() + 6 * 8 + 1);
}

// Layers beyond the displacement reach every format without a change to any writer.
TEST(Layers, EveryFieldFormatCarriesEveryLayer) {
  Field f = sampleField();
  f.addLayer({"peak", "peak", "correlation peak", {0.9, 0.8, NAN, 0.7, 0.6, 0.5}});
  std::istringstream csv(renderCsv(f));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "x,y,u,v,peak");
  std::getline(csv, line);
  EXPECT_EQ(line, "24.5,24.5,0.1,0.2,0.9");

  auto j = nlohmann::ordered_json::parse(renderJson(f, sampleInfo()));
  std::vector<std::string> keys;
  for (auto& [key, value] : j.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"xi", "yi", "iu", "iv", "peak", "parameters", "images",
                                            "timing"}));
  EXPECT_EQ(j["peak"][1][1], 0.7); // window (1, 1): column-major index 3
  EXPECT_TRUE(j["peak"][0][1].is_null());

  std::string bytes = renderNpy(f);
  NpyArray a = decodeNpy(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())), "out");
  ASSERT_EQ(a.shape, (std::vector<int64_t>{5, 2, 3}));
  EXPECT_EQ(a.data[4 * 6 + 1 * 3 + 1], 0.7);

  // The displacement's vectors and magnitudes as before, then the layer as a scalar.
  const std::string base = renderVtk(sampleField()), vtk = renderVtk(f);
  const std::string header = "SCALARS peak double 1\nLOOKUP_TABLE default\n";
  EXPECT_EQ(vtk.substr(0, base.size()), base);
  EXPECT_EQ(vtk.compare(base.size(), header.size(), header), 0);
  ASSERT_EQ(vtk.size(), base.size() + header.size() + 6 * 8 + 1);
  EXPECT_EQ(bigEndianDouble(vtk, base.size() + header.size() + (1 * 3 + 1) * 8), 0.7);
}

TEST(Layers, NamesAndSizesAreChecked) {
  Field f = sampleField();
  const Layer bad[] = {
      {"w", "w", "", {1, 2}},                     // too few values
      {"u", "other", "", std::vector<double>(6)}, // the name of the displacement
      {"q", "iv", "", std::vector<double>(6)},    // its key
      {"x", "xx", "", std::vector<double>(6)},    // the grid's
      {"has space", "k", "", std::vector<double>(6)},
      {"", "k", "", std::vector<double>(6)},
  };
  for (const Layer& l : bad)
    EXPECT_THROW(f.addLayer(l), std::invalid_argument) << l.name;
  EXPECT_EQ(f.layers().size(), 2u);
  EXPECT_THROW(Field({1, 2}, {3}, {0}, {0, 0}), std::invalid_argument);
  f.addLayer({"status", "status", "", std::vector<double>(6, 1)});
  ASSERT_NE(f.find("status"), nullptr);
  EXPECT_EQ(f.find("iu"), &f.layers()[0]);
  EXPECT_EQ(f.find("none"), nullptr);
}

} // namespace
} // namespace tavlo
