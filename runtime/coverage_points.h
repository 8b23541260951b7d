// Coverage points: how an instrumented source file declares its points and names them where
// it logs them.
//
// Each instrumented file has one table, <source>.coverage.def beside it, holding one row per
// point. Every kind of point is numbered from 0 in row order, and each row states its number,
// which is checked at compile time against its position; conditions are numbered across the
// file. Positions are character offsets in the source as instrumented; -1 marks one that does
// not exist. The rows:
//   ZEL_COV_FILE(file, number, path)                       the file: its number (registration
//                                                          order) and its path below the source
//                                                          root
//   ZEL_COV_FCN(file, n, name, text, start, end)           function `text`
//   ZEL_COV_BLOCK(file, n, name, start, end)               straight-line block
//   ZEL_COV_IF(file, n, name, ifPos, condEnd, elsePos, end)  if decision; elsePos -1: no else
//   ZEL_COV_MCDC(file, n, name, start, end, expr...)       condition set (MC/DC record) whose
//                                                          expression is postfix over condition
//                                                          references (0 = the set's first) and
//                                                          ZEL_COV_NOT, ZEL_COV_OR, ZEL_COV_AND
//   ZEL_COV_COND(file, n, name, set, start, end)           condition of the set named `set`;
//                                                          the conditions of a set are
//                                                          consecutive rows
//   ZEL_COV_FOR(file, n, name, forPos, headerEnd, end)     for loop
//
// coverage_names.inc turns the table ZEL_COV_TABLE into the names that code logs with:
//   zcov_<file>                                     the file number
//   zcov_<file>_fcn_<name>, zcov_<file>_block_<name>, zcov_<file>_if_<name>,
//   zcov_<file>_mcdc_<name>, zcov_<file>_cond_<name>, zcov_<file>_for_<name>   point numbers
// The module's top layer registers every point from the same tables.
#pragma once

#include "runtime/host_interface.h"

// Operators of a condition set's expression.
enum : int32_T { ZEL_COV_NOT = -1, ZEL_COV_OR = -2, ZEL_COV_AND = -3 };
constexpr int32_T kZelCovMaxConds = 5;
constexpr int32_T kZelCovMaxExpr = 2 * kZelCovMaxConds;

#define ZEL_COV_CAT_(a, b) a##b
#define ZEL_COV_CAT(a, b) ZEL_COV_CAT_(a, b)
