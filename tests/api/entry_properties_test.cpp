// The properties record: its fields and their order, the entry-point description, the
// resolved-functions data and the coverage record as it stands.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/entry.h"
#include "api/record_table.h"
#include "tests/api/entry_hooks.hpp"
#include "tests/support/module_harness.hpp"
#include "vy/value.hpp"

namespace {

using Fields = std::vector<std::string>;

// Needs no root handle and no earlier call; several tests request the record from a fresh
// instance.
vy::Value properties(void** t) {
  return vy::Value::adopt(zelrtPlgFcnProperties(t));
}

// A file that can't be opened gives an empty string, so a wrong path shows up as a failed search
// in the caller rather than as an error here.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(EntryProperties, HasTheFourFieldsAndTheEntryPointInOrder) {
  tavlo::test::ModuleInstance inst;
  vy::Value p = properties(inst.table());
  ASSERT_TRUE(p);
  EXPECT_EQ(p.classId(), vy::ClassId::Struct);
  EXPECT_EQ(p.dims(), (std::vector<size_t>{1, 1}));
  // Comparing whole vectors checks the order of the fields as well as their names, and rejects an
  // extra field.
  EXPECT_EQ(p.fieldNames(),
            (Fields{"Version", "ResolvedFunctions", "EntryPoints", "CoverageInfo"}));

  vy::View ep = p.field(0, "EntryPoints");
  EXPECT_EQ(ep.dims(), (std::vector<size_t>{1, 1}));
  EXPECT_EQ(ep.fieldNames(), (Fields{"Name", "NumberOfInputs", "NumberOfOutputs", "ConstantInputs",
                                     "FullPath", "TimeStamp"}));
  EXPECT_EQ(ep.field(0, "Name").text(), "Tavlo");
  EXPECT_EQ(ep.field(0, "NumberOfInputs").asDouble(), 9.0);
  EXPECT_EQ(ep.field(0, "NumberOfOutputs").asDouble(), 4.0);
  // The comparison is exact, so the record must hold the very double this literal converts to.
  EXPECT_EQ(ep.field(0, "TimeStamp").asDouble(), 737273.7182175926);

  // One flag per input, in a row of nine to match NumberOfInputs; all false means no input is
  // declared constant.
  vy::View constant = ep.field(0, "ConstantInputs");
  EXPECT_EQ(constant.classId(), vy::ClassId::Logical);
  EXPECT_EQ(constant.dims(), (std::vector<size_t>{1, 9}));
  for (bool b : constant.data<bool>()) {
    EXPECT_FALSE(b);
  }

  // The analysis source as a path below the root of the source tree (no directory of the
  // machine that built the image), naming the file of this checkout.
  const std::string fullPath = ep.field(0, "FullPath").text();
  EXPECT_EQ(fullPath, "analysis/Tavlo.cpp");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(TAVLO_SOURCE_DIR) / fullPath))
      << fullPath;

  const std::string version = p.field(0, "Version").text();
  // The whole string has to match, so text before or after fails. "Tavlo 1.2.3 (clang 4.5.6)"
  // would pass.
  EXPECT_TRUE(
      std::regex_match(version, std::regex(R"(Tavlo \d+\.\d+\.\d+ \(clang \d+\.\d+\.\d+\))")))
      << version;
  // The major number comes from the compiler building this test, so module and test must be built
  // with the same major. The closing dot pins the whole number: without it, 1 would also be found
  // in "(clang 12.".
  EXPECT_NE(version.find("(clang " + std::to_string(__clang_major__) + "."), std::string::npos)
      << version;
}

TEST(EntryProperties, CoverageInfoBeforeTheFirstCallIsTheZeroRecord) {
  tavlo::test::ModuleInstance inst;
  vy::Value p = properties(inst.table());
  vy::View files = p.field(0, "CoverageInfo").field(0, "files");
  // Tells a missing field apart from one that is present but has no elements, which is what the 1
  // by 0 size below means.
  ASSERT_TRUE(files);
  EXPECT_EQ(files.dims(), (std::vector<size_t>{1, 0}));
}

