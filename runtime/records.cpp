/*
 * One list of location records is expanded four times, each time under different ZEL_ITEM_ macros:
 * into constants, into an array of entry sizes, into code that fills a table, and into a lookup by
 * entry number. The copy and the lookup both read the k_ constants and find a record's entry
 * through its R_ number. The macros are undefined after each expansion because the next one gives
 * the same names other bodies. zelCopyRecords needs a table whose record entries already point to
 * storage.
 */
#include "runtime/records.h"

namespace {

// All kinds share the prefix k_, so a record name can be used once across the kinds; a second use
// does not compile. The initialisers are positional and must follow the field order of the host
// structure.
#define ZEL_ITEM_RS(n, line, fcn, path) const zelrtRSInfo k_##n = {line, fcn, path};
#define ZEL_ITEM_MC(n, line, col, fcn, path) const zelrtMCInfo k_##n = {line, col, fcn, path};
#define ZEL_ITEM_RTE(n, line, col, fcn, path) const zelrtRTEInfo k_##n = {line, col, fcn, path};
// A bounds check row carries no check kind, so the last field is fixed at 0, whereas a value check
// row supplies its own.
#define ZEL_ITEM_BC(n, first, last, line, col, arr, fcn, path)                                     \
  const zelrtBCInfo k_##n = {first, last, line, col, arr, fcn, path, 0};
#define ZEL_ITEM_DC(n, line, col, fcn, path, kind)                                                 \
  const zelrtDCInfo k_##n = {line, col, fcn, path, kind};
#define ZEL_ITEM_EC(n, nd, line, col, fcn, path)                                                   \
  const zelrtECInfo k_##n = {nd, line, col, fcn, path};
#include "runtime/record_passes.inc"
#undef ZEL_ITEM_RS
#undef ZEL_ITEM_MC
#undef ZEL_ITEM_RTE
#undef ZEL_ITEM_BC
#undef ZEL_ITEM_DC
#undef ZEL_ITEM_EC

} // namespace

// Each row becomes one array element, and only its kind matters. A size gets its index from the
// order of expansion, not from the R_ number, so the two orders have to agree.
#define ZEL_ITEM_RS(n, ...) sizeof(zelrtRSInfo),
#define ZEL_ITEM_MC(n, ...) sizeof(zelrtMCInfo),
#define ZEL_ITEM_RTE(n, ...) sizeof(zelrtRTEInfo),
#define ZEL_ITEM_BC(n, ...) sizeof(zelrtBCInfo),
#define ZEL_ITEM_DC(n, ...) sizeof(zelrtDCInfo),
#define ZEL_ITEM_EC(n, ...) sizeof(zelrtECInfo),
// The four sizes written out stand for entries 0 to 3, so the first record lands at index 4, which
// is kFirstRecord. Because the bound is given, surplus elements fail to compile, but missing ones
// would silently leave zero sizes at the end.
const size_t kZelEntrySize[ZEL_TABLE_SIZE] = {
    sizeof(void*),
    sizeof(uint8_t*),
    sizeof(void*),
    sizeof(zelrtContext),
#include "runtime/record_passes.inc"
};
#undef ZEL_ITEM_RS
#undef ZEL_ITEM_MC
#undef ZEL_ITEM_RTE
#undef ZEL_ITEM_BC
#undef ZEL_ITEM_DC
#undef ZEL_ITEM_EC

// Field by field, so that the table holds plain copies whose texts are the shared constants.
void zelCopyRecords(void** table) {
// The entry must point to writable storage for a record of exactly this kind, since the cast from
// void* checks nothing. The braces give each expansion its own r, so the rows can follow one
// another in one body.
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
#define ZEL_ITEM_EC(n, ...)                                                                        \
  {                                                                                                \
    zelrtECInfo* r = static_cast<zelrtECInfo*>(table[R_##n]);                                      \
    r->nDims = k_##n.nDims;                                                                        \
    r->lineNo = k_##n.lineNo;                                                                      \
    r->colNo = k_##n.colNo;                                                                        \
    r->fName = k_##n.fName;                                                                        \
    r->pName = k_##n.pName;                                                                        \
  }
#include "runtime/record_passes.inc"
#undef ZEL_ITEM_RS
#undef ZEL_ITEM_MC
#undef ZEL_ITEM_RTE
#undef ZEL_ITEM_BC
#undef ZEL_ITEM_DC
#undef ZEL_ITEM_EC
}

// Finds a record's constant without needing a table. The result is untyped, so the caller has to
// know the kind from the entry number, and it points to static data that must not be freed.
const void* zelConstantRecord(int32_t entry) {
  switch (entry) {
#define ZEL_ITEM_RS(n, ...)                                                                        \
  case R_##n:                                                                                      \
    return &k_##n;
// The body uses only the name, so the other kinds are aliases of it; ZEL_ITEM_RS has to stay
// defined until the list is expanded.
#define ZEL_ITEM_MC ZEL_ITEM_RS
#define ZEL_ITEM_RTE ZEL_ITEM_RS
#define ZEL_ITEM_BC ZEL_ITEM_RS
#define ZEL_ITEM_DC ZEL_ITEM_RS
#define ZEL_ITEM_EC ZEL_ITEM_RS
#include "runtime/record_passes.inc"
#undef ZEL_ITEM_RS
#undef ZEL_ITEM_MC
#undef ZEL_ITEM_RTE
#undef ZEL_ITEM_BC
#undef ZEL_ITEM_DC
#undef ZEL_ITEM_EC
  // Entries 0 to 3 hold no location record and end here, as do numbers outside the table.
  default:
    return nullptr;
  }
}
