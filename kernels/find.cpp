// Linear indices of the true elements of a logical mask.
#include "kernels/kernels.h"
#include "kernels/records.h"

void zel_find(void** ptr_gvar_instance, const zelrtStack* sp, const zexArray_boolean_T* x,
              zexArray_int32_T* i) {
  // A one-row mask would give a row of indices; the result here is always a column.
  if (x->size[0] == 1 && x->size[1] >= 2) {
    zelrtErrorWithMessageIdR2018a(sp, zelRTE(ptr_gvar_instance, find_130_23),
                                  "Genix:toolbox:find_incompatibleShape",
                                  "Genix:toolbox:find_incompatibleShape", 0);
  }
  const int32_T nx = x->size[0] * x->size[1];
  int32_T oldNumel = i->size[0];
  i->size[0] = nx;
  zexEnsureCapacity_int32_T(sp, i, oldNumel, zelRTE(ptr_gvar_instance, find_153_13));
  // Every position is written and the count advances only on a true element, so the loop
  // has no branch on the mask; the last write lands at most at position nx - 1.
  const boolean_T* mask = x->data;
  int32_T* out = i->data;
  int32_T found = 0;
  for (int32_T k = 0; k < nx; k++) {
    out[found] = k + 1;
    found += mask[k] & 1;
  }
  if (nx == 1) {
    if (found == 0) {
      i->size[0] = 0;
    }
  } else {
    oldNumel = i->size[0];
    i->size[0] = found;
    zexEnsureCapacity_int32_T(sp, i, oldNumel, zelRTE(ptr_gvar_instance, find_153_9));
  }
}
