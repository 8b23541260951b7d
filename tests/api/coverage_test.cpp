// Coverage registration and the coverage that the analysis logs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/Tavlo.h"
#include "api/entry.h"
#include "api/record_table.h"
#include "correlation/xcorr2_norm.h"
#include "covrt/covrt.hpp"
#include "tests/support/module_harness.hpp"
#include "vy/value.hpp"

namespace covrt {
// gtest finds this by argument-dependent lookup, which is why it sits in covrt. A mismatch then
// prints as a call, for instance covrtFcnInit("Tavlo", 0, 0, 0, -1, 2610).
void PrintTo(const RegistrationCall& c, std::ostream* os) {
  *os << c.op << "(\"" << c.text << "\"";
  for (int32_t i : c.ints) {
    *os << ", " << i;
  }
  *os << ")";
}
} // namespace covrt

namespace {

using covrt::FileCoverage;
using covrt::LogEvent;
using covrt::LogOp;
using covrt::RegistrationCall;

// ---- registration: every point of the four instrumented files ----

struct SetOfConditions {
  // One decision made of several conditions. first is the file-wide number of its first condition:
  // the second set of analysis/Tavlo.cpp starts at 2 because the first set holds conditions 0 and
  // 1. starts and ends run in parallel, one entry per condition.
  int32_t start, end, first;
  std::vector<int32_t> starts, ends, expr;
};

// Expected registration of one file. An entry's position in its list is the point number that the
// logging tests use, so reordering a list renumbers its points. counts must agree with the lists:
// entry 0 is the file number, entries 1, 2, 3 and 7 count functions, blocks, ifs and loops, and
// entries 9 and 10 count conditions and sets. For the first file that is 1, 18, 7, 2, 4 and 2. An
// else position of -1 marks an if without an else.
struct FileTable {
  const char* path;            // below the source root, as registered
  std::vector<int32_t> counts; // the eleven integers of the file's script registration
  std::vector<std::pair<const char*, std::pair<int32_t, int32_t>>> functions;
  std::vector<std::pair<int32_t, int32_t>> blocks;
  std::vector<std::vector<int32_t>> ifs; // if, end of condition, else, end
  std::vector<SetOfConditions> sets;
  std::vector<std::vector<int32_t>> loops; // for, end of header, end
};

// The list is in file-number order, so the entry at index n describes file n. It is built on the
// first call and shared afterwards.
const std::vector<FileTable>& instrumentedFiles() {
  static const std::vector<FileTable> files = {
      {"analysis/Tavlo.cpp",
       {0, 1, 18, 7, 0, 0, 0, 2, 0, 4, 2},
       {{"Tavlo", {0, 2610}}},
       {{341, 767},
        {793, 805},
        {812, 845},
        {852, 892},
        {1063, 1560},
        {1574, 1580},
        {1590, 1619},
        {1643, 1659},
        {1674, 1703},
        {1717, 1723},
        {1733, 1763},
        {1787, 1803},
        {1817, 2174},
        {2257, 2325},
        {2341, 2387},
        {2470, 2503},
        {2517, 2565},
        {2582, 2605}},
       {{770, 791, 807, 850},
        {1562, 1572, -1, 1585},
        {1621, 1641, -1, 1664},
        {1705, 1715, -1, 1728},
        {1765, 1785, -1, 1807},
        {2218, 2250, 2330, 2395},
        {2400, 2464, -1, 2511}},
       {{2221, 2250, 0, {2222, 2238}, {2233, 2249}, {0, 1, -3}},
        {2403, 2464, 2, {2405, 2437}, {2430, 2462}, {0, 1, -2}}},
       {{895, 910, 2578}, {1043, 1058, 2574}}},
      {"analysis/grid.cpp",
       {1, 1, 8, 3, 0, 0, 0, 0, 0, 0, 0},
       {{"tesqwindowsize32", {0, 1100}}},
       {{423, 434},
        {456, 510},
        {519, 547},
        {581, 603},
        {612, 628},
        {662, 684},
        {693, 709},
        {738, 1097}},
       {{437, 453, 512, 552}, {554, 578, 605, 633}, {635, 659, 686, 714}},
       {},
       {}},
      {"correlation/xcorr2_norm.cpp",
       {2, 10, 15, 7, 0, 0, 0, 0, 0, 3, 2},
       {{"xcorr2_norm", {0, 3525}},
        {"local_sum", {3525, 4030}},
        {"xcorr2_fast", {4030, 4469}},
        {"freqxcorr", {4469, 4775}},
        {"time_conv2", {4775, 5441}},
        {"time_fft2", {5441, 6298}},
        {"ParseInputs", {6298, 6944}},
        {"shiftData", {6944, 7242}},
        {"checkSizesTandA", {7242, 7541}},
        {"checkIfFlat", {7541, 7653}}},
       {{1878, 3465},
        {3833, 3968},
        {4070, 4274},
        {4326, 4358},
        {4369, 4404},
        {4559, 4714},
        {5266, 5380},
        {5551, 5738},
        {5753, 5760},
        {5829, 5848},
        {5856, 5874},
        {6355, 6862},
        {6971, 7053},
        {7080, 7097},
        {7130, 7143}},
       {{4296, 4321, 4360, 4409},
        {5741, 5748, 5762, 5854},
        {7055, 7070, -1, 7161},
        {7109, 7121, -1, 7152},
        {7273, 7288, -1, 7350},
        {7352, 7397, -1, 7460},
        {7566, 7583, -1, 7652}},
       {{7058, 7070, 0, {7059}, {7070}, {0, -1}},
        {7355, 7397, 1, {7355, 7378}, {7374, 7397}, {0, 1, -2}}},
       {}},
      {"analysis/findpeak32.cpp",
       {3, 1, 5, 2, 0, 0, 0, 0, 0, 7, 2},
       {{"findpeak32", {0, 1384}}},
       {{67, 140}, {246, 252}, {384, 857}, {969, 975}, {1070, 1373}},
       {{147, 231, 281, 1383}, {864, 901, 1380, 1383}},
       {{150,
         231,
         0,
         {151, 171, 183, 203, 215},
         {159, 179, 199, 211, 231},
         {0, -1, 1, -2, 2, -2, 3, -2, 4, -2}},
        {867, 901, 5, {867, 886}, {882, 901}, {0, 1, -2}}},
       {}}};
  return files;
}

// Flattens the tables into the exact call sequence: for each file an allocation, the script
// header, then functions, blocks, ifs, condition sets and loops, and last the script start. With
// the present tables that makes 33 + 15 + 37 + 13 = 98 calls.
std::vector<RegistrationCall> expectedRegistration() {
  std::vector<RegistrationCall> calls;
  for (const FileTable& f : instrumentedFiles()) {
    const int32_t file = f.counts[0];
    calls.push_back({"covrtAllocateInstanceData", "", {}});
    calls.push_back({"covrtScriptInit", f.path, f.counts});
    for (size_t i = 0; i < f.functions.size(); ++i) {
      const auto& [name, span] = f.functions[i];
      calls.push_back(
          {"covrtFcnInit", name, {file, static_cast<int32_t>(i), span.first, -1, span.second}});
    }
    for (size_t i = 0; i < f.blocks.size(); ++i) {
      calls.push_back({"covrtBasicBlockInit",
                       "",
                       {file, static_cast<int32_t>(i), f.blocks[i].first, -1, f.blocks[i].second}});
    }
    for (size_t i = 0; i < f.ifs.size(); ++i) {
      // File and point number come first, then the positions as listed: the first if of file 0
      // gives 0, 0, 770, 791, 807, 850.
      std::vector<int32_t> ints{file, static_cast<int32_t>(i)};
      ints.insert(ints.end(), f.ifs[i].begin(), f.ifs[i].end());
      calls.push_back({"covrtIfInit", "", ints});
    }
    for (size_t i = 0; i < f.sets.size(); ++i) {
      const SetOfConditions& s = f.sets[i];
      // The two variable-length parts carry their sizes: the number of conditions comes before
      // first, and the length of expr directly before expr. The first set of file 0 becomes 0, 0,
      // 2221, 2250, 2, 0, then 2222, 2238, then 2233, 2249, then 3 and 0, 1, -3.
      std::vector<int32_t> ints{
          file,   static_cast<int32_t>(i), s.start, s.end, static_cast<int32_t>(s.starts.size()),
          s.first};
      ints.insert(ints.end(), s.starts.begin(), s.starts.end());
      ints.insert(ints.end(), s.ends.begin(), s.ends.end());
      ints.push_back(static_cast<int32_t>(s.expr.size()));
      ints.insert(ints.end(), s.expr.begin(), s.expr.end());
      calls.push_back({"covrtMcdcInit", "", ints});
    }
    for (size_t i = 0; i < f.loops.size(); ++i) {
      std::vector<int32_t> ints{file, static_cast<int32_t>(i)};
      ints.insert(ints.end(), f.loops[i].begin(), f.loops[i].end());
      calls.push_back({"covrtForInit", "", ints});
    }
    calls.push_back({"covrtScriptStart", "", {file}});
  }
  return calls;
}

// Registration calls covrtAllocateInstanceData once per file, and this makes one matching release
// for each. The 4 has to follow the number of instrumented files.
void releaseCoverage(void** t) {
  for (int i = 0; i < 4; ++i) {
    covrtFreeInstanceData(static_cast<covrtInstance*>(t[ZEL_ENTRY_COVERAGE]));
  }
}

TEST(CoverageRegistration, PassesEveryIntegerOfTheFourFilesInOrder) {
  tavlo::test::ModuleInstance inst;
  std::vector<RegistrationCall> got;
  {
    covrt::ScopedRegistrationLog log;
    // Only the registration runs inside the log's scope; the calls are copied out before the log
    // is destroyed.
    Tavlo_once(inst.table());
    got = log.calls();
  }
  const std::vector<RegistrationCall> want = expectedRegistration();
  // Fatal, because the loop below indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << "call " << i;
  }
  releaseCoverage(inst.table());
}