TEST(EntryProperties, CoverageInfoAfterACallNamesTheFourFiles) {
  tavlo::test::ModuleInstance inst;
  // The call has to come before the request, because the once step of a first call is what
  // registers the files.
  tavlo::test::callModule(inst.table(), 1);
  vy::Value p = properties(inst.table());
  vy::View files = p.field(0, "CoverageInfo").field(0, "files");
  // Fatal on purpose: the loop below indexes four elements and must not run on a shorter array.
  ASSERT_EQ(files.dims(), (std::vector<size_t>{1, 4}));
  // The order of this table is part of the check, since each row's index must equal the record's
  // file number.
  const struct {
    const char* name;
    const char* path;
  } want[] = {{"Tavlo", "analysis/Tavlo.cpp"},
              {"tesqwindowsize32", "analysis/grid.cpp"},
              {"xcorr2_norm", "correlation/xcorr2_norm.cpp"},
              {"findpeak32", "analysis/findpeak32.cpp"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(files.field(i, "file").asDouble(), static_cast<double>(i));
    EXPECT_EQ(files.field(i, "name").text(), want[i].name);
    EXPECT_EQ(files.field(i, "path").text(), want[i].path);
  }
  tavlo::test::atExit(inst.table());
  // After the release the record is zero again, and so is what a request reports.
  vy::Value after = properties(inst.table());
  EXPECT_EQ(after.field(0, "CoverageInfo").field(0, "files").dims(), (std::vector<size_t>{1, 0}));
}

// Only the request is recorded, and the log must hold exactly one call. Its second argument, 0,
// shows that the result pointer was null when the operation was entered.
TEST(EntryProperties, ResolvedFunctionsPassesTheEntriesAndTheCountUnchanged) {
  tavlo::test::ModuleInstance inst;
  tavlo::test::startRecording();
  vy::Value p = properties(inst.table());
  tavlo::test::stopRecording();
  EXPECT_EQ(tavlo::test::recordedCalls(),
            (std::vector<tavlo::test::HostCall>{{"zelrtNameCaptureVyArrayR2016a", {1041648, 0}}}));
  const std::vector<std::string>& entries = tavlo::test::lastNameCaptureEntries();
  ASSERT_EQ(entries.size(), 341u);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Entries 0 to 338 are full at 256 characters, entry 339 has 76 and entry 340 is empty. That
    // makes 339 * 256 + 76 = 86860 digits in all, so a lost or cut entry is noticed.
    const size_t want = i < 339 ? 256 : (i == 339 ? 76 : 0);
    EXPECT_EQ(entries[i].size(), want) << "entry " << i;
    // The star lets the empty last entry pass; lower-case digits do not.
    EXPECT_TRUE(std::regex_match(entries[i], std::regex("[0-9A-F]*"))) << "entry " << i;
  }
  EXPECT_EQ(p.field(0, "ResolvedFunctions").classId(), vy::ClassId::Char);
}

// The decoded data lists the module's functions, each with the file that defines it.
TEST(EntryProperties, ResolvedFunctionsNameFunctionsOfTheirFiles) {
  tavlo::test::ModuleInstance inst;
  vy::Value p = properties(inst.table());
  std::string text = p.field(0, "ResolvedFunctions").text();
  // Keeps what precedes the first NUL. With no NUL, find returns npos and the whole text stays.
  text = text.substr(0, text.find('\0'));
  std::istringstream lines(text);
  std::string header;
  std::getline(lines, header);
  std::smatch m;
  // For "module functions: 12" the group yields 12, the number of lines that must follow. The
  // match refers into header, which therefore has to stay unchanged until the number is read.
  ASSERT_TRUE(std::regex_match(header, m, std::regex(R"(module functions: (\d+))"))) << header;
  const int count = std::stoi(m[1]);
  std::vector<std::string> listed;
  // Each line is a name, a tab and a path relative to the source root. A line without a tab ends
  // the test, as it can't be split.
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string name = line.substr(0, tab);
    const std::string file = line.substr(tab + 1);
    const std::string source = readFile(std::filesystem::path(TAVLO_SOURCE_DIR) / file);
    // The word boundary stops "once" from matching inside "Tavlo_once(". The name goes into the
    // pattern unescaped, so it has to be a plain identifier.
    EXPECT_TRUE(std::regex_search(source, std::regex("(^|\\n)[^\\n]*\\b" + name + "\\(")))
        << name << " is not defined in " << file;
    // Name and file are joined so that the lookup below also fails when a function is listed under
    // the wrong file.
    listed.push_back(name + "@" + file);
  }
  // Catches a list that was cut short or grew without its header being updated.
  EXPECT_EQ(static_cast<int>(listed.size()), count);
  // A sample across the api and runtime directories; these pairs must be present, and others may
  // be listed too.
  for (const char* want :
       {"plgFunction@api/entry.cpp", "zelrtPlgFcnProperties@api/entry.cpp",
        "Tavlo_once@api/entry.cpp", "JIT_init_mem_fcn@api/instance.cpp",
        "zelRegisterCoverage@api/coverage.cpp", "zexInit_real_T@runtime/zex_array.cpp"}) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), want), listed.end()) << want;
  }
}

} // namespace
