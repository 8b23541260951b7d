// Location records: how module code names the records of its own layer and reaches them in
// the per-instance table.
//
// Each layer declares its records once, in declaration order, in its records.def (entry forms
// below) and makes their names with layer_records.inc. The table holds the records of every
// layer in groups (call sites, host calls, run-time errors, checks with the late run-time
// errors, late call sites); within a group, layer after layer in the order the module's top
// layer assembles them. A layer only knows the rank of each of its records within its group;
// where its part of each group begins is the layer's record base, which the assembly of the
// table defines (and checks at compile time against the whole table). The bases are
// constants, so every access folds to a fixed table entry once the module is linked.
//
// Entries in a records.def:
//   ZEL_RS(name, line, function, path)                    call site
//   ZEL_RS_LATE(name, line, function, path)               call site, in the last group
//   ZEL_MC(name, line, column, function, path)            host function called by name
//   ZEL_RTE(name, line, column, function, path)           run-time error / allocation
//   ZEL_RTE_LATE(name, line, column, function, path)      run-time error, among the checks
//   ZEL_BC(name, first, last, line, column, array, function, path)   bounds check
//   ZEL_DC(name, line, column, function, path, kind)      value check (1 whole, 4 non-negative)
//   ZEL_EC(name, nDims, line, column, function, path)     size check
#pragma once

#include "runtime/host_interface.h"

// Table entries before the records: root handle, break flag address, coverage record, context.
enum : int32_t {
  ZEL_ENTRY_ROOT = 0,
  ZEL_ENTRY_BREAK = 1,
  ZEL_ENTRY_COVERAGE = 2,
  ZEL_ENTRY_CONTEXT = 3
};
constexpr int32_t kFirstRecord = ZEL_ENTRY_CONTEXT + 1;

enum ZelRecordKind : uint8_t {
  ZEL_KIND_RS,
  ZEL_KIND_RTE,
  ZEL_KIND_BC,
  ZEL_KIND_DC,
  ZEL_KIND_EC,
  ZEL_KIND_MC
};

// The groups of the table, in table order; ZEL_PASS (1-based) selects one while a records.def
// is expanded (record_group.inc).
constexpr int32_t kZelRecordGroups = 5;

// A record of one kind: its layer's base for its group, and its rank within that part.
template <class Info> struct zelRecordRef {
  const int32_t* base;
  int32_t rank;
};

template <class Info> inline const Info* zelRecordAt(void** inst, zelRecordRef<Info> r) {
  return static_cast<const Info*>(inst[*r.base + r.rank]);
}

// Typed access to a record by name: zelRS(ptr_gvar_instance, Tavlo_20). A name of another kind
// does not compile.
#define zelRS(inst, n) zelRecordAt<zelrtRSInfo>(inst, zr_##n)
#define zelRTE(inst, n) zelRecordAt<zelrtRTEInfo>(inst, zr_##n)
#define zelBC(inst, n) zelRecordAt<zelrtBCInfo>(inst, zr_##n)
#define zelDC(inst, n) zelRecordAt<zelrtDCInfo>(inst, zr_##n)
#define zelEC(inst, n) zelRecordAt<zelrtECInfo>(inst, zr_##n)
#define zelMC(inst, n) zelRecordAt<zelrtMCInfo>(inst, zr_##n)

#define ZEL_RECORD_CAT_(a, b) a##b
#define ZEL_RECORD_CAT(a, b) ZEL_RECORD_CAT_(a, b)
#define ZEL_RECORD_CAT3(a, b, c) ZEL_RECORD_CAT(ZEL_RECORD_CAT(a, b), c)
// The record base of a layer: zelRecordBase_<layer>[group].
#define ZEL_RECORD_BASE(layer) ZEL_RECORD_CAT(zelRecordBase_, layer)
// The number of records of a layer in group p (1-based).
#define ZEL_RECORD_COUNT(layer, p) ZEL_RECORD_CAT3(zelRecordCount_, layer, ZEL_RECORD_CAT(_, p))
