// The assembly of the location-record table: the constant records, the size of each entry's
// block, the copy into a new instance table, and each layer's record base.
#include "api/record_table.h"

namespace {

// The list in record_passes.inc is expanded once per pass over the records, with these six macros
// given a new meaning each time. All six must be defined at each inclusion and undefined after it,
// or the next set of definitions would clash. This pass makes one constant k_<name> per record,
// private to this file.
#define ZEL_ITEM_RS(n, line, fcn, path) const zelrtRSInfo k_##n = {line, fcn, path};
#define ZEL_ITEM_MC(n, line, col, fcn, path) const zelrtMCInfo k_##n = {line, col, fcn, path};
#define ZEL_ITEM_RTE(n, line, col, fcn, path) const zelrtRTEInfo k_##n = {line, col, fcn, path};
// The closing 0 fills checkKind, for which a bounds-check item carries no argument; a value-check
// item brings its own kind.
#define ZEL_ITEM_BC(n, first, last, line, col, arr, fcn, path)                                     \
  const zelrtBCInfo k_##n = {first, last, line, col, arr, fcn, path, 0};
#define ZEL_ITEM_DC(n, line, col, fcn, path, kind)                                                 \
  const zelrtDCInfo k_##n = {line, col, fcn, path, kind};
// The dimension count comes first, ahead of the line and column, because it is the leading member
// that this positional initialiser fills.
#define ZEL_ITEM_EC(n, nd, line, col, fcn, path)                                                   \
  const zelrtECInfo k_##n = {nd, line, col, fcn, path};
#include "api/record_passes.inc"
#undef ZEL_ITEM_RS
#undef ZEL_ITEM_MC
#undef ZEL_ITEM_RTE
#undef ZEL_ITEM_BC
#undef ZEL_ITEM_DC
#undef ZEL_ITEM_EC

} // namespace

// Only the name is taken from an item and the rest is swallowed by the variadic part, since a size
// depends on the kind alone. The trailing comma turns each expansion into one element of the array
// below.
#define ZEL_ITEM_RS(n, ...) sizeof(zelrtRSInfo),
#define ZEL_ITEM_MC(n, ...) sizeof(zelrtMCInfo),
#define ZEL_ITEM_RTE(n, ...) sizeof(zelrtRTEInfo),
#define ZEL_ITEM_BC(n, ...) sizeof(zelrtBCInfo),
#define ZEL_ITEM_DC(n, ...) sizeof(zelrtDCInfo),
#define ZEL_ITEM_EC(n, ...) sizeof(zelrtECInfo),
// The four leading sizes stand for entries 0 to 3, the ones that are not records. The records
// follow from the same list that numbers the R_ names, so index i here and entry i of the table
// mean the same block. A changed order on one side alone would give blocks of the wrong size.
const size_t kZelEntrySize[ZEL_TABLE_SIZE] = {
    sizeof(void*),
    sizeof(uint8_t*),
    sizeof(void*),
    sizeof(zelrtContext),
#include "api/record_passes.inc"
};
#undef ZEL_ITEM_RS
#undef ZEL_ITEM_MC
#undef ZEL_ITEM_RTE
#undef ZEL_ITEM_BC
#undef ZEL_ITEM_DC
#undef ZEL_ITEM_EC

