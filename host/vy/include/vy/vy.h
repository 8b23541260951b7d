/* Host values: the C ABI through which the module and the shell create, read and hand over
 * host values. The value type itself is opaque here; host programs use vy/value.hpp.
 *
 * Failure channel: nothing here throws. These functions run inside module calls, so a failure
 * (a value of the wrong class or size, an unknown class code, a field that does not exist,
 * a change through a reference, memory exhausted) is reported through the generated-code
 * runtime: the pending error is stored and the call leaves by longjmp to its trap.
 * Exported: every function declared here (VY_API). */
#ifndef VY_VY_H
#define VY_VY_H

#include <stddef.h>
#include <stdint.h>

#include "zelrt/abi.h"

#define VY_API __attribute__((visibility("default")))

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

VY_API vyArray* zelrtCreateNumericArray(int32_t ndims, const int32_t* dims, int32_t classId,
                                        int32_t complexity);
VY_API void* zelrtVyGetData(const vyArray* value);
/* The value takes over a block allocated by zelrtMallocPlg/zelrtCallocPlg. */
VY_API void zelrtVySetData(vyArray* value, void* data);
VY_API void zelrtSetDimensions(vyArray* value, const int32_t* dims, int32_t ndims);
/* Reports (does not return) when the value is not of the class, complexity and size asked
 * for; rank 0 asks for a 1 x 1 value. */
VY_API void zelrtCheckBuiltInR2012b(const zelrtStack* sp, const zelrtMsgIdentifier* id,
                                    const vyArray* value, const char* className, boolean_T complex,
                                    int32_t rank, const int32_t* size);
VY_API void zelrtAssign(vyArray** slot, vyArray* value);
VY_API vyArray* zelrtAlias(const vyArray* value);
VY_API vyArray* zelrtAliasP(const vyArray* value);
VY_API void zelrtDestroyArray(vyArray** value);
VY_API void zelrtReturnArrays(int32_t count, vyArray** outSlots, vyArray** local);

VY_API vyArray* zelrtCreateStructMatrix(int32_t rows, int32_t cols, int32_t nFields,
                                        const char** names);
VY_API vyArray* zelrtCreateLogicalMatrix(int32_t rows, int32_t cols);
VY_API vyArray* zelrtVyCreateString(const char* text);
VY_API vyArray* zelrtVyCreateDoubleScalar(double value);
VY_API void zelrtSetField(vyArray* structure, int32_t index, const char* field, vyArray* value);
VY_API vyArray* vyCreateStructMatrix(size_t rows, size_t cols, int nFields, const char** names);
VY_API void zelrtNameCaptureVyArrayR2016a(const char** entries, int32_t count, vyArray** result);

/* Releases a value returned to the host (owner side). */
VY_API void vyDestroyArray(vyArray* value);

#ifdef __cplusplus
}
#endif

#endif
