// The call gateway: the module's side of one host call of Tavlo. It checks the argument counts,
// converts the nine host inputs, runs the analysis and hands the results back as host values.
#pragma once

#include "runtime/host_interface.h"

// Ends a successful call: leaves the runtime frame and destroys the root handle (module entry).
void Tavlo_terminate(void** ptr_gvar_instance);

// nlhs output slots (at most 4 are written) and nrhs inputs (9 expected). Ends with
// Tavlo_terminate; every failure leaves by the host's error trap instead.
void Tavlo_plgFunction(void** ptr_gvar_instance, int32_T nlhs, vyArray* plhs[4], int32_T nrhs,
                       const vyArray* prhs[9]);

// Converts the inputs, runs the analysis and fills max(nlhs, 1) entries of plhs.
void Tavlo_api(void** ptr_gvar_instance, const vyArray* const prhs[9], int32_T nlhs,
               vyArray* plhs[4]);
