/* Host values: the C ABI through which the module and the shell create, read and hand over
 * host values. The value type itself is opaque here; host programs use vy/value.hpp. */
#ifndef VY_VY_H
#define VY_VY_H

#include <stddef.h>
#include <stdint.h>

#include "zelrt/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vyArray vyArray;

/* Class codes. 4, 6 and 12 are the ones the module passes. */
enum {
  VY_CLASS_STRUCT = 2,
  VY_CLASS_LOGICAL = 3,
  VY_CLASS_CHAR = 4,
  VY_CLASS_DOUBLE = 6,
  VY_CLASS_SINGLE = 7,
  VY_CLASS_INT8 = 8,
  VY_CLASS_UINT8 = 9,
  VY_CLASS_INT16 = 10,
  VY_CLASS_UINT16 = 11,
  VY_CLASS_INT32 = 12,
  VY_CLASS_UINT32 = 13,
  VY_CLASS_INT64 = 14,
  VY_CLASS_UINT64 = 15
};

vyArray* zelrtCreateNumericArray(int32_t ndims, const int32_t* dims, int32_t classId,
                                 int32_t complexity);
void* zelrtVyGetData(const vyArray* value);
/* The value takes over a block allocated by zelrtMallocPlg/zelrtCallocPlg. */
void zelrtVySetData(vyArray* value, void* data);
void zelrtSetDimensions(vyArray* value, const int32_t* dims, int32_t ndims);
/* Reports (does not return) when the value is not of the class, complexity and size asked
 * for; rank 0 asks for a 1 x 1 value. */
void zelrtCheckBuiltInR2012b(const zelrtStack* sp, const zelrtMsgIdentifier* id,
                             const vyArray* value, const char* className, boolean_T complex,
                             int32_t rank, const int32_t* size);
void zelrtAssign(vyArray** slot, vyArray* value);
vyArray* zelrtAlias(const vyArray* value);
vyArray* zelrtAliasP(const vyArray* value);
void zelrtDestroyArray(vyArray** value);
void zelrtReturnArrays(int32_t count, vyArray** outSlots, vyArray** local);

vyArray* zelrtCreateStructMatrix(int32_t rows, int32_t cols, int32_t nFields, const char** names);
vyArray* zelrtCreateLogicalMatrix(int32_t rows, int32_t cols);
vyArray* zelrtVyCreateString(const char* text);
vyArray* zelrtVyCreateDoubleScalar(double value);
void zelrtSetField(vyArray* structure, int32_t index, const char* field, vyArray* value);
vyArray* vyCreateStructMatrix(size_t rows, size_t cols, int nFields, const char** names);
void zelrtNameCaptureVyArrayR2016a(const char** entries, int32_t count, vyArray** result);

/* Releases a value returned to the host (owner side). */
void vyDestroyArray(vyArray* value);

#ifdef __cplusplus
}
#endif

#endif
