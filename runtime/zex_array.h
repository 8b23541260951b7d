// Dynamic arrays: column-major element blocks with a separate size vector and a capacity that
// grows geometrically. Every block comes from the host allocator; every record is registered
// on the clean-up stack so that an error anywhere releases it.
#pragma once

#include "runtime/host_interface.h"

struct zexArray_real_T {
  real_T* data;
  int32_T* size;
  int32_T allocatedSize;
  int32_T numDimensions;
  boolean_T canFreeData;
};

struct zexArray_int32_T {
  int32_T* data;
  int32_T* size;
  int32_T allocatedSize;
  int32_T numDimensions;
  boolean_T canFreeData;
};

struct zexArray_boolean_T {
  boolean_T* data;
  int32_T* size;
  int32_T allocatedSize;
  int32_T numDimensions;
  boolean_T canFreeData;
};

struct zexArray_creal_T {
  creal_T* data;
  int32_T* size;
  int32_T allocatedSize;
  int32_T numDimensions;
  boolean_T canFreeData;
};

// Create (the handle receives the new record), make room (for the element count the size
// vector describes, keeping the first oldNumel elements), release (nulls the handle).
void zexInit_real_T(const zelrtStack* sp, zexArray_real_T** pZexArray, int32_T numDimensions,
                    const zelrtRTEInfo* srcLocation, boolean_T doPush);
void zexInit_real_T1(const zelrtStack* sp, zexArray_real_T** pZexArray, int32_T numDimensions,
                     const zelrtRTEInfo* srcLocation, boolean_T doPush);
void zexEnsureCapacity_real_T(const zelrtStack* sp, zexArray_real_T* zexArray, int32_T oldNumel,
                              const zelrtRTEInfo* srcLocation);
void zexEnsureCapacity_real_T1(const zelrtStack* sp, zexArray_real_T* zexArray, int32_T oldNumel,
                               const zelrtRTEInfo* srcLocation);
void zexFree_real_T(const zelrtStack* sp, zexArray_real_T** pZexArray);

void zexInit_int32_T(const zelrtStack* sp, zexArray_int32_T** pZexArray, int32_T numDimensions,
                     const zelrtRTEInfo* srcLocation, boolean_T doPush);
void zexEnsureCapacity_int32_T(const zelrtStack* sp, zexArray_int32_T* zexArray, int32_T oldNumel,
                               const zelrtRTEInfo* srcLocation);
void zexFree_int32_T(const zelrtStack* sp, zexArray_int32_T** pZexArray);

void zexInit_boolean_T(const zelrtStack* sp, zexArray_boolean_T** pZexArray, int32_T numDimensions,
                       const zelrtRTEInfo* srcLocation, boolean_T doPush);
void zexEnsureCapacity_boolean_T(const zelrtStack* sp, zexArray_boolean_T* zexArray,
                                 int32_T oldNumel, const zelrtRTEInfo* srcLocation);
void zexFree_boolean_T(const zelrtStack* sp, zexArray_boolean_T** pZexArray);

void zexInit_creal_T(const zelrtStack* sp, zexArray_creal_T** pZexArray, int32_T numDimensions,
                     const zelrtRTEInfo* srcLocation, boolean_T doPush);
void zexEnsureCapacity_creal_T(const zelrtStack* sp, zexArray_creal_T* zexArray, int32_T oldNumel,
                               const zelrtRTEInfo* srcLocation);
void zexFree_creal_T(const zelrtStack* sp, zexArray_creal_T** pZexArray);
