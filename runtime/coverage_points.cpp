// Coverage points of the instrumented files. Positions are character offsets in the analysis
// sources as instrumented; -1 marks a position that does not exist.
#include "runtime/coverage_points.h"

#include "runtime/build_settings.h"
#include "runtime/checks.h"

namespace {

// ---- file 0: Tavlo ----
constexpr zelCovFunction kTavloFunctions[] = {{"Tavlo", 0, 2610}};
// A point's position in its table is its number: registerFile passes the loop index to the
// runtime. Inserting or reordering rows therefore renumbers the points after them.
constexpr zelCovBlock kTavloBlocks[] = {
    {341, 767},   {793, 805},   {812, 845},   {852, 892},   {1063, 1560}, {1574, 1580},
    {1590, 1619}, {1643, 1659}, {1674, 1703}, {1717, 1723}, {1733, 1763}, {1787, 1803},
    {1817, 2174}, {2257, 2325}, {2341, 2387}, {2470, 2503}, {2517, 2565}, {2582, 2605}};
// The columns are the if, the end of its condition, the else and the end of the statement. {1562,
// 1572, -1, 1585} is an if without an else.
constexpr zelCovIf kTavloIfs[] = {{770, 791, 807, 850},   {1562, 1572, -1, 1585},
                                  {1621, 1641, -1, 1664}, {1705, 1715, -1, 1728},
                                  {1765, 1785, -1, 1807}, {2218, 2250, 2330, 2395},
                                  {2400, 2464, -1, 2511}};
// A set's expression is in postfix order, with conditions numbered from 0 within the set: {0, 1,
// AND} has length 3, two conditions and one operator. The fourth column is the file-wide number of
// the set's first condition, so the second set starts at 2 after the two conditions of the first.
constexpr zelCovCondSet kTavloSets[] = {
    // iu_max == 0 && iv_max == 0
    {2221, 2250, 2, 0, {2222, 2238}, {2233, 2249}, 3, {0, 1, ZEL_COV_AND}},
    // abs(u) > u_max_dipl || abs(v) > v_max_dipl
    {2403, 2464, 2, 2, {2405, 2437}, {2430, 2462}, 3, {0, 1, ZEL_COV_OR}}};
// The second loop, 1043 to 2574, lies inside the first, 895 to 2578.
constexpr zelCovLoop kTavloLoops[] = {{895, 910, 2578}, {1043, 1058, 2574}};

// ---- file 1: tesqwindowsize32 ----
constexpr zelCovFunction kGridFunctions[] = {{"tesqwindowsize32", 0, 1100}};
constexpr zelCovBlock kGridBlocks[] = {{423, 434}, {456, 510}, {519, 547}, {581, 603},
                                       {612, 628}, {662, 684}, {693, 709}, {738, 1097}};
// The branches are blocks of the table above: for the first if, {456, 510} lies between the
// condition and the else at 512, and {519, 547} between the else and the end.
constexpr zelCovIf kGridIfs[] = {{437, 453, 512, 552}, {554, 578, 605, 633}, {635, 659, 686, 714}};

// ---- file 2: xcorr2_norm and its local functions ----
constexpr zelCovFunction kXcorrFunctions[] = {
    {"xcorr2_norm", 0, 3525},    {"local_sum", 3525, 4030},  {"xcorr2_fast", 4030, 4469},
    {"freqxcorr", 4469, 4775},   {"time_conv2", 4775, 5441}, {"time_fft2", 5441, 6298},
    {"ParseInputs", 6298, 6944}, {"shiftData", 6944, 7242},  {"checkSizesTandA", 7242, 7541},
    {"checkIfFlat", 7541, 7653}};
constexpr zelCovBlock kXcorrBlocks[] = {{1878, 3465}, {3833, 3968}, {4070, 4274}, {4326, 4358},
                                        {4369, 4404}, {4559, 4714}, {5266, 5380}, {5551, 5738},
                                        {5753, 5760}, {5829, 5848}, {5856, 5874}, {6355, 6862},
                                        {6971, 7053}, {7080, 7097}, {7130, 7143}};
constexpr zelCovIf kXcorrIfs[] = {{4296, 4321, 4360, 4409}, {5741, 5748, 5762, 5854},
                                  {7055, 7070, -1, 7161},   {7109, 7121, -1, 7152},
                                  {7273, 7288, -1, 7350},   {7352, 7397, -1, 7460},
                                  {7566, 7583, -1, 7652}};
// The first set starts at 7058 but its condition at 7059, because the negation sign belongs to the
// expression and not to the condition.
constexpr zelCovCondSet kXcorrSets[] = {
    // One negated condition whose value is fixed when the module is generated.
    {7058, 7070, 1, 0, {7059}, {7070}, 2, {0, ZEL_COV_NOT}},
    // the search array has fewer rows || fewer columns than the template
    {7355, 7397, 2, 1, {7355, 7378}, {7374, 7397}, 3, {0, 1, ZEL_COV_OR}}};

// ---- file 3: findpeak32 ----
constexpr zelCovFunction kPeakFunctions[] = {{"findpeak32", 0, 1384}};
constexpr zelCovBlock kPeakBlocks[] = {{67, 140}, {246, 252}, {384, 857}, {969, 975}, {1070, 1373}};
// The second if is nested in the else part of the first, so both end at 1383.
constexpr zelCovIf kPeakIfs[] = {{147, 231, 281, 1383}, {864, 901, 1380, 1383}};
// Ten expression entries: five conditions, one NOT and four ORs. The next set therefore starts at
// condition 5, and the file has seven conditions in all.
constexpr zelCovCondSet kPeakSets[] = {
    // ~c0 || c1 || c2 || c3 || c4: c0 is fixed true, c1..c4 test for a peak on the border
    {150,
     231,
     5,
     0,
     {151, 171, 183, 203, 215},
     {159, 179, 199, 211, 231},
     10,
     {0, ZEL_COV_NOT, 1, ZEL_COV_OR, 2, ZEL_COV_OR, 3, ZEL_COV_OR, 4, ZEL_COV_OR}},
    // abs(x_offset) > 1 || abs(y_offset) > 1
    {867, 901, 2, 5, {867, 886}, {882, 901}, 3, {0, 1, ZEL_COV_OR}}};

// Takes the length from the array's type, so the counts in kFiles follow the tables when rows are
// added. A plain pointer does not compile here.
template <class T, int32_T N> constexpr int32_T count(const T (&)[N]) {
  return N;
}

// Gives the file's total of conditions, which covrtScriptInit needs beside the number of sets: 2 +
// 2 = 4 for kTavloSets, 1 + 2 = 3 for kXcorrSets.
template <int32_T N> constexpr int32_T conditionCount(const zelCovCondSet (&sets)[N]) {
  int32_T n = 0;
  for (int32_T i = 0; i < N; ++i) {
    n += sets[i].nCond;
  }
  return n;
}

// Conditions are numbered consecutively across a file, set after set.
template <int32_T N> constexpr bool consecutive(const zelCovCondSet (&sets)[N]) {
  int32_T next = 0;
  for (int32_T i = 0; i < N; ++i) {
    // Besides the numbering, this holds a set to the limits for conditions and expression entries.
    if (sets[i].firstCond != next || sets[i].nCond > kZelCovMaxConds ||
        sets[i].exprLen > kZelCovMaxExpr) {
      return false;
    }
    next += sets[i].nCond;
  }
  return true;
}
// A wrong first condition or an oversized set stops the build instead of registering misnumbered
// points. File 1 has no sets to check.
static_assert(consecutive(kTavloSets) && consecutive(kXcorrSets) && consecutive(kPeakSets));

// The leading number must equal the row's position: lookups go by position, while registration
// passes the stored number to the runtime. kFullPaths has to keep the same order. Null tables go
// with a count of 0, so the registration loops never read them.
constexpr zelCovFile kFiles[kZelCovFileCount] = {
    {0, "analysis/Tavlo.cpp", kTavloFunctions, count(kTavloFunctions), kTavloBlocks,
     count(kTavloBlocks), kTavloIfs, count(kTavloIfs), kTavloSets, count(kTavloSets), kTavloLoops,
     count(kTavloLoops), conditionCount(kTavloSets)},
    {1, "analysis/grid.cpp", kGridFunctions, count(kGridFunctions), kGridBlocks, count(kGridBlocks),
     kGridIfs, count(kGridIfs), nullptr, 0, nullptr, 0, 0},
    {2, "correlation/xcorr2_norm.cpp", kXcorrFunctions, count(kXcorrFunctions), kXcorrBlocks,
     count(kXcorrBlocks), kXcorrIfs, count(kXcorrIfs), kXcorrSets, count(kXcorrSets), nullptr, 0,
     conditionCount(kXcorrSets)},
    {3, "analysis/findpeak32.cpp", kPeakFunctions, count(kPeakFunctions), kPeakBlocks,
     count(kPeakBlocks), kPeakIfs, count(kPeakIfs), kPeakSets, count(kPeakSets), nullptr, 0,
     conditionCount(kPeakSets)}};

// Full paths, joined at compile time from the build's source root.
constexpr const char* kFullPaths[kZelCovFileCount] = {
    TAVLO_SOURCE_ROOT "/analysis/Tavlo.cpp", TAVLO_SOURCE_ROOT "/analysis/grid.cpp",
    TAVLO_SOURCE_ROOT "/correlation/xcorr2_norm.cpp", TAVLO_SOURCE_ROOT "/analysis/findpeak32.cpp"};

// Announces one file to the coverage runtime: first the counts of its points, then the points kind
// by kind, and last the start call. The counts and the loop limits come from the same fields, so
// the announced numbers match what is registered.
void registerFile(covrtInstance* rec, const zelCovFile* f, const char* path) {
  const int32_T file = f->file;
  covrtAllocateInstanceData(rec);
  // The four zero counts are kinds of point these files do not have (switch, while, case, and
  // parallel loops).
  covrtScriptInit(rec, path, file, f->nFcn, f->nBlock, f->nIf, 0, 0, 0, f->nLoop, 0, f->nCond,
                  f->nSet);
  for (int32_T i = 0; i < f->nFcn; ++i) {
    // The -1 between start and end is passed for a position these points do not have; the basic
    // blocks below do the same.
    covrtFcnInit(rec, file, i, f->functions[i].name, f->functions[i].start, -1,
                 f->functions[i].end);
  }
  for (int32_T i = 0; i < f->nBlock; ++i) {
    covrtBasicBlockInit(rec, file, i, f->blocks[i].start, -1, f->blocks[i].end);
  }
  for (int32_T i = 0; i < f->nIf; ++i) {
    const zelCovIf* p = &f->ifs[i];
    covrtIfInit(rec, file, i, p->ifPos, p->condEnd, p->elsePos, p->end);
  }
  for (int32_T i = 0; i < f->nSet; ++i) {
    const zelCovCondSet* s = &f->sets[i];
    // s->firstCond ties the set's own condition numbers to the file-wide ones, so condition 1 of a
    // set starting at 5 is condition 6 of the file.
    covrtMcdcInit(rec, file, i, s->start, s->end, s->nCond, s->firstCond, s->condStarts,
                  s->condEnds, s->exprLen, s->expr);
  }
  for (int32_T i = 0; i < f->nLoop; ++i) {
    const zelCovLoop* p = &f->loops[i];
    covrtForInit(rec, file, i, p->forPos, p->headerEnd, p->end);
  }
  // Comes after all the registrations, once the file's description is complete.
  covrtScriptStart(rec, file);
}

} // namespace

const zelCovFile* zelCoverageFile(int32_T file) {
  // Valid numbers run from 0 to kZelCovFileCount - 1; others give null, which callers must expect.
  // The result points into a static table and is not to be freed.
  return file >= 0 && file < kZelCovFileCount ? &kFiles[file] : nullptr;
}

// Returns the path with the source root in front, unlike the relative path stored in the file's
// record. Numbers out of range give null here too.
const char* zelCoverageFilePath(int32_T file) {
  return file >= 0 && file < kZelCovFileCount ? kFullPaths[file] : nullptr;
}

void zelRegisterCoverage(void** ptr_gvar_instance) {
  // The instance's coverage entry must already be filled in, since all the files are registered on
  // this one record.
  covrtInstance* rec = zelCoverage(ptr_gvar_instance);
  for (int32_T i = 0; i < kZelCovFileCount; ++i) {
    registerFile(rec, &kFiles[i], kFullPaths[i]);
  }
}
