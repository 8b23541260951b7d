// The call gateway and its argument marshalling.
//
// Each input goes through a chain of conversion levels; every level works on an alias of the
// value it received and destroys what it received when the next level returns, so the host's
// own values are never destroyed and image elements are read where the host keeps them. The
// alias headers come from the per-call allocator: a chain left by a failed check is reclaimed
// with the rest of the call.
#include "api/gateway.h"

#include "analysis/Tavlo.h"
#include "api/records.h"
#include "runtime/checks.h"
#include "runtime/zex_array.h"

namespace {

// The root handle of the instance: the tls of every root frame.
void* rootTLS(void** ptr_gvar_instance) {
  return *static_cast<void**>(ptr_gvar_instance[ZEL_ENTRY_ROOT]);
}

const real_T* h_zelrt_marshallIn(const zelrtStack* sp, vyArray* src,
                                 const zelrtMsgIdentifier* msgId) {
  static const int32_T dims[2] = {480, 640};
  const real_T* ret;
  zelrtCheckBuiltInR2012b(sp, msgId, src, "double", false, 2, &dims[0]);
  ret = static_cast<const real_T*>(zelrtVyGetData(src));
  zelrtDestroyArray(&src);
  return ret;
}

const real_T* d_zelrt_marshallIn(const zelrtStack* sp, vyArray* u,
                                 const zelrtMsgIdentifier* parentId) {
  const real_T* y = h_zelrt_marshallIn(sp, zelrtAlias(u), parentId);
  zelrtDestroyArray(&u);
  return y;
}

const real_T* c_zelrt_marshallIn(const zelrtStack* sp, vyArray* b_im1, const char* identifier) {
  zelrtMsgIdentifier thisId;
  const real_T* y;
  thisId.identifier = identifier;
  thisId.parent = nullptr;
  thisId.bParentIsCell = false;
  y = d_zelrt_marshallIn(sp, zelrtAlias(b_im1), &thisId);
  zelrtDestroyArray(&b_im1);
  return y;
}

real_T i_zelrt_marshallIn(const zelrtStack* sp, vyArray* src, const zelrtMsgIdentifier* msgId) {
  static const int32_T dims = 0;
  real_T ret;
  zelrtCheckBuiltInR2012b(sp, msgId, src, "double", false, 0, &dims);
  ret = *static_cast<const real_T*>(zelrtVyGetData(src));
  zelrtDestroyArray(&src);
  return ret;
}

real_T f_zelrt_marshallIn(const zelrtStack* sp, vyArray* u, const zelrtMsgIdentifier* parentId) {
  real_T y = i_zelrt_marshallIn(sp, zelrtAlias(u), parentId);
  zelrtDestroyArray(&u);
  return y;
}

real_T e_zelrt_marshallIn(const zelrtStack* sp, vyArray* b_nx_pixel, const char* identifier) {
  zelrtMsgIdentifier thisId;
  real_T y;
  thisId.identifier = identifier;
  thisId.parent = nullptr;
  thisId.bParentIsCell = false;
  y = f_zelrt_marshallIn(sp, zelrtAlias(b_nx_pixel), &thisId);
  zelrtDestroyArray(&b_nx_pixel);
  return y;
}

// A new real double host value that takes over the result's element block.
vyArray* zelrt_marshallOut(const zexArray_real_T* u) {
  static const int32_T iv[2] = {0, 0};
  vyArray* y = nullptr;
  vyArray* m = zelrtCreateNumericArray(2, &iv[0], 6, 0);
  zelrtVySetData(m, u->data);
  zelrtSetDimensions(m, &u->size[0], 2);
  zelrtAssign(&y, m);
  return y;
}

vyArray* b_zelrt_marshallOut(const zexArray_real_T* u) {
  static const int32_T iv[2] = {0, 0};
  vyArray* y = nullptr;
  vyArray* m = zelrtCreateNumericArray(2, &iv[0], 6, 0);
  zelrtVySetData(m, u->data);
  zelrtSetDimensions(m, &u->size[0], 2);
  zelrtAssign(&y, m);
  return y;
}

} // namespace

