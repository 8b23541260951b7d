// Named indices of the location records in the per-instance table, their constant values and
// typed access. Everything is generated from the .def lists named in record_files.inc, so a
// record is declared in exactly one place.
#pragma once

#include <cstddef>

#include "runtime/host_interface.h"

// Table entries before the records: root handle, break flag address, coverage record, context.
enum : int32_t {
  ZEL_ENTRY_ROOT = 0,
  ZEL_ENTRY_BREAK = 1,
  ZEL_ENTRY_COVERAGE = 2,
  ZEL_ENTRY_CONTEXT = 3
};

enum ZelRecordKind : uint8_t {
  ZEL_KIND_RS,
  ZEL_KIND_RTE,
  ZEL_KIND_BC,
  ZEL_KIND_DC,
  ZEL_KIND_EC,
  ZEL_KIND_MC
};

#define ZEL_ITEM_RS(n, ...) R_##n,
#define ZEL_ITEM_MC(n, ...) R_##n,
#define ZEL_ITEM_RTE(n, ...) R_##n,
#define ZEL_ITEM_BC(n, ...) R_##n,
#define ZEL_ITEM_DC(n, ...) R_##n,
#define ZEL_ITEM_EC(n, ...) R_##n,
enum ZelRecord : int32_t {
  ZEL_RECORD_BEFORE_FIRST = ZEL_ENTRY_CONTEXT,
#include "runtime/record_passes.inc"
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
#include "runtime/record_passes.inc"
};
#undef ZEL_ITEM_RS
#undef ZEL_ITEM_MC
#undef ZEL_ITEM_RTE
#undef ZEL_ITEM_BC
#undef ZEL_ITEM_DC
#undef ZEL_ITEM_EC

constexpr int32_t kFirstRecord = ZEL_ENTRY_CONTEXT + 1;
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

template <int32_t I> inline const zelrtRSInfo* zelRecRS(void** inst) {
  static_assert(kZelRecordKind[I] == ZEL_KIND_RS, "record of another kind");
  return static_cast<const zelrtRSInfo*>(inst[I]);
}
template <int32_t I> inline const zelrtRTEInfo* zelRecRTE(void** inst) {
  static_assert(kZelRecordKind[I] == ZEL_KIND_RTE, "record of another kind");
  return static_cast<const zelrtRTEInfo*>(inst[I]);
}
template <int32_t I> inline const zelrtBCInfo* zelRecBC(void** inst) {
  static_assert(kZelRecordKind[I] == ZEL_KIND_BC, "record of another kind");
  return static_cast<const zelrtBCInfo*>(inst[I]);
}
template <int32_t I> inline const zelrtDCInfo* zelRecDC(void** inst) {
  static_assert(kZelRecordKind[I] == ZEL_KIND_DC, "record of another kind");
  return static_cast<const zelrtDCInfo*>(inst[I]);
}
template <int32_t I> inline const zelrtECInfo* zelRecEC(void** inst) {
  static_assert(kZelRecordKind[I] == ZEL_KIND_EC, "record of another kind");
  return static_cast<const zelrtECInfo*>(inst[I]);
}
template <int32_t I> inline const zelrtMCInfo* zelRecMC(void** inst) {
  static_assert(kZelRecordKind[I] == ZEL_KIND_MC, "record of another kind");
  return static_cast<const zelrtMCInfo*>(inst[I]);
}

// Typed access to a record by name: zelRS(ptr_gvar_instance, Tavlo_20).
#define zelRS(inst, n) zelRecRS<R_##n>(inst)
#define zelRTE(inst, n) zelRecRTE<R_##n>(inst)
#define zelBC(inst, n) zelRecBC<R_##n>(inst)
#define zelDC(inst, n) zelRecDC<R_##n>(inst)
#define zelEC(inst, n) zelRecEC<R_##n>(inst)
#define zelMC(inst, n) zelRecMC<R_##n>(inst)
