// Module entry and lifecycle: the functions the just-in-time runtime calls on the shell's
// behalf, and the initialization and termination around every call of the analysis.
#pragma once

#include "runtime/host_interface.h"

extern "C" {
// Creates the root thread-local handle in entry 0 from the context of entry 3 and returns it.
void* plgFunctionCreateRootTLS(void** ptr_gvar_instance);
// One host call of Tavlo: initialization, then the call gateway.
void plgFunction(void** ptr_gvar_instance, int32_T nlhs, vyArray** plhs, int32_T nrhs,
                 const vyArray** prhs);
// At-exit work: releases the coverage data and destroys the root handle.
void plgFunctionAtExit(void** ptr_gvar_instance);
// The properties record ("Version", "ResolvedFunctions", "EntryPoints", "CoverageInfo").
vyArray* zelrtPlgFcnProperties(void** ptr_gvar_instance);
}

vyArray* zelrtPlgFcnResolvedFunctionsInfo(void** ptr_gvar_instance);
void Tavlo_initialize(void** ptr_gvar_instance);
void Tavlo_once(void** ptr_gvar_instance);
void Tavlo_terminate(void** ptr_gvar_instance);