// ---- what the analysis logs ----

constexpr int32_t kRows = 480;
constexpr int32_t kCols = 640;

// A speckle texture: smoothed pseudo-random values, so every window correlates sharply.
std::vector<double> speckle(uint32_t seed) {
  std::vector<double> noise(static_cast<size_t>(kRows) * kCols);
  uint32_t s = seed;
  for (double& v : noise) {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform. The
    // low bits of such a generator repeat quickly; dropping eight and dividing by 2^24 leaves
    // values from 0 up to, but not including, 1.
    s = s * 1664525u + 1013904223u;
    v = static_cast<double>(s >> 8) / 16777216.0;
  }
  std::vector<double> im(noise.size());
  for (int32_t c = 0; c < kCols; ++c) {
    for (int32_t r = 0; r < kRows; ++r) {
      // Sum over the 3 x 3 neighbourhood, left undivided. Clamping repeats the edges, so the
      // corner pixel (0, 0) counts its own noise value four times.
      double sum = 0;
      for (int32_t dc = -1; dc <= 1; ++dc) {
        for (int32_t dr = -1; dr <= 1; ++dr) {
          const int32_t rr = std::clamp(r + dr, 0, kRows - 1);
          const int32_t cc = std::clamp(c + dc, 0, kCols - 1);
          sum += noise[rr + static_cast<size_t>(kRows) * cc];
        }
      }
      im[r + static_cast<size_t>(kRows) * c] = sum;
    }
  }
  return im;
}