// Field by field, so that the table holds plain copies whose texts are the shared constants.
void zelCopyRecords(void** table) {
// Each expansion is a block of its own so that r can be declared again for the next record. The
// entry must already point to a block of at least the record's size, which JIT_init_mem_fcn
// ensures by allocating from kZelEntrySize before it calls this. Call-site records have a line but
// no column.
#define ZEL_ITEM_RS(n, ...)                                                                        \
  {                                                                                                \
    zelrtRSInfo* r = static_cast<zelrtRSInfo*>(table[R_##n]);                                      \
    r->lineNo = k_##n.lineNo;                                                                      \
    r->fcnName = k_##n.fcnName;                                                                    \
    r->pathName = k_##n.pathName;                                                                  \
  }
#define ZEL_ITEM_MC(n, ...)                                                                        \
  {                                                                                                \
    zelrtMCInfo* r = static_cast<zelrtMCInfo*>(table[R_##n]);                                      \
    r->lineNo = k_##n.lineNo;                                                                      \
    r->colNo = k_##n.colNo;                                                                        \
    r->fName = k_##n.fName;                                                                        \
    r->pName = k_##n.pName;                                                                        \
  }
#define ZEL_ITEM_RTE(n, ...)                                                                       \
  {                                                                                                \
    zelrtRTEInfo* r = static_cast<zelrtRTEInfo*>(table[R_##n]);                                    \
    r->lineNo = k_##n.lineNo;                                                                      \
    r->colNo = k_##n.colNo;                                                                        \
    r->fName = k_##n.fName;                                                                        \
    r->pName = k_##n.pName;                                                                        \
  }
// checkKind is copied like the other fields although it is 0 in each of these constants, so the
// copy does not depend on the block having been zero-filled.
#define ZEL_ITEM_BC(n, ...)                                                                        \
  {                                                                                                \
    zelrtBCInfo* r = static_cast<zelrtBCInfo*>(table[R_##n]);                                      \
    r->iFirst = k_##n.iFirst;                                                                      \
    r->iLast = k_##n.iLast;                                                                        \
    r->lineNo = k_##n.lineNo;                                                                      \
    r->colNo = k_##n.colNo;                                                                        \
    r->aName = k_##n.aName;                                                                        \
    r->fName = k_##n.fName;                                                                        \
    r->pName = k_##n.pName;                                                                        \
    r->checkKind = k_##n.checkKind;                                                                \
  }
#define ZEL_ITEM_DC(n, ...)                                                                        \
  {                                                                                                \
    zelrtDCInfo* r = static_cast<zelrtDCInfo*>(table[R_##n]);                                      \
    r->lineNo = k_##n.lineNo;                                                                      \
    r->colNo = k_##n.colNo;                                                                        \
    r->fName = k_##n.fName;                                                                        \
    r->pName = k_##n.pName;                                                                        \
    r->checkKind = k_##n.checkKind;                                                                \
  }
// A field added to one of the record types needs a line in its copy macro too; without it the
// table would keep the zero left by the allocation, and nothing here would fail to compile.
#define ZEL_ITEM_EC(n, ...)                                                                        \
  {                                                                                                \
    zelrtECInfo* r = static_cast<zelrtECInfo*>(table[R_##n]);                                      \
    r->nDims = k_##n.nDims;                                                                        \
    r->lineNo = k_##n.lineNo;                                                                      \
    r->colNo = k_##n.colNo;                                                                        \
    r->fName = k_##n.fName;                                                                        \
    r->pName = k_##n.pName;                                                                        \
  }
#include "api/record_passes.inc"
#undef ZEL_ITEM_RS
#undef ZEL_ITEM_MC
#undef ZEL_ITEM_RTE
#undef ZEL_ITEM_BC
#undef ZEL_ITEM_DC
#undef ZEL_ITEM_EC
}

// The result is untyped: the caller has to cast it to the record type that kZelRecordKind gives
// for the entry. It points to a constant of this file, so it stays valid and must not be freed.
const void* zelConstantRecord(int32_t entry) {
  switch (entry) {
#define ZEL_ITEM_RS(n, ...)                                                                        \
  case R_##n:                                                                                      \
    return &k_##n;
// One form of case serves all six kinds, because only the name is used and any record's address
// converts to const void*. Two records with the same entry number would be refused as duplicate
// case labels.
#define ZEL_ITEM_MC ZEL_ITEM_RS
#define ZEL_ITEM_RTE ZEL_ITEM_RS
#define ZEL_ITEM_BC ZEL_ITEM_RS
#define ZEL_ITEM_DC ZEL_ITEM_RS
#define ZEL_ITEM_EC ZEL_ITEM_RS
#include "api/record_passes.inc"
#undef ZEL_ITEM_RS
#undef ZEL_ITEM_MC
#undef ZEL_ITEM_RTE
#undef ZEL_ITEM_BC
#undef ZEL_ITEM_DC
#undef ZEL_ITEM_EC
  default:
    // Entries 0 to 3 end here, as do numbers outside the table.
    return nullptr;
  }
}

// ---- the layout of the table, checked when the module is built ----

namespace {

// Valid from kFirstRecord on only. The entries before it hold 0xff, and a shift by 255 is
// undefined, which in a constant expression stops the build.
constexpr uint32_t kindBit(int32_t entry) {
  return 1u << kZelRecordKind[entry];
}

// One bit per kind lets a single scan look for several kinds at once; kChecks, for instance,
// accepts bounds, value and size checks alike.
constexpr uint32_t kRS = 1u << ZEL_KIND_RS;
constexpr uint32_t kMC = 1u << ZEL_KIND_MC;
constexpr uint32_t kRTE = 1u << ZEL_KIND_RTE;
constexpr uint32_t kChecks = (1u << ZEL_KIND_BC) | (1u << ZEL_KIND_DC) | (1u << ZEL_KIND_EC);

// The first record entry of one of the kinds in the mask (the table size when there is none).
constexpr int32_t firstOf(uint32_t kinds) {
  for (int32_t i = kFirstRecord; i < ZEL_TABLE_SIZE; ++i) {
    if ((kindBit(i) & kinds) != 0) {
      return i;
    }
  }
  return ZEL_TABLE_SIZE;
}

// The last record entry of one of the kinds in the mask (-1 when there is none).
constexpr int32_t lastOf(uint32_t kinds) {
  for (int32_t i = ZEL_TABLE_SIZE - 1; i >= kFirstRecord; --i) {
    if ((kindBit(i) & kinds) != 0) {
      return i;
    }
  }
  return -1;
}

// Whether every entry first..last holds a record of one of the kinds in the mask.
constexpr bool allOf(int32_t first, int32_t last, uint32_t kinds) {
  // Both ends are included, and an empty range, with first above last, counts as true.
  for (int32_t i = first; i <= last; ++i) {
    if ((kindBit(i) & kinds) == 0) {
      return false;
    }
  }
  return true;
}

constexpr int32_t countIn(int32_t first, int32_t last, uint32_t kinds) {
  int32_t n = 0;
  // Both ends are included here as well, so 267 to 333 covers 67 entries.
  for (int32_t i = first; i <= last; ++i) {
    n += (kindBit(i) & kinds) != 0 ? 1 : 0;
  }
  return n;
}

// The groups: call sites, host calls, run-time errors, the checks among the late run-time
// errors, and the late call sites.
constexpr int32_t kFirstHostCall = firstOf(kMC);
// Run-time errors stand in two places, so this finds the start of the early run only; the late
// ones are mixed with the checks.
constexpr int32_t kFirstRunTimeError = firstOf(kRTE);
constexpr int32_t kFirstCheck = firstOf(kChecks);
constexpr int32_t kLastCheck = lastOf(kChecks);
constexpr int32_t kLastRunTimeError = lastOf(kRTE);

} // namespace

// The counts must agree with each other: 185 + 96 + 34 + 9 + 6 + 4 = 334 records, and the 4
// entries before them make 338. Adding or removing a record means changing its kind's count, both
// totals and the entry ranges below.
static_assert(ZEL_TABLE_SIZE == 338, "the instance table has 338 entries");
static_assert(kRecordCount == 334, "the table holds 334 location records");
static_assert(zelCountKind(ZEL_KIND_RS) == 185, "call-site records");
static_assert(zelCountKind(ZEL_KIND_RTE) == 96, "run-time-error records");
static_assert(zelCountKind(ZEL_KIND_BC) == 34, "bounds-check records");
static_assert(zelCountKind(ZEL_KIND_DC) == 9, "value-check records");
static_assert(zelCountKind(ZEL_KIND_EC) == 6, "size-check records");
static_assert(zelCountKind(ZEL_KIND_MC) == 4, "host-call records");

// These are 181 of the 185 call sites; the other 4 stand at the end of the table.
static_assert(allOf(kFirstRecord, 184, kRS) && kFirstHostCall == 185,
              "entries 4 to 184 are call sites");
static_assert(allOf(185, 188, kMC) && kFirstRunTimeError == 189,
              "entries 185 to 188 are host calls");
// This range holds 78 run-time errors, which with the 18 late ones make the 96 counted above.
static_assert(allOf(189, 266, kRTE) && kFirstCheck == 267,
              "entries 189 to 266 are run-time errors, the checks start at 267");
static_assert(allOf(267, 333, kChecks | kRTE) && kLastCheck <= 333 && kLastRunTimeError <= 333,
              "entries 267 to 333 are the checks among the late run-time errors");
// Of the 67 entries in this range 18 are run-time errors, which leaves 49 for the checks: 34 + 9 +
// 6.
static_assert(countIn(267, 333, kRTE) == 18, "18 late run-time errors");
static_assert(allOf(334, ZEL_TABLE_SIZE - 1, kRS), "entries 334 to 337 are late call sites");

// ---- the record bases of the layers ----

namespace {

// A row holds one layer's record counts by group. The count macro numbers the groups from 1 and
// the array from 0, so column g holds the count of group g + 1.
#define ZEL_LAYER_COUNTS(l)                                                                        \
  {ZEL_RECORD_COUNT(l, 1), ZEL_RECORD_COUNT(l, 2), ZEL_RECORD_COUNT(l, 3), ZEL_RECORD_COUNT(l, 4), \
   ZEL_RECORD_COUNT(l, 5)},
// The rows come from the same layer list as the enum ZelRecordLayer, so ZEL_LAYER_<name> is the
// row of that layer.
constexpr int32_t kLayerCounts[ZEL_LAYER_COUNT][kZelRecordGroups] = {
    ZEL_RECORD_LAYERS(ZEL_LAYER_COUNTS)};
#undef ZEL_LAYER_COUNTS

// The first entry of a layer's part of a group: after every earlier group, then after the
// earlier layers' parts of this group.
constexpr int32_t baseOf(int32_t layer, int32_t group) {
  // For layer 2 and group 1 the result is 4, plus the group 0 counts of all five layers, plus the
  // group 1 counts of layers 0 and 1.
  int32_t entry = kFirstRecord;
  for (int32_t g = 0; g < group; ++g) {
    for (int32_t l = 0; l < ZEL_LAYER_COUNT; ++l) {
      entry += kLayerCounts[l][g];
    }
  }
  // The layer may also be ZEL_LAYER_COUNT, one past the last: the sum then takes in the whole
  // group and gives the entry just after it.
  for (int32_t l = 0; l < layer; ++l) {
    entry += kLayerCounts[l][group];
  }
  return entry;
}

// Every record's layer base and rank lead to the entry that the whole table gives it.
#define ZEL_ITEM_RS(n, ...)                                                                        \
  static_assert(baseOf(ZEL_RECORD_LAYER_INDEX, ZEL_PASS - 1) + zrank_##n == R_##n, #n);
// The same assertion serves the other kinds. Passes count from 1 and groups from 0, hence the
// ZEL_PASS - 1, and the record's name is the message, so a failed build says which record is out
// of place.
#define ZEL_ITEM_MC ZEL_ITEM_RS
#define ZEL_ITEM_RTE ZEL_ITEM_RS
#define ZEL_ITEM_BC ZEL_ITEM_RS
#define ZEL_ITEM_DC ZEL_ITEM_RS
#define ZEL_ITEM_EC ZEL_ITEM_RS
#include "api/record_passes.inc"
#undef ZEL_ITEM_RS
#undef ZEL_ITEM_MC
#undef ZEL_ITEM_RTE
#undef ZEL_ITEM_BC
#undef ZEL_ITEM_DC
#undef ZEL_ITEM_EC
// The end of the last group must be the end of the table; this catches counts that add up to more
// or fewer entries than the enum has, which the checks on single records could miss.
static_assert(baseOf(ZEL_LAYER_COUNT, kZelRecordGroups - 1) == ZEL_TABLE_SIZE,
              "the layers' records fill the table");

} // namespace

// The extern is there because a const at namespace scope is otherwise private to its file. The
// five bases are written out one by one, so another group would need another element here and
// another count in the rows above.
#define ZEL_LAYER_BASE(l)                                                                          \
  extern const int32_t ZEL_RECORD_BASE(l)[kZelRecordGroups] = {                                    \
      baseOf(ZEL_LAYER_##l, 0), baseOf(ZEL_LAYER_##l, 1), baseOf(ZEL_LAYER_##l, 2),                \
      baseOf(ZEL_LAYER_##l, 3), baseOf(ZEL_LAYER_##l, 4)};
// Defines one array of bases per layer.
ZEL_RECORD_LAYERS(ZEL_LAYER_BASE)
#undef ZEL_LAYER_BASE
