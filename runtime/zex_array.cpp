// Dynamic arrays: create, make room and release for the four element types. The operations of
// the types differ only in the element type, so each exported operation forwards to one
// template; the release operations registered on the clean-up stack are plain functions of
// the host's release type.
#include "runtime/zex_array.h"

#include <cstring>
#include <type_traits>

namespace {

// Makes an empty array: a record and a size vector of zeros, but no element block. The caller then
// sets the sizes and calls zexEnsureCapacityT, which allocates the block, before storing elements.
template <class A>
void zexInitT(const zelrtStack* sp, A** pZexArray, int32_T numDimensions,
              const zelrtRTEInfo* srcLocation, boolean_T doPush, zelrtReleaseFcn release) {
  *pZexArray = static_cast<A*>(zelrtMallocPlg(sizeof(A)));
  // The code below dereferences the new record, so it relies on this report not returning.
  if (*pZexArray == nullptr) {
    zelrtHeapAllocationErrorR2012b(srcLocation, sp);
  }
  // Only the lowest bit of doPush counts. The address of the handle is registered, not the record,
  // so the release sees the handle's value at that time and does nothing if it was nulled by an
  // earlier free. The handle variable must therefore outlive its registration.
  if ((doPush & 1) != 0) {
    zelrtPushHeapReferenceStackR2018a(sp, static_cast<void*>(pZexArray), release);
  }
  A* zexArray = *pZexArray;
  // Cleared before the size vector is allocated: if that allocation fails, a release already
  // registered finds null data and does not read canFreeData, which is not set yet.
  zexArray->data = nullptr;
  zexArray->numDimensions = numDimensions;
  zexArray->size =
      static_cast<int32_T*>(zelrtMallocPlg(sizeof(int32_T) * static_cast<size_t>(numDimensions)));
  if (zexArray->size == nullptr) {
    zelrtHeapAllocationErrorR2012b(srcLocation, sp);
  }
  zexArray->allocatedSize = 0;
  zexArray->canFreeData = true;
  for (int32_T i = 0; i < numDimensions; i++) {
    zexArray->size[i] = 0;
  }
}

// Capacity: from 16, doubling; past 2^30 the next step is the int32 maximum, not 2^31.
template <class A>
void zexEnsureCapacityT(const zelrtStack* sp, A* zexArray, int32_T oldNumel,
                        const zelrtRTEInfo* srcLocation) {
  using Elem = std::remove_pointer_t<decltype(zexArray->data)>;
  // A negative count would turn into a huge size_t in the memcpy below.
  if (oldNumel < 0) {
    oldNumel = 0;
  }
  // Sizes 3 and 4 give 12, and a zero in one dimension gives 0, which never needs a new block.
  int32_T newNumel = 1;
  for (int32_T i = 0; i < zexArray->numDimensions; i++) {
    newNumel = zelrtSizeMulR2012b(newNumel, zexArray->size[i], srcLocation, sp);
  }
  // Capacity only grows. When the count fits, the block stays where it is; otherwise it moves, and
  // pointers taken from data earlier must be read again.
  if (newNumel > zexArray->allocatedSize) {
    int32_T i = zexArray->allocatedSize;
    if (i < 16) {
      i = 16;
    }
    // A new array that needs 100 elements goes through 16, 32, 64 and 128, and gets 128.
    while (i < newNumel) {
      // From 2^30 on, doubling would overflow int32; the maximum is at least any newNumel, so the
      // loop ends.
      if (i > 1073741823) {
        i = 2147483647;
      } else {
        i *= 2;
      }
    }
    void* newData = zelrtCallocPlg(static_cast<size_t>(i), sizeof(Elem));
    // The old block is still untouched here, so after a failure the array keeps its old data and
    // capacity and can be released normally.
    if (newData == nullptr) {
      zelrtHeapAllocationErrorR2012b(srcLocation, sp);
    }
    // The caller must keep oldNumel within the old capacity, since the copy reads that many
    // elements.
    if (zexArray->data != nullptr) {
      std::memcpy(newData, static_cast<void*>(zexArray->data),
                  sizeof(Elem) * static_cast<size_t>(oldNumel));
      // A block marked as not freeable is left alone; the array then switches to the new block,
      // which it does own.
      if (zexArray->canFreeData) {
        zelrtFreePlg2018a(sp, static_cast<void*>(zexArray->data));
      }
    }
    zexArray->data = static_cast<Elem*>(newData);
    zexArray->allocatedSize = i;
    zexArray->canFreeData = true;
  }
}

// The element block and the size vector go before the record that holds their pointers. Nulling
// the handle makes a second release harmless, such as the clean-up stack's after an explicit free.
template <class A> void zexFreeT(const zelrtStack* sp, A** pZexArray) {
  if (*pZexArray != nullptr) {
    if (((*pZexArray)->data != nullptr) && (*pZexArray)->canFreeData) {
      zelrtFreePlg2018a(sp, static_cast<void*>((*pZexArray)->data));
    }
    zelrtFreePlg2018a(sp, static_cast<void*>((*pZexArray)->size));
    zelrtFreePlg2018a(sp, static_cast<void*>(*pZexArray));
    *pZexArray = nullptr;
  }
}

} // namespace

