// The coverage runtime on its own: registration, counting, pass-through values, release and the
// serialized host value.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "covrt/covrt.hpp"
#include "covrt/testing.hpp"
#include "vy/value.hpp"

namespace covrt {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in namespace covrt. A
// failed comparison then prints the call, for example covrtScriptStart("", 1), instead of raw
// bytes.
void PrintTo(const RegistrationCall& c, std::ostream* os) {
  *os << c.op << "(\"" << c.text << "\"";
  for (int32_t i : c.ints) {
    *os << ", " << i;
  }
  *os << ")";
}
// The operation prints as its number in LogOp.
void PrintTo(const LogEvent& e, std::ostream* os) {
  *os << "{op " << static_cast<int>(e.op) << ", file " << e.file << ", point " << e.point
      << ", value " << e.value << "}";
}
} // namespace covrt

namespace {

using covrt::FileCoverage;

// A coverage record (the word the module keeps in its table), released when the test ends.
class Record {
public:
  Record() = default;
  // Two copies would hold the same word, and both destructors would release the data behind it.
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() {
    // One release takes off one registered file, so a record with files 0 and 3 needs two before
    // the word becomes null. A record that was never allocated skips the loop.
    while (word_ != nullptr) {
      covrtFreeInstanceData(&word_);
    }
  }
  // The runtime takes the address of the word because allocation fills it and the last release
  // sets it back to null.
  covrtInstance* get() { return &word_; }
  bool isZero() const { return word_ == nullptr; }

private:
  covrtInstance word_ = nullptr;
};

constexpr int32_t kFile = 1;

// One file with two functions, three blocks, two ifs, three conditions in two sets and a loop.
void registerSmallFile(covrtInstance* rec, int32_t file = kFile, const char* fcn0 = "unit") {
  // Allocation keeps data that is already there, so this function can be called again on one
  // record to add files with other numbers.
  covrtAllocateInstanceData(rec);
  // The counts after the file number must cover the points registered below: 2 functions, 3
  // blocks, 2 ifs, then 1 loop, 3 conditions and 2 condition sets. A point numbered beyond its
  // count is not counted when logged.
  covrtScriptInit(rec, "/src/lib/unit.cpp", file, 2, 3, 2, 0, 0, 0, 1, 0, 3, 2);
  covrtFcnInit(rec, file, 0, fcn0, 0, -1, 100);
  covrtFcnInit(rec, file, 1, "helper", 100, -1, 200);
  covrtBasicBlockInit(rec, file, 0, 10, -1, 20);
  covrtBasicBlockInit(rec, file, 1, 30, -1, 40);
  covrtBasicBlockInit(rec, file, 2, 50, -1, 60);
  covrtIfInit(rec, file, 0, 5, 9, 25, 45);
  // This if has -1 as its else position, which the record must hand back unchanged.
  covrtIfInit(rec, file, 1, 61, 70, -1, 80);
  const int32_t starts0[] = {11, 15}, ends0[] = {13, 18}, expr0[] = {0, 1, -3};
  // The 2 and the 0 after the range say that this set has two conditions and that the first is
  // condition 0 of the file. The 3 is the length of expr0.
  covrtMcdcInit(rec, file, 0, 10, 20, 2, 0, starts0, ends0, 3, expr0);
  const int32_t starts1[] = {71}, ends1[] = {75}, expr1[] = {0, -1};
  // One condition, starting at number 2, because set 0 took numbers 0 and 1.
  covrtMcdcInit(rec, file, 1, 70, 76, 1, 2, starts1, ends1, 2, expr1);
  covrtForInit(rec, file, 0, 81, 90, 99);
  // Has to come before any logging: counts for a file that has not started are dropped.
  covrtScriptStart(rec, file);
}

// Adds up every counter of the file, with both outcomes of each decision and loop, so that a count
// landing on the wrong point shows in the total even when the expected point looks right.
uint64_t totalHits(const FileCoverage& f) {
  uint64_t n = 0;
  for (const auto& p : f.functions) {
    n += p.entries;
  }
  for (const auto& p : f.blocks) {
    n += p.entries;
  }
  for (const auto& p : f.ifs) {
    n += p.trueCount + p.falseCount;
  }
  for (const auto& p : f.conditions) {
    n += p.trueCount + p.falseCount;
  }
  for (const auto& p : f.mcdc) {
    n += p.trueCount + p.falseCount;
  }
  for (const auto& p : f.loops) {
    n += p.passes + p.exits;
  }
  return n;
}

// Returned by value, so a reference bound to the result stays valid although the snapshot is gone.
// With an empty list, at throws and ends the test, where an index would read past the end.
FileCoverage onlyFile(const std::vector<FileCoverage>& files) {
  EXPECT_EQ(files.size(), 1u);
  return files.at(0);
}

TEST(CovrtPassThrough, ReturnsTheLastArgumentWhateverTheRecordHolds) {
  // The values beyond 0 and 1 show that the argument comes back whole and is not reduced to true
  // or false.
  for (int32_t v : {0, 1, -7, 2147483647}) {
    Record zero;
    Record registered;
    registerSmallFile(registered.get());
    // Three states of the record: never allocated, registered, and no address at all. The module
    // uses the returned value as its branch condition, so the value must not depend on any of
    // them.
    for (covrtInstance* rec :
         {zero.get(), registered.get(), static_cast<covrtInstance*>(nullptr)}) {
      EXPECT_EQ(covrtLogIf(rec, kFile, 0, 0, v), v);
      EXPECT_EQ(covrtLogCond(rec, kFile, 0, 1, v), v);
      EXPECT_EQ(covrtLogMcdc(rec, kFile, 0, 1, v), v);
      // Unregistered files and points pass values through as well.
      EXPECT_EQ(covrtLogIf(rec, 9, 0, 0, v), v);
      // Only conditions 0 to 2 exist in the file, so 40 lies above the range, and -1 in the next
      // line lies below it.
      EXPECT_EQ(covrtLogCond(rec, kFile, 0, 40, v), v);
      EXPECT_EQ(covrtLogMcdc(rec, kFile, 0, -1, v), v);
    }
    // Logging must not allocate the record by itself.
    EXPECT_TRUE(zero.isZero());
  }
}

// One scenario: log makes the calls, read picks the counter that should move, and expected is its
// value afterwards. The name becomes part of the test's name, so it may hold only letters, digits
// and underscores and must be unique.
struct CountCase {
  const char* name;
  std::function<void(covrtInstance*)> log;
  std::function<uint64_t(const FileCoverage&)> read;
  uint64_t expected;
  uint64_t total; // every counter of the file together
};

// Carries the cases into the single test body below; a new scenario needs only another CountCase
// in the list.
class CovrtCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(CovrtCount, CountsExactlyThePointLogged) {
  const CountCase& c = GetParam();
  Record rec;
  registerSmallFile(rec.get());
  // Each case starts from a newly registered record with every counter at zero, so the numbers
  // read below come from this call alone.
  c.log(rec.get());
  const FileCoverage& f = onlyFile(covrt::snapshot(rec.get()));
  EXPECT_EQ(c.read(f), c.expected);
  // If total is larger than expected, the rest must come from the other outcome of the same point,
  // as the cases spell out.
  EXPECT_EQ(totalHits(f), c.total);
}

INSTANTIATE_TEST_SUITE_P(
    Points, CovrtCount,
    ::testing::Values(
        CountCase{"function_entries",
                  [](covrtInstance* r) {
                    // The last argument is the function's number, so both entries go to "helper"
                    // and none to function 0.
                    covrtLogFcn(r, kFile, 1);
                    covrtLogFcn(r, kFile, 1);
                  },
                  [](const FileCoverage& f) { return f.functions[1].entries; }, 2, 2},
        CountCase{"block_entries",
                  [](covrtInstance* r) {
                    for (int i = 0; i < 3; ++i) {
                      covrtLogBasicBlock(r, kFile, 2);
                    }
                  },
                  [](const FileCoverage& f) { return f.blocks[2].entries; }, 3, 3},
        CountCase{"if_true",
                  [](covrtInstance* r) {
                    // The fourth argument is the number of the if and the fifth its value. The
                    // values 1, 0, 1 give a true count of 2, and the one false brings the total to
                    // 3.
                    covrtLogIf(r, kFile, 0, 1, 1);
                    covrtLogIf(r, kFile, 0, 1, 0);
                    covrtLogIf(r, kFile, 0, 1, 1);
                  },
                  [](const FileCoverage& f) { return f.ifs[1].trueCount; }, 2, 3},
        CountCase{"if_false",
                  [](covrtInstance* r) {
                    // The values 0 and 1 give one false and one true: expected 1, total 2.
                    covrtLogIf(r, kFile, 0, 0, 0);
                    covrtLogIf(r, kFile, 0, 0, 1);
                  },
                  [](const FileCoverage& f) { return f.ifs[0].falseCount; }, 1, 2},
        CountCase{"condition_true",
                  [](covrtInstance* r) {
                    // Condition 2 belongs to the second set but is addressed by its number in the
                    // file, not by its place in the set.
                    covrtLogCond(r, kFile, 0, 2, 1);
                    covrtLogCond(r, kFile, 0, 2, 1);
                  },
                  [](const FileCoverage& f) { return f.conditions[2].trueCount; }, 2, 2},
        CountCase{"condition_false", [](covrtInstance* r) { covrtLogCond(r, kFile, 0, 0, 0); },
                  [](const FileCoverage& f) { return f.conditions[0].falseCount; }, 1, 1},
        CountCase{"mcdc_outcomes",
                  [](covrtInstance* r) {
                    // The values 0, 1, 0 on set 1 give a false count of 2 and a total of 3.
                    covrtLogMcdc(r, kFile, 0, 1, 0);
                    covrtLogMcdc(r, kFile, 0, 1, 1);
                    covrtLogMcdc(r, kFile, 0, 1, 0);
                  },
                  [](const FileCoverage& f) { return f.mcdc[1].falseCount; }, 2, 3},
        CountCase{"loop_passes",
                  [](covrtInstance* r) {
                    // A nonzero value is a pass through the loop body and a zero is the exit, so
                    // 1, 1, 0 gives 2 passes and 1 exit.
                    covrtLogFor(r, kFile, 0, 0, 1);
                    covrtLogFor(r, kFile, 0, 0, 1);
                    covrtLogFor(r, kFile, 0, 0, 0);
                  },
                  [](const FileCoverage& f) { return f.loops[0].passes; }, 2, 3},
        CountCase{"loop_exits",
                  [](covrtInstance* r) {
                    covrtLogFor(r, kFile, 0, 0, 1);
                    covrtLogFor(r, kFile, 0, 0, 0);
                  },
                  [](const FileCoverage& f) { return f.loops[0].exits; }, 1, 2},
        // Points that were never registered count nowhere.
        CountCase{"outside_registration",
                  [](covrtInstance* r) {
                    // The numbers sit just outside the registered ranges: functions end at 1, ifs
                    // at 1, conditions at 2, sets at 1 and loops at 0, and the block number is -1.
                    // The last three calls name files on either side of file 1 and below zero.
                    covrtLogFcn(r, kFile, 2);
                    covrtLogBasicBlock(r, kFile, -1);
                    covrtLogIf(r, kFile, 0, 2, 1);
                    covrtLogCond(r, kFile, 0, 3, 1);
                    covrtLogMcdc(r, kFile, 0, 2, 1);
                    covrtLogFor(r, kFile, 0, 1, 1);
                    covrtLogFcn(r, 0, 0);
                    covrtLogFcn(r, 2, 0);
                    covrtLogFcn(r, -1, 0);
                  },
                  [](const FileCoverage&) { return uint64_t{0}; }, 0, 0}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// Reads back through the snapshot what registerSmallFile passed in. Most checks use the second or
// a later point of a kind, which would show positions stored under the wrong number.
TEST(CovrtRegistration, KeepsEveryPositionGiven) {
  Record rec;
  registerSmallFile(rec.get());
  const FileCoverage& f = onlyFile(covrt::snapshot(rec.get()));
  EXPECT_EQ(f.file, kFile);
  EXPECT_EQ(f.path, "/src/lib/unit.cpp");
  ASSERT_EQ(f.functions.size(), 2u);
  EXPECT_EQ(f.functions[1].name, "helper");
  EXPECT_EQ(f.functions[1].start, 100);
  EXPECT_EQ(f.functions[1].end, 200);
  ASSERT_EQ(f.blocks.size(), 3u);
  EXPECT_EQ(f.blocks[1].start, 30);
  EXPECT_EQ(f.blocks[1].end, 40);
  ASSERT_EQ(f.ifs.size(), 2u);
  // The first if keeps its else position and the second its -1, so the two cases stay
  // distinguishable.
  EXPECT_EQ(f.ifs[0].elsePos, 25);
  EXPECT_EQ(f.ifs[1].elsePos, -1);
  EXPECT_EQ(f.ifs[1].end, 80);
  // Condition positions come from the sets, numbered across the file.
  ASSERT_EQ(f.conditions.size(), 3u);
  // Set 0 has starts 11 and 15 and ends 13 and 18, which gives condition 0 the range 11 to 13 and
  // condition 1 the range 15 to 18. Condition 2 takes 71 to 75 from set 1.
  EXPECT_EQ(f.conditions[0].start, 11);
  EXPECT_EQ(f.conditions[1].end, 18);
  EXPECT_EQ(f.conditions[2].start, 71);
  EXPECT_EQ(f.conditions[2].end, 75);
  ASSERT_EQ(f.mcdc.size(), 2u);
  EXPECT_EQ(f.mcdc[0].expression, (std::vector<int32_t>{0, 1, -3}));
  // This ties the set to the file-wide numbering: its only condition is conditions[2].
  EXPECT_EQ(f.mcdc[1].firstCondition, 2);
  ASSERT_EQ(f.loops.size(), 1u);
  EXPECT_EQ(f.loops[0].headerEnd, 90);
}

TEST(CovrtRegistration, LogsNothingBeforeTheFileStarts) {
  Record rec;
  covrtAllocateInstanceData(rec.get());
  // One function and one block are declared by count only. No init call follows for either, and
  // the block is still counted below, so the counters exist from this call on.
  covrtScriptInit(rec.get(), "/a.cpp", 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  // Logged before covrtScriptStart and therefore dropped; the block logged after it counts.
  covrtLogFcn(rec.get(), 0, 0);
  covrtScriptStart(rec.get(), 0);
  covrtLogBasicBlock(rec.get(), 0, 0);
  const FileCoverage& f = onlyFile(covrt::snapshot(rec.get()));
  EXPECT_EQ(f.functions[0].entries, 0u);
  EXPECT_EQ(f.blocks[0].entries, 1u);
}

TEST(CovrtRegistration, AllocatingAgainKeepsTheData) {
  Record rec;
  registerSmallFile(rec.get(), 0);
  covrtLogFcn(rec.get(), 0, 0);
  // Calls covrtAllocateInstanceData a second time on the same record. If that replaced the data,
  // file 0 and its one function entry would be lost.
  registerSmallFile(rec.get(), 3);
  const std::vector<FileCoverage> files = covrt::snapshot(rec.get());
  // The snapshot lists only registered files, so the gap between 0 and 3 leaves no empty entries,
  // and an index into it is not a file number.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].file, 0);
  EXPECT_EQ(files[0].functions[0].entries, 1u);
  EXPECT_EQ(files[1].file, 3);
}

TEST(CovrtRegistration, NegativeCountsRegisterNoPoints) {
  Record rec;
  covrtAllocateInstanceData(rec.get());
  // A negative count acts as zero. The file itself is still registered, which is why onlyFile
  // finds one entry below.
  covrtScriptInit(rec.get(), "/a.cpp", 0, -1, -5, -1, 0, 0, 0, -2, 0, -3, -1);
  // With no functions in the file, registering and logging function 0 must both be ignored and not
  // write outside the empty list.
  covrtFcnInit(rec.get(), 0, 0, "a", 0, -1, 1);
  covrtScriptStart(rec.get(), 0);
  covrtLogFcn(rec.get(), 0, 0);
  const FileCoverage& f = onlyFile(covrt::snapshot(rec.get()));
  EXPECT_TRUE(f.functions.empty());
  EXPECT_TRUE(f.blocks.empty());
  EXPECT_TRUE(f.loops.empty());
  EXPECT_TRUE(f.conditions.empty());
}

// covrtAllocateInstanceData is left out here. The other registration calls must leave the null
// word alone and not create the data themselves.
TEST(CovrtRegistration, InitOnAZeroRecordDoesNothing) {
  Record rec;
  covrtScriptInit(rec.get(), "/a.cpp", 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  covrtFcnInit(rec.get(), 0, 0, "a", 0, -1, 1);
  covrtScriptStart(rec.get(), 0);
  EXPECT_TRUE(rec.isZero());
  EXPECT_TRUE(covrt::snapshot(rec.get()).empty());
}

// Releases are counted per registered file. With files 0 to 3, three releases leave the data in
// place and the fourth frees it. Files 2 and 5 need two releases, which shows that the number of
// files decides and not the highest file number.
TEST(CovrtRelease, FreesOnceEveryRegisteredFileIsReleased) {
  struct Case {
    std::vector<int32_t> files;
  };
  for (const Case& c : {Case{{0}}, Case{{0, 1, 2, 3}}, Case{{2, 5}}}) {
    Record rec;
    for (int32_t file : c.files) {
      registerSmallFile(rec.get(), file);
    }
    // Stops one release short of the number of files; the last one follows the loop.
    for (size_t i = 0; i + 1 < c.files.size(); ++i) {
      covrtFreeInstanceData(rec.get());
      EXPECT_FALSE(rec.isZero()) << "after release " << i + 1 << " of " << c.files.size();
      // The data stays readable until the last file goes.
      EXPECT_EQ(covrt::snapshot(rec.get()).size(), c.files.size());
    }
    // The release of the last file also sets the caller's word to null, which makes the further
    // releases below harmless.
    covrtFreeInstanceData(rec.get());
    EXPECT_TRUE(rec.isZero());
    // Further releases, and releases of a null record address, are harmless.
    covrtFreeInstanceData(rec.get());
    covrtFreeInstanceData(nullptr);
    EXPECT_TRUE(rec.isZero());
  }
}

// With no file registered there is nothing to count down, so a single release is enough and the
// data is not kept forever.
TEST(CovrtRelease, DataWithoutFilesGoesAtTheFirstRelease) {
  Record rec;
  covrtAllocateInstanceData(rec.get());
  EXPECT_FALSE(rec.isZero());
  covrtFreeInstanceData(rec.get());
  EXPECT_TRUE(rec.isZero());
}

TEST(CovrtHooks, PassThroughModeCountsNothing) {
  Record rec;
  registerSmallFile(rec.get());
  {
    // The mode holds until the end of this block, and the destructor brings back normal counting,
    // as the check after the block shows.
    covrt::ScopedPassThrough off;
    EXPECT_EQ(covrt::loggingMode(), covrt::LoggingMode::PassThrough);
    covrtLogFcn(rec.get(), kFile, 0);
    covrtLogBasicBlock(rec.get(), kFile, 0);
    // Even with counting off the value has to come back, since the calling code branches on it.
    EXPECT_EQ(covrtLogIf(rec.get(), kFile, 0, 0, 1), 1);
    EXPECT_EQ(covrtLogCond(rec.get(), kFile, 0, 0, 0), 0);
    EXPECT_EQ(covrtLogMcdc(rec.get(), kFile, 0, 0, 1), 1);
    covrtLogFor(rec.get(), kFile, 0, 0, 1);
  }
  EXPECT_EQ(covrt::loggingMode(), covrt::LoggingMode::Normal);
  EXPECT_EQ(totalHits(onlyFile(covrt::snapshot(rec.get()))), 0u);
  // The same call that was ignored inside the block counts now, so the record itself was not
  // changed by the mode.
  covrtLogFcn(rec.get(), kFile, 0);
  EXPECT_EQ(totalHits(onlyFile(covrt::snapshot(rec.get()))), 1u);
}

TEST(CovrtHooks, TraceSeesEveryLoggingCallInOrder) {
  using covrt::LogEvent;
  using covrt::LogOp;
  // A record without data counts nothing, yet its logging calls must still be traced.
  Record zero;
  Record rec;
  registerSmallFile(rec.get());
  covrt::ScopedLogTrace trace;
  // The same six calls go to both records, one record after the other, so the trace should hold
  // the same sequence twice.
  for (covrtInstance* r : {zero.get(), rec.get()}) {
    covrtLogFcn(r, kFile, 1);
    covrtLogBasicBlock(r, kFile, 2);
    covrtLogCond(r, kFile, 0, 2, 1);
    covrtLogMcdc(r, kFile, 0, 1, 0);
    covrtLogIf(r, kFile, 0, 1, 0);
    covrtLogFor(r, kFile, 0, 0, 0);
  }
  // Function and block calls carry no value and are traced with 0. The events do not name the
  // record, so both rounds compare equal to this one list.
  const std::vector<LogEvent> once = {{LogOp::Fcn, kFile, 1, 0},  {LogOp::BasicBlock, kFile, 2, 0},
                                      {LogOp::Cond, kFile, 2, 1}, {LogOp::Mcdc, kFile, 1, 0},
                                      {LogOp::If, kFile, 1, 0},   {LogOp::For, kFile, 0, 0}};
  std::vector<LogEvent> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(trace.events(), twice);
  // Tracing does not stop counting.
  EXPECT_EQ(totalHits(onlyFile(covrt::snapshot(rec.get()))), 6u);
}

TEST(CovrtHooks, RegistrationLogHoldsEveryIntegerInOrder) {
  // Opened before the registration, since it collects only calls made while it exists.
  covrt::ScopedRegistrationLog log;
  Record rec;
  registerSmallFile(rec.get());
  const auto& calls = log.calls();
  // Thirteen calls: allocation, script, 2 functions, 3 blocks, 2 ifs, 2 condition sets, 1 loop and
  // the start. The indexes below follow that order, so the ifs are 7 and 8 and the sets 9 and 10.
  ASSERT_EQ(calls.size(), 13u);
  EXPECT_EQ(calls[0], (covrt::RegistrationCall{"covrtAllocateInstanceData", "", {}}));
  EXPECT_EQ(calls[1],
            (covrt::RegistrationCall{
                "covrtScriptInit", "/src/lib/unit.cpp", {kFile, 2, 3, 2, 0, 0, 0, 1, 0, 3, 2}}));
  EXPECT_EQ(calls[2], (covrt::RegistrationCall{"covrtFcnInit", "unit", {kFile, 0, 0, -1, 100}}));
  EXPECT_EQ(calls[8], (covrt::RegistrationCall{"covrtIfInit", "", {kFile, 1, 61, 70, -1, 80}}));
  // Arrays are written out in place: after the file, set, range, condition count and first
  // condition come the starts 11, 15, the ends 13, 18, the length 3 and then the expression
  // itself.
  EXPECT_EQ(calls[9],
            (covrt::RegistrationCall{
                "covrtMcdcInit", "", {kFile, 0, 10, 20, 2, 0, 11, 15, 13, 18, 3, 0, 1, -3}}));
  EXPECT_EQ(calls[12], (covrt::RegistrationCall{"covrtScriptStart", "", {kFile}}));
}

// ---- serialized layout ----

std::vector<std::string> fieldsOf(vy::View v) {
  return v.fieldNames();
}

// The order matters here, because the comparisons with fieldNames() are by position.
const std::vector<std::string> kFileFields = {"file", "name",       "path", "functions", "blocks",
                                              "ifs",  "conditions", "mcdc", "loops"};

TEST(CovrtSerialize, ZeroRecordGivesAnEmptyFileList) {
  Record rec;
  // The serialized array is handed to a Value, which releases it at the end of the test. It does
  // not depend on the record's own lifetime.
  vy::Value v = vy::Value::adopt(covrtSerializeInstanceData(rec.get()));
  ASSERT_TRUE(v);
  EXPECT_EQ(v.classId(), vy::ClassId::Struct);
  EXPECT_EQ(v.dims(), (std::vector<size_t>{1, 1}));
  EXPECT_EQ(fieldsOf(v), (std::vector<std::string>{"files"}));
  vy::View files = v.field(0, "files");
  ASSERT_TRUE(files);
  EXPECT_EQ(files.classId(), vy::ClassId::Struct);
  // No files gives a 1 by 0 struct array, not a missing field, so a reader can loop over it
  // without a special case.
  EXPECT_EQ(files.dims(), (std::vector<size_t>{1, 0}));
  EXPECT_EQ(fieldsOf(files), kFileFields);
}

// Counts and positions are all serialized as numeric scalars, so one helper reads both. The index
// i is a position in the struct array, starting at 0.
double num(vy::View s, size_t i, const char* field) {
  return s.field(i, field).asDouble();
}

TEST(CovrtSerialize, RegisteredFilesCarryPositionsAndCounts) {
  Record rec;
  // File 3 is registered before file 0, so that the order found below comes from the file numbers
  // and not from the order of registration.
  registerSmallFile(rec.get(), 3);
  registerSmallFile(rec.get(), 0, "");
  covrtLogFcn(rec.get(), 3, 1);
  covrtLogBasicBlock(rec.get(), 3, 2);
  // If 0 of file 3 gets the values 1, 0, 0, which should come out as one true and two false.
  covrtLogIf(rec.get(), 3, 0, 0, 1);
  covrtLogIf(rec.get(), 3, 0, 0, 0);
  covrtLogIf(rec.get(), 3, 0, 0, 0);
  covrtLogCond(rec.get(), 3, 0, 2, 0);
  covrtLogMcdc(rec.get(), 3, 0, 0, 1);
  covrtLogFor(rec.get(), 3, 0, 0, 1);
  covrtLogFor(rec.get(), 3, 0, 0, 0);

  vy::Value v = vy::Value::adopt(covrtSerializeInstanceData(rec.get()));
  vy::View files = v.field(0, "files");
  // Two files give two elements, although the highest file number is 3. File 3 is therefore
  // element 1 in the checks below.
  ASSERT_EQ(files.dims(), (std::vector<size_t>{1, 2}));
  EXPECT_EQ(fieldsOf(files), kFileFields);
  // File-number order; a file without a named function 0 is named after its path.
  EXPECT_EQ(num(files, 0, "file"), 0.0);
  EXPECT_EQ(files.field(0, "name").text(), "unit");
  EXPECT_EQ(num(files, 1, "file"), 3.0);
  EXPECT_EQ(files.field(1, "name").text(), "unit");
  EXPECT_EQ(files.field(1, "path").text(), "/src/lib/unit.cpp");

  // Registering file 0 again with another name for function 0 changes the name in the next
  // serialization. The value v was built before and is not affected, so files can still be read
  // afterwards.
  registerSmallFile(rec.get(), 0, "tavlo");
  vy::Value renamed = vy::Value::adopt(covrtSerializeInstanceData(rec.get()));
  EXPECT_EQ(renamed.field(0, "files").field(0, "name").text(), "tavlo");

  // From here on the checks read element 1, which is file 3, the only file with logged calls.
  vy::View fcns = files.field(1, "functions");
  EXPECT_EQ(fcns.dims(), (std::vector<size_t>{1, 2}));
  EXPECT_EQ(fieldsOf(fcns), (std::vector<std::string>{"name", "start", "end", "entries"}));
  EXPECT_EQ(fcns.field(1, "name").text(), "helper");
  EXPECT_EQ(num(fcns, 1, "start"), 100.0);
  EXPECT_EQ(num(fcns, 1, "end"), 200.0);
  EXPECT_EQ(num(fcns, 1, "entries"), 1.0);
  // Function 0 was registered but not logged, so it is listed with a count of zero and not left
  // out.
  EXPECT_EQ(num(fcns, 0, "entries"), 0.0);

  vy::View blocks = files.field(1, "blocks");
  EXPECT_EQ(blocks.dims(), (std::vector<size_t>{1, 3}));
  EXPECT_EQ(fieldsOf(blocks), (std::vector<std::string>{"start", "end", "entries"}));
  EXPECT_EQ(num(blocks, 2, "start"), 50.0);
  EXPECT_EQ(num(blocks, 2, "entries"), 1.0);

  vy::View ifs = files.field(1, "ifs");
  EXPECT_EQ(fieldsOf(ifs),
            (std::vector<std::string>{"if", "cond_end", "else", "end", "true", "false"}));
  EXPECT_EQ(num(ifs, 0, "if"), 5.0);
  EXPECT_EQ(num(ifs, 0, "cond_end"), 9.0);
  EXPECT_EQ(num(ifs, 0, "else"), 25.0);
  // The missing else position stays -1 as a number in the serialized form.
  EXPECT_EQ(num(ifs, 1, "else"), -1.0);
  EXPECT_EQ(num(ifs, 0, "true"), 1.0);
  EXPECT_EQ(num(ifs, 0, "false"), 2.0);

  vy::View conds = files.field(1, "conditions");
  EXPECT_EQ(conds.dims(), (std::vector<size_t>{1, 3}));
  EXPECT_EQ(fieldsOf(conds), (std::vector<std::string>{"start", "end", "true", "false"}));
  // Condition 2 takes its start from the second set, so the file-wide numbering survives
  // serialization.
  EXPECT_EQ(num(conds, 2, "start"), 71.0);
  EXPECT_EQ(num(conds, 2, "false"), 1.0);

  vy::View mcdc = files.field(1, "mcdc");
  // The expression and the number of the first condition are not serialized; they can be read only
  // through the snapshot.
  EXPECT_EQ(fieldsOf(mcdc), (std::vector<std::string>{"start", "end", "true", "false"}));
  EXPECT_EQ(num(mcdc, 0, "end"), 20.0);
  EXPECT_EQ(num(mcdc, 0, "true"), 1.0);

  vy::View loops = files.field(1, "loops");
  EXPECT_EQ(loops.dims(), (std::vector<size_t>{1, 1}));
  EXPECT_EQ(fieldsOf(loops),
            (std::vector<std::string>{"for", "header_end", "end", "passes", "exits"}));
  EXPECT_EQ(num(loops, 0, "for"), 81.0);
  EXPECT_EQ(num(loops, 0, "header_end"), 90.0);
  // The values 1 and 0 logged for the loop make one pass and one exit.
  EXPECT_EQ(num(loops, 0, "passes"), 1.0);
  EXPECT_EQ(num(loops, 0, "exits"), 1.0);

  // A file without points of a kind still has its (empty) struct array with the fields.
  Record bare;
  covrtAllocateInstanceData(bare.get());
  // All counts are zero and covrtScriptStart is never called, and the file is still serialized.
  covrtScriptInit(bare.get(), "/x/grid.cpp", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  vy::Value b = vy::Value::adopt(covrtSerializeInstanceData(bare.get()));
  vy::View bf = b.field(0, "files");
  // There is no function 0 to take a name from, so /x/grid.cpp gives "grid": the directory and the
  // extension are dropped.
  EXPECT_EQ(bf.field(0, "name").text(), "grid");
  EXPECT_EQ(bf.field(0, "loops").dims(), (std::vector<size_t>{1, 0}));
  EXPECT_EQ(fieldsOf(bf.field(0, "loops")),
            (std::vector<std::string>{"for", "header_end", "end", "passes", "exits"}));
}

} // namespace