void Tavlo_api(void** ptr_gvar_instance, const vyArray* const prhs[9], int32_T nlhs,
               vyArray* plhs[4]) {
  zelrtStack st;
  zexArray_real_T* iu;
  zexArray_real_T* iv;
  zexArray_real_T* xi;
  zexArray_real_T* yi;
  const real_T* im1;
  const real_T* im2;
  real_T i_mode;
  real_T iu_max;
  real_T iv_max;
  real_T nx_pixel;
  real_T ny_pixel;
  real_T overlap_x;
  real_T overlap_y;
  st.site = nullptr;
  st.tls = rootTLS(ptr_gvar_instance);
  st.prev = nullptr;
  zelrtHeapReferenceStackEnterFcnR2012b(&st);
  zexInit_real_T(&st, &xi, 2, zelRTE(ptr_gvar_instance, api_1_1), true);
  zexInit_real_T(&st, &yi, 2, zelRTE(ptr_gvar_instance, api_1_1), true);
  zexInit_real_T(&st, &iu, 2, zelRTE(ptr_gvar_instance, api_1_1), true);
  zexInit_real_T(&st, &iv, 2, zelRTE(ptr_gvar_instance, api_1_1), true);

  // Positional order: the first input that fails its check ends the call.
  im1 = c_zelrt_marshallIn(&st, zelrtAlias(prhs[0]), "im1");
  im2 = c_zelrt_marshallIn(&st, zelrtAlias(prhs[1]), "im2");
  nx_pixel = e_zelrt_marshallIn(&st, zelrtAliasP(prhs[2]), "nx_pixel");
  ny_pixel = e_zelrt_marshallIn(&st, zelrtAliasP(prhs[3]), "ny_pixel");
  overlap_x = e_zelrt_marshallIn(&st, zelrtAliasP(prhs[4]), "overlap_x");
  overlap_y = e_zelrt_marshallIn(&st, zelrtAliasP(prhs[5]), "overlap_y");
  iu_max = e_zelrt_marshallIn(&st, zelrtAliasP(prhs[6]), "iu_max");
  iv_max = e_zelrt_marshallIn(&st, zelrtAliasP(prhs[7]), "iv_max");
  i_mode = e_zelrt_marshallIn(&st, zelrtAliasP(prhs[8]), "i_mode");

  Tavlo(ptr_gvar_instance, &st, im1, im2, nx_pixel, ny_pixel, overlap_x, overlap_y, iu_max, iv_max,
        i_mode, xi, yi, iu, iv);

  // A converted result's block now belongs to its host value; the block of one not asked for
  // stays with the call and is reclaimed when it ends. Either way the record must not free it.
  plhs[0] = zelrt_marshallOut(xi);
  xi->canFreeData = false;
  zexFree_real_T(&st, &xi);
  if (nlhs > 1) {
    plhs[1] = zelrt_marshallOut(yi);
  }
  yi->canFreeData = false;
  zexFree_real_T(&st, &yi);
  if (nlhs > 2) {
    plhs[2] = b_zelrt_marshallOut(iu);
  }
  iu->canFreeData = false;
  zexFree_real_T(&st, &iu);
  if (nlhs > 3) {
    plhs[3] = b_zelrt_marshallOut(iv);
  }
  iv->canFreeData = false;
  zexFree_real_T(&st, &iv);
  zelrtHeapReferenceStackLeaveFcnR2012b(&st);
}

void Tavlo_plgFunction(void** ptr_gvar_instance, int32_T nlhs, vyArray* plhs[4], int32_T nrhs,
                       const vyArray* prhs[9]) {
  zelrtStack st;
  vyArray* outputs[4];
  int32_T b_nlhs;
  st.site = nullptr;
  st.tls = rootTLS(ptr_gvar_instance);
  st.prev = nullptr;
  // Both counts are checked before anything is allocated or converted.
  if (nrhs != 9) {
    zelrtErrMsgIdAndTxt(&st, "ZELRT:runTime:WrongNumberOfInputs", 5, (zelrtWord)12, (zelrtWord)9,
                        ZEL_CHAR_ARG("Tavlo"));
  }
  if (nlhs > 4) {
    zelrtErrMsgIdAndTxt(&st, "ZELRT:runTime:TooManyOutputArguments", 3, ZEL_CHAR_ARG("Tavlo"));
  }
  outputs[0] = nullptr;
  outputs[1] = nullptr;
  outputs[2] = nullptr;
  outputs[3] = nullptr;
  Tavlo_api(ptr_gvar_instance, prhs, nlhs, outputs);
  if (nlhs < 1) {
    b_nlhs = 1;
  } else {
    b_nlhs = nlhs;
  }
  zelrtReturnArrays(b_nlhs, plhs, outputs);
  Tavlo_terminate(ptr_gvar_instance);
}