// im2: the left half of im1 in place, the right half moved down by `rows` and right by `cols`
// (edges repeat), so that a limit between the two displacements rejects only some windows.
std::vector<double> shifted(const std::vector<double>& im, int32_t rows, int32_t cols) {
  std::vector<double> out(im.size());
  for (int32_t c = 0; c < kCols; ++c) {
    const bool moved = c >= kCols / 2;
    for (int32_t r = 0; r < kRows; ++r) {
      // Each output pixel looks up its source, hence the subtraction. With rows = 2 and cols = -1,
      // pixel (10, 320) reads (8, 321): the content moves two rows down and one column left. At
      // column 639 the source column 640 is clamped back to 639.
      const int32_t rr = std::clamp(moved ? r - rows : r, 0, kRows - 1);
      const int32_t cc = std::clamp(moved ? c - cols : c, 0, kCols - 1);
      out[r + static_cast<size_t>(kRows) * c] = im[rr + static_cast<size_t>(kRows) * cc];
    }
  }
  return out;
}

// Filled by position throughout, so the field order matters. Limits of 0 select the driver's
// defaults only when both are 0.
struct Settings {
  double nx, ny, ox, oy, iuMax, ivMax;
};

struct Results {
  tavlo::test::RealMatrix xi, yi, iu, iv;
};

