// The program's layer over the host libraries, without the extension: host values to JSON,
// the coverage record, images as host values, host errors as reports.
#include <gtest/gtest.h>
#include <tuple>

#include "libtavlo/analyzer.hpp"
#include "libtavlo/coverage.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/vyjson.hpp"
#include "zelrt/runtime.hpp"

namespace tavlo {
namespace {

using json = nlohmann::ordered_json;

// Builds host values, records, images and errors by hand and compares what the program's
// conversions make of them with exact text or values. Values go through toJson, coverage records
// through coverageJson and then coverageSummary, and errors through toAnalysisError and then
// formatReport. The coverage tests share one record builder whose arguments change the hit count
// or leave a list unset.
struct JsonCase {
  const char* name;
  vy::Value value;
  const char* expected;
};

// A whole double must come out as 9, where the JSON library would print a floating-point 9 as 9.0.
// Rows and columns both become flat lists, so their orientation is lost, while a matrix becomes a
// list of its rows.
std::vector<JsonCase> jsonCases() {
  std::vector<JsonCase> c;
  c.push_back({"whole_double", vy::Value::scalar(9), "9"});
  c.push_back({"fraction", vy::Value::scalar(737273.7182175926), "737273.7182175926"});
  c.push_back({"nan", vy::Value::scalar(NAN), "null"});
  c.push_back({"logical", vy::Value::logical(true), "true"});
  c.push_back({"text", vy::Value::string("Tavlo"), "\"Tavlo\""});
  c.push_back({"row", vy::Value::matrix<double>(1, 3, {1, 2.5, 3}), "[1,2.5,3]"});
  c.push_back({"column", vy::Value::matrix<double>(3, 1, {1, 2, 3}), "[1,2,3]"});
  // Column-major 2 x 3: rows are (1 3 5) and (2 4 6).
  c.push_back({"matrix", vy::Value::matrix<double>(2, 3, {1, 2, 3, 4, 5, 6}), "[[1,3,5],[2,4,6]]"});
  c.push_back({"empty", vy::Value::matrix<double>(0, 0), "[]"});
  c.push_back({"int32", vy::Value::scalarOf(int32_t{-7}), "-7"});
  c.push_back({"logical_row", vy::Value::logical(1, 2), "[false,false]"});
  return c;
}

TEST(ToJson, EveryShapeAndClass) {
  for (const JsonCase& c : jsonCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toJson(c.value).dump(), c.expected);
  }
}

TEST(ToJson, StructsKeepTheirFieldOrderAndArraysOfStructsBecomeLists) {
  // The names are out of alphabetical order on purpose of the check: sorted keys would give "a"
  // before "b" and fail the comparison.
  vy::Value inner = vy::Value::structure(1, 2, {"b", "a"});
  inner.setField(0, "b", vy::Value::scalar(1));
  inner.setField(0, "a", vy::Value::string("x"));
  // Field "a" of this second element is never set and must come out as null, like "unset" in the
  // outer struct.
  inner.setField(1, "b", vy::Value::scalar(2));
  vy::Value outer = vy::Value::structure(1, 1, {"z", "list", "unset"});
  outer.setField(0, "z", vy::Value::scalar(0.5));
  outer.setField(0, "list", std::move(inner));
  EXPECT_EQ(toJson(outer).dump(),
            R"({"z":0.5,"list":[{"b":1,"a":"x"},{"b":2,"a":null}],"unset":null})");
  // No elements gives an empty list, not an empty object.
  EXPECT_EQ(toJson(vy::Value::structure(1, 0, {})).dump(), "[]");
}

// A coverage record shaped like the coverage runtime's: one file with one point of each kind.
vy::Value pointList(std::vector<std::pair<std::string, double>> fields, std::size_t count = 1) {
  // The field names are needed before the list can be created, so they are collected first. With a
  // count of 0 the list has its fields but no elements.
  std::vector<std::string> names;
  for (auto& [n, v] : fields)
    names.push_back(n);
  vy::Value list = vy::Value::structure(1, count, names);
  for (std::size_t k = 0; k < count; ++k)
    for (auto& [n, v] : fields)
      list.setField(k, n, n == "name" ? vy::Value::string("Tavlo") : vy::Value::scalar(v));
  return list;
}

// blockEntries sets the entries of both blocks at once. With dropLoops the record still declares
// the field "loops" but gives it no value.
vy::Value coverageRecord(double blockEntries, bool dropLoops = false) {
  vy::Value files = vy::Value::structure(
      1, 1, {"file", "name", "path", "functions", "blocks", "ifs", "conditions", "mcdc", "loops"});
  files.setField(0, "file", vy::Value::scalar(0));
  files.setField(0, "name", vy::Value::string("Tavlo"));
  files.setField(0, "path", vy::Value::string("/src/Tavlo.cpp"));
  files.setField(0, "functions",
                 pointList({{"name", 0}, {"start", 0}, {"end", 2610}, {"entries", 1}}));
  files.setField(0, "blocks",
                 pointList({{"start", 341}, {"end", 767}, {"entries", blockEntries}}, 2));
  files.setField(
      0, "ifs",
      pointList(
          {{"if", 770}, {"cond_end", 791}, {"else", -1}, {"end", 850}, {"true", 0}, {"false", 0}}));
  files.setField(0, "conditions", pointList({{"start", 1}, {"end", 2}, {"true", 0}, {"false", 3}}));
  files.setField(0, "mcdc", pointList({{"start", 1}, {"end", 2}, {"true", 0}, {"false", 0}}, 0));
  if (!dropLoops)
    files.setField(
        0, "loops",
        pointList(
            {{"for", 895}, {"header_end", 910}, {"end", 2578}, {"passes", 38}, {"exits", 1}}));
  vy::Value top = vy::Value::structure(1, 1, {"files"});
  top.setField(0, "files", std::move(files));
  return top;
}

TEST(CoverageJson, ListsStayListsAndCountsAreIntegers) {
  // Each list but the blocks and the empty mcdc has one element. toJson turns a 1 x 1 struct into
  // an object, so the checks below make sure these remain arrays.
  vy::Value record = coverageRecord(5);
  json cov = coverageJson(record);
  const json& f = cov["files"][0];
  EXPECT_EQ(f["path"], "/src/Tavlo.cpp");
  EXPECT_TRUE(f["functions"].is_array());
  EXPECT_EQ(f["functions"].size(), 1u);
  EXPECT_EQ(f["functions"][0].dump(), R"({"name":"Tavlo","start":0,"end":2610,"entries":1})");
  EXPECT_EQ(f["ifs"][0]["else"], -1);
  EXPECT_EQ(f["mcdc"], json::array());
  EXPECT_EQ(f["loops"][0]["passes"], 38);
  // Hit: the function, both blocks, the condition, the loop; missed: the if.
  EXPECT_EQ(coverageSummary(cov), "coverage: Tavlo 5/6 points hit (5/6 in all)");
  // With no block entries the two blocks are missed as well, so 5 of 6 becomes 3 of 6. The empty
  // mcdc list adds no points to the total.
  EXPECT_EQ(coverageSummary(coverageJson(coverageRecord(0))),
            "coverage: Tavlo 3/6 points hit (3/6 in all)");
}

TEST(CoverageJson, AnotherLayoutIsReported) {
  // A record that lacks a list, a value that is no struct and an empty view must each raise
  // IoError rather than give a partial result.
  vy::Value broken = coverageRecord(1, true);
  EXPECT_THROW(coverageJson(broken), IoError);
  EXPECT_THROW(coverageJson(vy::Value::scalar(1)), IoError);
  EXPECT_THROW(coverageJson(vy::View()), IoError);
}

TEST(ImageValue, RowMajorPixelsBecomeAColumnMajorMatrix) {
  Image im;
  im.rows = 2;
  im.cols = 3;
  im.pixels = {1, 2, 3, 4, 5, 6}; // rows (1 2 3) and (4 5 6)
  vy::Value v = imageValue(im);
  EXPECT_EQ(v.dims(), (std::vector<std::size_t>{2, 3}));
  auto d = v.data<double>();
  // The pixel at row r and column c moves from r * 3 + c to r + 2 * c: the 3 at row 0, column 2
  // goes from index 2 to index 4.
  EXPECT_EQ(std::vector<double>(d.begin(), d.end()), (std::vector<double>{1, 4, 2, 5, 3, 6}));
}

// A plain first line with the analysis's message; its identifier and the place it was raised,
// innermost first, after it.
TEST(AnalysisReport, PlainLineThenIdentifierThenPlaceInnermostFirst) {
  zelrt::PendingError p;
  p.identifier = "ZELRT:runTime:IndexOutOfBounds";
  p.message = "Index 0 is outside the bounds 1..480 of 'im1'.";
  p.location.kind = zelrt::Location::Kind::BC;
  p.location.function = "Tavlo";
  p.location.line = 60;
  p.location.column = 15;
  // These frames have a line but no column. They follow the raise location in the report, with the
  // column left out, and their file names do not appear in it.
  p.frames = {{"inner", "a.cpp", 12}, {"Tavlo", "b.cpp", 63}};
  AnalysisError e = toAnalysisError(zelrt::Error(p));
  EXPECT_EQ(formatReport(e), "tavlo: error: the analysis failed: Index 0 is outside the bounds "
                             "1..480 of 'im1'.\n"
                             "  error identifier: ZELRT:runTime:IndexOutOfBounds\n"
                             "  at Tavlo (line 60, column 15)\n"
                             "  called from inner (line 12)\n"
                             "  called from Tavlo (line 63)\n");
  EXPECT_EQ(e.exitStatus(), kExitFailed);
  // The raise location becomes the first frame, ahead of the two listed ones; a missing column is
  // stored as 0.
  ASSERT_EQ(e.frames().size(), 3u);
  const std::tuple<std::string, int, int> frames[] = {
      {"Tavlo", 60, 15}, {"inner", 12, 0}, {"Tavlo", 63, 0}};
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(std::tie(e.frames()[k].function, e.frames()[k].line, e.frames()[k].column),
              frames[k]);

  // Without a location or frames the report ends after the identifier.
  zelrt::PendingError plain;
  plain.identifier = "ZELRT:runTime:WrongNumberOfInputs";
  plain.message = "Wrong number of inputs.";
  AnalysisError bare = toAnalysisError(zelrt::Error(plain));
  EXPECT_EQ(formatReport(bare), "tavlo: error: the analysis failed: Wrong number of inputs.\n"
                                "  error identifier: ZELRT:runTime:WrongNumberOfInputs\n");
  EXPECT_TRUE(bare.frames().empty());
}

TEST(Reports, EveryKindHasItsFirstLineAndStatus) {
  // Each detail goes on a line of its own below the message, indented by two spaces.
  EXPECT_EQ(formatReport(IoError("cannot read 'x'", {"why"})),
            "tavlo: error: cannot read 'x'\n  why\n");
  EXPECT_EQ(UsageError("bad").exitStatus(), kExitUsage);
  EXPECT_EQ(Interrupted().exitStatus(), kExitInterrupted);
  EXPECT_EQ(formatReport(Interrupted()).rfind("tavlo: interrupted", 0), 0u);
}

} // namespace
} // namespace tavlo
