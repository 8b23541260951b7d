/*
 * Checks each text and binary rendering of a displacement field, and the staged writing of output
 * files. The format tests share one small field: they render it in memory, parse the result with a
 * reader or by hand, and compare it with the field element by element, so both the values and the
 * index order are pinned. The last three tests work in a scratch directory, following files from
 * staging to commit or abandonment and checking targets before use.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/errors.hpp"
#include "app/npy.hpp"
#include "app/outputs.hpp"
#include "tests/app/test_files.hpp"

namespace tavlo {
namespace {

using testing::ScratchDir;

// 2 x 3 windows with one rejected window and values that need all 17 digits.
Field sampleField() {
  Field f;
  f.xi = {24.5, 40.5};
  f.yi = {24.5, 40.5, 56.5};
  // Column-major: (0,0) (1,0) (0,1) (1,1) (0,2) (1,2).
  f.iu = {0.1, -1.25, NAN, 2.0 / 3.0, 1e-7, 3};
  // Index i + 2 * j addresses both arrays, so the NaN at index 2 is window (0,1) in iu and iv
  // alike.
  f.iv = {0.2, 0.75, NAN, -1.0 / 3.0, 5e20, -0.0};
  return f;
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

// NaN never equals itself, so a rejected window needs its own case. The == also accepts 0.0 for
// -0.0; the sign of zero is checked in the FormatNumber test.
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
  // Loops in the file's order: x changes on every line and y after every two, giving (0,0) (1,0)
  // (0,1) and so on, the same order as the stored arrays.
  for (std::size_t j = 0; j < f.ny(); ++j)
    for (std::size_t i = 0; i < f.nx(); ++i) {
      ASSERT_TRUE(std::getline(in, line));
      std::vector<double> cells;
      std::istringstream ls(line);
      for (std::string cell; std::getline(ls, cell, ',');)
        cells.push_back(std::strtod(cell.c_str(), nullptr)); // strtod reads "NaN"
      // Must stop the test on failure, because the next line indexes four cells.
      ASSERT_EQ(cells.size(), 4u) << line;
      double x = cells[0], y = cells[1], u = cells[2], v = cells[3];
      EXPECT_EQ(x, f.xi[i]);
      EXPECT_EQ(y, f.yi[j]);
      EXPECT_TRUE(sameNumber(u, f.u(i, j))) << line;
      EXPECT_TRUE(sameNumber(v, f.v(i, j))) << line;
      ++rows;
    }
  // A newline ending the last row is fine, but a further line, even an empty one, would be read
  // here and fail.
  EXPECT_FALSE(std::getline(in, line));
  EXPECT_EQ(rows, 6u);
}

TEST(Json, FieldParametersAndPathsReadBack) {
  Field f = sampleField();
  auto j = nlohmann::json::parse(renderJson(f, sampleInfo()));
  EXPECT_EQ(j["xi"].get<std::vector<double>>(), f.xi);
  EXPECT_EQ(j["yi"].get<std::vector<double>>(), f.yi);
  ASSERT_EQ(j["iu"].size(), f.nx());
  for (std::size_t i = 0; i < f.nx(); ++i) {
    ASSERT_EQ(j["iu"][i].size(), f.ny());
    for (std::size_t k = 0; k < f.ny(); ++k) {
      for (auto [name, value] : {std::pair{"iu", f.u(i, k)}, std::pair{"iv", f.v(i, k)}}) {
        const auto& e = j[name][i][k];
        // JSON has no NaN, so a rejected window is written as null, which get<double>() would
        // refuse with an exception.
        if (std::isnan(value))
          EXPECT_TRUE(e.is_null());
        else
          EXPECT_EQ(e.get<double>(), value) << name << i << k;
      }
    }
  }
  const char* names[] = {"nx_pixel", "ny_pixel", "overlap_x", "overlap_y",
                         "iu_max",   "iv_max",   "i_mode"};
  // Parsed again because nlohmann::json sorts its keys, while ordered_json keeps them as written,
  // and the order is what is compared here.
  auto ordered = nlohmann::ordered_json::parse(renderJson(f, sampleInfo()));
  std::size_t k = 0;
  for (auto& [key, value] : ordered["parameters"].items())
    EXPECT_EQ(key, names[k++]);
  EXPECT_EQ(k, 7u);
  EXPECT_EQ(j["parameters"]["nx_pixel"], 48);
  EXPECT_TRUE(j["parameters"]["iu_max"].is_null());
  EXPECT_EQ(j["images"]["im1"], "a \"quoted\".png");
  EXPECT_EQ(j["images"]["im2"], "b.tif");
  EXPECT_EQ(j["timing"]["analysis_s"], 0.125);
}

TEST(NpyOutput, HoldsXYUVPlanesOfShape4ByNxByNy) {
  Field f = sampleField();
  std::string bytes = renderNpy(f);
  NpyArray a = decodeNpy(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())), "out");
  ASSERT_EQ(a.shape, (std::vector<int64_t>{4, 2, 3}));
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      // The last index runs fastest within a plane of 6 values, and the planes start at 0, 6, 12
      // and 18. Window (1,2) has c = 5, so its v is at 23.
      std::size_t c = i * 3 + j;
      EXPECT_EQ(a.data[c], f.xi[i]);
      EXPECT_EQ(a.data[6 + c], f.yi[j]);
      EXPECT_TRUE(sameNumber(a.data[12 + c], f.u(i, j)));
      EXPECT_TRUE(sameNumber(a.data[18 + c], f.v(i, j)));
    }
}

// Shifts the bytes in, most significant first, so the host's byte order does not matter: 3F F0 and
// six zero bytes give 1.0. The unsigned cast stops bytes from 0x80 up being sign-extended over the
// bits already gathered. Eight bytes must be present from `at`.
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
  // The count is tested before getline, so no tenth line is taken from the binary data and the
  // stream stops right after the ninth newline.
  for (int k = 0; k < 9 && std::getline(in, line); ++k)
    header.push_back(line);
  ASSERT_EQ(header.size(), 9u);
  EXPECT_EQ(header[0], "# vtk DataFile Version 3.0");
  EXPECT_EQ(header[2], "BINARY");
  EXPECT_EQ(header[3], "DATASET STRUCTURED_POINTS");
  // The column index j is the first VTK axis, so the 3 columns come before the 2 rows.
  EXPECT_EQ(header[4], "DIMENSIONS 3 2 1");
  EXPECT_EQ(header[5], "ORIGIN 24.5 24.5 0");
  EXPECT_EQ(header[6], "SPACING 16 16 1");
  EXPECT_EQ(header[7], "POINT_DATA 6");
  EXPECT_EQ(header[8], "VECTORS displacement double");
  std::size_t at = static_cast<std::size_t>(in.tellg());
  // Points row by row, column index fastest; each vector is (v, u, 0).
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      // Three 8-byte doubles make 24 bytes per point: window (1,2) is point 5 and starts 120 bytes
      // into the payload.
      std::size_t p = at + (i * 3 + j) * 24;
      EXPECT_TRUE(sameNumber(bigEndianDouble(s, p), f.v(i, j)));
      EXPECT_TRUE(sameNumber(bigEndianDouble(s, p + 8), f.u(i, j)));
      EXPECT_EQ(bigEndianDouble(s, p + 16), 0.0);
    }
  std::string scalars = "\nSCALARS magnitude double 1\nLOOKUP_TABLE default\n";
  EXPECT_EQ(s.compare(at + 6 * 24, scalars.size(), scalars), 0);
  // The exact size rules out stray bytes: 144 of vectors, the scalar header, 48 of magnitudes and
  // one closing byte.
  EXPECT_EQ(s.size(), at + 6 * 24 + scalars.size() + 6 * 8 + 1);
}

TEST(OutputSet, NothingAppearsUntilCommitAndEverythingThen) {
  ScratchDir dir;
  {
    OutputSet set;
    set.stageContent(dir / "a.csv", "1\n");
    set.stageContent(dir / "b.json", "{}\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.csv"));
    EXPECT_EQ(dir.entries().size(), 2u); // two hidden temporaries
    set.commit();
  }
  // Compared after the set is destroyed, so this also shows that its destructor keeps committed
  // files and that no temporaries remain.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.csv", "b.json"}));
  EXPECT_EQ(testing::readFile(dir / "b.json"), "{}\n");
}

TEST(OutputSet, AnUncommittedSetLeavesNoFileAndKeepsOldOnes) {
  ScratchDir dir;
  testing::writeFile(dir / "a.csv", "old");
  {
    // Leaving this scope without commit() is the case under test: the destructor has to discard
    // what was staged, even after one staging call has thrown.
    OutputSet set;
    set.stageContent(dir / "a.csv", "new");
    set.stageContent(dir / "b.csv", "new");
    EXPECT_THROW(set.stageContent(dir / "missing" / "c.csv", "x"), IoError);
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.csv"}));
  EXPECT_EQ(testing::readFile(dir / "a.csv"), "old");
}

TEST(OutputSet, TargetChecksNameTheProblem) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    std::filesystem::path target;
    const char* expected;
  } cases[] = {{dir / "nope" / "x.csv", "does not exist"}, {dir / "sub", "is a directory"}};
  for (const Case& c : cases) {
    try {
      // Must throw; if it returns, the next line records the failure. An exception other than
      // IoError is not caught here and fails the test too.
      OutputSet::checkTarget(c.target);
      ADD_FAILURE() << c.target;
    } catch (const IoError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(OutputSet::checkTarget(dir / "fine.csv"));
}

} // namespace
} // namespace tavlo