// Both images are function-local statics: they are computed once for all tests, and image2 can
// rely on image1 being ready whatever is called first.
const std::vector<double>& image1() {
  static const std::vector<double> im = speckle(7);
  return im;
}
const std::vector<double>& image2() {
  static const std::vector<double> im = shifted(image1(), 2, -1);
  return im;
}

// One analysis run on the module instance, natively.
Results runTavlo(void** t, const Settings& s) {
  const double* im1 = image1().data();
  const double* im2 = image2().data();
  // The outputs start as empty arrays that Tavlo resizes. They belong to this function, which
  // frees them after the run.
  zexArray_real_T* xi = tavlo::test::makeRealArray(0, 0, {});
  zexArray_real_T* yi = tavlo::test::makeRealArray(0, 0, {});
  zexArray_real_T* iu = tavlo::test::makeRealArray(0, 0, {});
  zexArray_real_T* iv = tavlo::test::makeRealArray(0, 0, {});
  auto body = [&](const zelrtStack* sp) {
    Tavlo(t, sp, im1, im2, s.nx, s.ny, s.ox, s.oy, s.iuMax, s.ivMax, 0.0, xi, yi, iu, iv);
    tavlo::test::keepArray(xi);
    tavlo::test::keepArray(yi);
    tavlo::test::keepArray(iu);
    tavlo::test::keepArray(iv);
  };
  std::optional<zelrt::PendingError> err = tavlo::test::runModule(body);
  // Non-fatal because the function returns a value; a failed run is reported here and the caller
  // continues.
  EXPECT_FALSE(err) << tavlo::test::describe(err);
  // The values have to be copied out before the arrays are freed below. The order follows the
  // fields of Results.
  Results r{tavlo::test::readRealArray(xi), tavlo::test::readRealArray(yi),
            tavlo::test::readRealArray(iu), tavlo::test::readRealArray(iv)};
  tavlo::test::freeArray(xi);
  tavlo::test::freeArray(yi);
  tavlo::test::freeArray(iu);
  tavlo::test::freeArray(iv);
  return r;
}

// Ends an instance that was entered through plgFunction, in place of releaseCoverage. The root TLS
// is requested before the exit function runs, as it is before plgFunction. A fatal failure here
// leaves only this helper, not the calling test.
void atExit(void** t) {
  ASSERT_NE(plgFunctionCreateRootTLS(t), nullptr);
  auto body = [&](const zelrtStack*) { plgFunctionAtExit(t); };
  std::optional<zelrt::PendingError> err = tavlo::test::runModule(body);
  ASSERT_FALSE(err) << tavlo::test::describe(err);
}

// An instance whose coverage is registered, released at the end.
class Registered {
public:
  Registered() { Tavlo_once(inst_.table()); }
  // The destructor body runs before inst_ is destroyed, so the table is still there when coverage
  // is released.
  ~Registered() { releaseCoverage(inst_.table()); }
  void** table() const { return inst_.table(); }
  // Takes a new snapshot at each call, so the counts are those reached at that moment and do not
  // follow later runs. A file number out of range throws.
  FileCoverage file(int32_t n) const {
    const std::vector<FileCoverage> files =
        covrt::snapshot(static_cast<covrtInstance*>(inst_.table()[ZEL_ENTRY_COVERAGE]));
    return files.at(static_cast<size_t>(n));
  }

private:
  tavlo::test::ModuleInstance inst_;
};

// 32 x 32 windows two apart along each axis: a 2 x 2 grid.
constexpr Settings kGrid2x2{32, 32, -6, -9, 0, 0};

