// The assembled table of location records: every layer's records in table order, the named
// entries R_<name>, their kinds and constant values. The module's code names records through
// its own layer's records.h; this view of the whole table is for the instance table and for
// tests that compare the table with the constants.
#pragma once

#include <cstddef>

#include "analysis/records.h"
#include "api/records.h"
#include "correlation/records.h"
#include "kernels/records.h"
#include "runtime/records.h"

// The layers in the order their records stand within each group.
#define ZEL_RECORD_LAYERS(X) X(runtime) X(api) X(kernels) X(analysis) X(correlation)

#define ZEL_RECORD_LAYER_ENUM(l) ZEL_LAYER_##l,
enum ZelRecordLayer : int32_t { ZEL_RECORD_LAYERS(ZEL_RECORD_LAYER_ENUM) ZEL_LAYER_COUNT };
#undef ZEL_RECORD_LAYER_ENUM

// Table entries by name: R_<name>; ZEL_TABLE_SIZE after the last.
#define ZEL_ITEM_RS(n, ...) R_##n,
#define ZEL_ITEM_MC(n, ...) R_##n,
#define ZEL_ITEM_RTE(n, ...) R_##n,
#define ZEL_ITEM_BC(n, ...) R_##n,
#define ZEL_ITEM_DC(n, ...) R_##n,
#define ZEL_ITEM_EC(n, ...) R_##n,
enum ZelRecord : int32_t {
  ZEL_RECORD_BEFORE_FIRST = ZEL_ENTRY_CONTEXT,
#include "api/record_passes.inc"
  ZEL_TABLE_SIZE
};
#undef ZEL_ITEM_RS
#undef ZEL_ITEM_MC
#undef ZEL_ITEM_RTE
#undef ZEL_ITEM_BC
#undef ZEL_ITEM_DC
#undef ZEL_ITEM_EC

// Kind of every table entry (entries 0 to 3 are not records and read as 0xff).
#define ZEL_ITEM_RS(n, ...) ZEL_KIND_RS,
#define ZEL_ITEM_MC(n, ...) ZEL_KIND_MC,
#define ZEL_ITEM_RTE(n, ...) ZEL_KIND_RTE,
#define ZEL_ITEM_BC(n, ...) ZEL_KIND_BC,
#define ZEL_ITEM_DC(n, ...) ZEL_KIND_DC,
#define ZEL_ITEM_EC(n, ...) ZEL_KIND_EC,
inline constexpr uint8_t kZelRecordKind[ZEL_TABLE_SIZE] = {
    0xff,
    0xff,
    0xff,
    0xff,
#include "api/record_passes.inc"
};
#undef ZEL_ITEM_RS
#undef ZEL_ITEM_MC
#undef ZEL_ITEM_RTE
#undef ZEL_ITEM_BC
#undef ZEL_ITEM_DC
#undef ZEL_ITEM_EC

constexpr int32_t kRecordCount = ZEL_TABLE_SIZE - kFirstRecord;

// Size in bytes of the block each table entry points to.
extern const size_t kZelEntrySize[ZEL_TABLE_SIZE];
// Copies every constant record into its (allocated) table entry, field by field.
void zelCopyRecords(void** table);
// The constant record of an entry, for tests that compare the table with the constants.
const void* zelConstantRecord(int32_t entry);

// Per-kind counts, for compile-time checks.
constexpr int32_t zelCountKind(ZelRecordKind k) {
  int32_t n = 0;
  for (int32_t i = kFirstRecord; i < ZEL_TABLE_SIZE; ++i) {
    n += kZelRecordKind[i] == k ? 1 : 0;
  }
  return n;
}