// Release operations for the clean-up stack: (stack, address of the handle).
static void zexRelease_real_T(const zelrtStack* sp, void* handleAddress) {
  // The cast must match the type whose init registered this function, because the stack keeps only
  // an untyped address.
  zexFree_real_T(sp, static_cast<zexArray_real_T**>(handleAddress));
}

static void zexRelease_int32_T(const zelrtStack* sp, void* handleAddress) {
  zexFree_int32_T(sp, static_cast<zexArray_int32_T**>(handleAddress));
}

static void zexRelease_boolean_T(const zelrtStack* sp, void* handleAddress) {
  zexFree_boolean_T(sp, static_cast<zexArray_boolean_T**>(handleAddress));
}

static void zexRelease_creal_T(const zelrtStack* sp, void* handleAddress) {
  zexFree_creal_T(sp, static_cast<zexArray_creal_T**>(handleAddress));
}

void zexInit_real_T(const zelrtStack* sp, zexArray_real_T** pZexArray, int32_T numDimensions,
                    const zelrtRTEInfo* srcLocation, boolean_T doPush) {
  zexInitT(sp, pZexArray, numDimensions, srcLocation, doPush, &zexRelease_real_T);
}

// Does the same as zexInit_real_T, with the same release function, so arrays from either are
// resized and freed alike.
void zexInit_real_T1(const zelrtStack* sp, zexArray_real_T** pZexArray, int32_T numDimensions,
                     const zelrtRTEInfo* srcLocation, boolean_T doPush) {
  zexInitT(sp, pZexArray, numDimensions, srcLocation, doPush, &zexRelease_real_T);
}

void zexEnsureCapacity_real_T(const zelrtStack* sp, zexArray_real_T* zexArray, int32_T oldNumel,
                              const zelrtRTEInfo* srcLocation) {
  zexEnsureCapacityT(sp, zexArray, oldNumel, srcLocation);
}

void zexEnsureCapacity_real_T1(const zelrtStack* sp, zexArray_real_T* zexArray, int32_T oldNumel,
                               const zelrtRTEInfo* srcLocation) {
  zexEnsureCapacityT(sp, zexArray, oldNumel, srcLocation);
}

void zexFree_real_T(const zelrtStack* sp, zexArray_real_T** pZexArray) {
  zexFreeT(sp, pZexArray);
}

void zexInit_int32_T(const zelrtStack* sp, zexArray_int32_T** pZexArray, int32_T numDimensions,
                     const zelrtRTEInfo* srcLocation, boolean_T doPush) {
  zexInitT(sp, pZexArray, numDimensions, srcLocation, doPush, &zexRelease_int32_T);
}

void zexEnsureCapacity_int32_T(const zelrtStack* sp, zexArray_int32_T* zexArray, int32_T oldNumel,
                               const zelrtRTEInfo* srcLocation) {
  zexEnsureCapacityT(sp, zexArray, oldNumel, srcLocation);
}

void zexFree_int32_T(const zelrtStack* sp, zexArray_int32_T** pZexArray) {
  zexFreeT(sp, pZexArray);
}

void zexInit_boolean_T(const zelrtStack* sp, zexArray_boolean_T** pZexArray, int32_T numDimensions,
                       const zelrtRTEInfo* srcLocation, boolean_T doPush) {
  zexInitT(sp, pZexArray, numDimensions, srcLocation, doPush, &zexRelease_boolean_T);
}

void zexEnsureCapacity_boolean_T(const zelrtStack* sp, zexArray_boolean_T* zexArray,
                                 int32_T oldNumel, const zelrtRTEInfo* srcLocation) {
  zexEnsureCapacityT(sp, zexArray, oldNumel, srcLocation);
}

void zexFree_boolean_T(const zelrtStack* sp, zexArray_boolean_T** pZexArray) {
  zexFreeT(sp, pZexArray);
}

void zexInit_creal_T(const zelrtStack* sp, zexArray_creal_T** pZexArray, int32_T numDimensions,
                     const zelrtRTEInfo* srcLocation, boolean_T doPush) {
  zexInitT(sp, pZexArray, numDimensions, srcLocation, doPush, &zexRelease_creal_T);
}

// Capacity counts complex elements, so one creal_T with both its parts is a single unit in the
// growth and the copy.
void zexEnsureCapacity_creal_T(const zelrtStack* sp, zexArray_creal_T* zexArray, int32_T oldNumel,
                               const zelrtRTEInfo* srcLocation) {
  zexEnsureCapacityT(sp, zexArray, oldNumel, srcLocation);
}

void zexFree_creal_T(const zelrtStack* sp, zexArray_creal_T** pZexArray) {
  zexFreeT(sp, pZexArray);
}