// The whole host call through plgFunction: the first call registers, the analysis logs.
TEST(CoverageLogging, TwoByTwoGridThroughTheEntry) {
  tavlo::test::ModuleInstance inst;
  void** t = inst.table();
  // in owns the nine arguments, and prhs below only borrows their pointers, so in must outlive the
  // call. The order is the two images, the six settings and the mode.
  std::vector<vy::Value> in;
  in.push_back(vy::Value::matrix<double>(kRows, kCols, std::span<const double>(image1())));
  in.push_back(vy::Value::matrix<double>(kRows, kCols, std::span<const double>(image2())));
  for (double x :
       {kGrid2x2.nx, kGrid2x2.ny, kGrid2x2.ox, kGrid2x2.oy, kGrid2x2.iuMax, kGrid2x2.ivMax, 0.0}) {
    in.push_back(vy::Value::scalar(x));
  }
  const vyArray* prhs[9];
  for (int i = 0; i < 9; ++i) {
    prhs[i] = in[static_cast<size_t>(i)].get();
  }
  vyArray* plhs[4] = {};
  ASSERT_NE(plgFunctionCreateRootTLS(t), nullptr);
  auto body = [&](const zelrtStack*) { plgFunction(t, 4, plhs, 9, prhs); };
  std::optional<zelrt::PendingError> err = tavlo::test::runModule(body);
  ASSERT_FALSE(err) << tavlo::test::describe(err);
  std::vector<vy::Value> out;
  // adopt hands each returned array to a Value, which then releases it. Index 2 is iu, following
  // the order xi, yi, iu, iv.
  for (vyArray* p : plhs) {
    out.push_back(vy::Value::adopt(p));
  }
  ASSERT_EQ(out[2].dims(), (std::vector<size_t>{2, 2}));

  const std::vector<FileCoverage> files =
      covrt::snapshot(static_cast<covrtInstance*>(t[ZEL_ENTRY_COVERAGE]));
  ASSERT_EQ(files.size(), 4u);
  const FileCoverage& f = files[0];
  // A loop logs one pass per iteration and one exit when it ends. The outer loop runs once with 2
  // passes; the inner one runs once per outer pass, giving 2 x 2 = 4 passes and 2 exits.
  EXPECT_EQ(f.loops[0].passes, 2u);
  EXPECT_EQ(f.loops[0].exits, 1u);
  EXPECT_EQ(f.loops[1].passes, 4u);
  EXPECT_EQ(f.loops[1].exits, 2u);
  EXPECT_EQ(f.ifs[5].trueCount + f.ifs[5].falseCount, 2u);
  EXPECT_EQ(f.ifs[5].trueCount, 2u); // both limits 0: the default limits
  EXPECT_EQ(f.functions[0].entries, 1u);
  EXPECT_EQ(f.blocks[17].entries, 1u);
  // Every window passes its clipping decisions and its rejection decision once.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(f.ifs[i].trueCount + f.ifs[i].falseCount, 4u) << "if " << i;
  }
  EXPECT_EQ(f.ifs[6].trueCount + f.ifs[6].falseCount, 4u);
  // The grid is computed once per call, whereas correlation and peak search run once per window.
  EXPECT_EQ(files[1].functions[0].entries, 1u);
  EXPECT_EQ(files[2].functions[0].entries, 4u);
  EXPECT_EQ(files[3].functions[0].entries, 4u);

  atExit(t);
}

// Conditions 2 and 3 of the driver are logged twice in succession with the same value.
TEST(CoverageLogging, RejectionConditionsAreLoggedTwiceInSuccession) {
  Registered reg;
  covrt::ScopedLogTrace trace;
  // A non-zero first limit keeps the defaults out of play, so the second limit of 0 is applied as
  // it stands.
  runTavlo(reg.table(), Settings{32, 32, -6, -9, 0.5, 0});
  const std::vector<LogEvent>& ev = trace.events();
  int pairs = 0;
  for (size_t i = 0; i < ev.size(); ++i) {
    if (ev[i].op == LogOp::Cond && ev[i].file == 0 && (ev[i].point == 2 || ev[i].point == 3)) {
      ASSERT_LT(i + 1, ev.size());
      EXPECT_EQ(ev[i + 1], ev[i]) << "event " << i;
      ++pairs;
      // Steps over the second event of the pair, which would otherwise be taken as the start of
      // another.
      ++i;
    }
  }
  // Four windows, each logging condition 2 and, when it is false, condition 3.
  EXPECT_GE(pairs, 4);
  EXPECT_LE(pairs, 8);
}

TEST(CoverageLogging, WindowClippedOnAllFourSidesLogsTheFourClippingBlocks) {
  Registered reg;
  covrt::ScopedLogTrace trace;
  // 384 x 452 windows: one row of windows, two columns; the second window's search region
  // reaches past every edge of the frame (rows 0..575, columns -2..641).
  const Results r = runTavlo(reg.table(), Settings{384, 452, 1.5, 1.0 + 19.5 / 452, 0, 0});
  // The grid has to be exactly this for the clipping below to occur. The margin is 96 on both
  // axes, so window rows 96 to 479 give search rows 0 to 575, past both the top and the bottom of
  // the frame.
  ASSERT_EQ(r.xi.data, (std::vector<double>{288.5}));
  ASSERT_EQ(r.yi.data, (std::vector<double>{339.5, 320.5}));
  // Blocks logged within each pass of the inner loop (block 4 starts a pass).
  std::vector<std::vector<int32_t>> passes;
  for (const LogEvent& e : trace.events()) {
    if (e.op == LogOp::BasicBlock && e.file == 0) {
      if (e.point == 4) {
        // Each pass gets its own list; later blocks are appended to the newest one.
        passes.emplace_back();
      } else if (!passes.empty() && e.point >= 5 && e.point <= 12) {
        passes.back().push_back(e.point);
      }
    }
  }
  ASSERT_EQ(passes.size(), 2u);
  // Blocks 6, 8, 10 and 12 follow each decision, while 5, 7, 9 and 11 appear only when the top,
  // bottom, left or right side is clipped. The first window is centred at column 339.5 and
  // searches columns 17 to 660, so its left side is inside the frame and block 9 is absent.
  EXPECT_EQ(passes[0], (std::vector<int32_t>{5, 6, 7, 8, 10, 11, 12}));
  EXPECT_EQ(passes[1], (std::vector<int32_t>{5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(CoverageLogging, SecondLimitIsTestedOnlyWhenTheFirstIsZero) {
  struct Case {
    double iuMax, ivMax;
    bool cond1Logged;
  };
  // NaN is not equal to 0, so it short-circuits the test just as 3 does.
  for (const Case& c : {Case{0, 0, true}, Case{0, 5, true}, Case{3, 0, false}, Case{3, 3, false},
                        Case{NAN, 0, false}}) {
    SCOPED_TRACE(testing::Message() << "iu_max " << c.iuMax << ", iv_max " << c.ivMax);
    // A new instance per case makes the counters start from zero.
    Registered reg;
    runTavlo(reg.table(), Settings{32, 32, -6, -9, c.iuMax, c.ivMax});
    const FileCoverage f = reg.file(0);
    // True and false outcomes together count how often the condition was evaluated, whatever its
    // value.
    const uint64_t cond0 = f.conditions[0].trueCount + f.conditions[0].falseCount;
    const uint64_t cond1 = f.conditions[1].trueCount + f.conditions[1].falseCount;
    EXPECT_EQ(cond0, 2u); // once per outer pass
    EXPECT_EQ(cond1, c.cond1Logged ? 2u : 0u);
  }
}

// Every correlation runs both cost models (functions 2, 4, 5); only the chosen engine's block
// follows, and only the frequency engine enters freqxcorr.
TEST(CoverageLogging, EngineChoiceShowsInTheCorrelationsBlocks) {
  struct Case {
    int32_t m, M;
    bool spatial;
  };
  for (const Case& c : {Case{16, 48, true}, Case{32, 96, false}}) {
    SCOPED_TRACE(testing::Message() << c.m << " x " << c.m << " in " << c.M << " x " << c.M);
    Registered reg;
    std::vector<double> tdata(static_cast<size_t>(c.m) * c.m);
    std::vector<double> adata(static_cast<size_t>(c.M) * c.M);
    // Takes the first M x M values of the image as one run, not as a square crop. For M = 48 that
    // is 2304 values, or 4.8 image columns, folded into 48 columns.
    for (size_t k = 0; k < adata.size(); ++k) {
      adata[k] = image1()[k];
    }
    for (int32_t j = 0; j < c.m; ++j) {
      for (int32_t i = 0; i < c.m; ++i) {
        // The template is cut out of A at row offset 5 and column offset 7, so an exact match
        // exists. For M = 48 its first value is adata[5 + 48 x 7] = adata[341].
        tdata[i + static_cast<size_t>(c.m) * j] =
            adata[(i + 5) + static_cast<size_t>(c.M) * (j + 7)];
      }
    }
    zexArray_real_T* T = tavlo::test::makeRealArray(c.m, c.m, tdata);
    zexArray_real_T* A = tavlo::test::makeRealArray(c.M, c.M, adata);
    zexArray_real_T* C = tavlo::test::makeRealArray(0, 0, {});
    void** t = reg.table();
    auto body = [&](const zelrtStack* sp) { xcorr2_norm(t, sp, T, A, C); };
    std::optional<zelrt::PendingError> err = tavlo::test::runModule(body);
    ASSERT_FALSE(err) << tavlo::test::describe(err);
    tavlo::test::freeArray(T);
    tavlo::test::freeArray(A);
    tavlo::test::freeArray(C);
    const FileCoverage f = reg.file(2);
    EXPECT_EQ(f.functions[2].entries, 1u);
    EXPECT_EQ(f.functions[4].entries, 1u);
    EXPECT_EQ(f.functions[5].entries, 1u);
    // Blocks 3 and 4 are the two branches of the engine decision in xcorr2_fast; block 5 lies in
    // freqxcorr, which is function 3.
    EXPECT_EQ(f.blocks[3].entries, c.spatial ? 1u : 0u);
    EXPECT_EQ(f.blocks[4].entries, c.spatial ? 0u : 1u);
    EXPECT_EQ(f.functions[3].entries, c.spatial ? 0u : 1u);
    EXPECT_EQ(f.blocks[5].entries, c.spatial ? 0u : 1u);
  }
}

TEST(CoverageLogging, EveryWindowsCorrelationRunsBothCostModels) {
  Registered reg;
  const Results r = runTavlo(reg.table(), Settings{48, 32, 0.25, 0, 0, 0});
  const uint64_t windows = static_cast<uint64_t>(r.iu.rows) * static_cast<uint64_t>(r.iu.cols);
  // With a single window, a count per window could not be told from a count per call.
  ASSERT_GT(windows, 1u);
  const FileCoverage f = reg.file(2);
  EXPECT_EQ(f.functions[2].entries, windows);
  EXPECT_EQ(f.functions[4].entries, windows);
  EXPECT_EQ(f.functions[5].entries, windows);
  // The two branches together must account for every window, without fixing which engine was
  // chosen.
  EXPECT_EQ(f.blocks[3].entries + f.blocks[4].entries, windows);
}

bool sameBits(const tavlo::test::RealMatrix& a, const tavlo::test::RealMatrix& b) {
  // Rejected windows hold NaN, which compares unequal to itself, so the bytes are compared
  // instead. This also tells -0 from +0. The sizes are checked first to keep memcmp within both
  // buffers.
  return a.rows == b.rows && a.cols == b.cols && a.data.size() == b.data.size() &&
         std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(double)) == 0;
}

// Logging that only passes its values through, or no registration at all, changes no result.
TEST(CoverageLogging, PassThroughLoggingLeavesResultsUnchanged) {
  // A row limit of 1 separates the two halves of the second image: the left half has not moved,
  // while the right half has moved by 2 rows and exceeds it.
  const Settings s{32, 32, 0, 0, 1, 5};
  Results counted;
  {
    Registered reg;
    counted = runTavlo(reg.table(), s);
    EXPECT_GT(reg.file(0).loops[1].passes, 0u);
  }
  Results passThrough;
  {
    Registered reg;
    // Declared after reg, so registration itself still happens normally and only the logging of
    // the run is passed through.
    covrt::ScopedPassThrough off;
    passThrough = runTavlo(reg.table(), s);
    // A count of zero shows that counting really was off during this run.
    EXPECT_EQ(reg.file(0).loops[1].passes, 0u);
  }
  Results unregistered;
  {
    tavlo::test::ModuleInstance inst;
    // Tavlo_once is not called for this instance, so there is no coverage to release either.
    unregistered = runTavlo(inst.table(), s);
  }
  // Some windows are rejected and some are not, so both branches of the decision ran.
  size_t nan = 0;
  for (double v : counted.iu.data) {
    nan += std::isnan(v) ? 1 : 0;
  }
  EXPECT_GT(nan, 0u);
  EXPECT_LT(nan, counted.iu.data.size());
  for (const Results* r : {&passThrough, &unregistered}) {
    EXPECT_TRUE(sameBits(r->xi, counted.xi));
    EXPECT_TRUE(sameBits(r->yi, counted.yi));
    EXPECT_TRUE(sameBits(r->iu, counted.iu));
    EXPECT_TRUE(sameBits(r->iv, counted.iv));
  }
}

} // namespace
