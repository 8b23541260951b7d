// Module entry and lifecycle. The root thread-local handle lives in entry 0, the host's
// break-check flag address in entry 1, the coverage record in entry 2 and the context in
// entry 3 of the per-instance table.
#include "api/entry.h"

#include "analysis/coverage.h"
#include "api/build_settings.h"
#include "api/coverage.h"
#include "api/gateway.h"
#include "api/resolved_functions.h"
#include "runtime/checks.h"

namespace {

void** rootHandle(void** ptr_gvar_instance) {
  return static_cast<void**>(ptr_gvar_instance[ZEL_ENTRY_ROOT]);
}

zelrtStack rootFrame(void* tls) {
  zelrtStack st;
  st.site = nullptr;
  st.tls = tls;
  st.prev = nullptr;
  return st;
}

} // namespace

void* plgFunctionCreateRootTLS(void** ptr_gvar_instance) {
  zelrtCreateRootTLS(rootHandle(ptr_gvar_instance),
                     static_cast<zelrtContext*>(ptr_gvar_instance[ZEL_ENTRY_CONTEXT]), nullptr, 1);
  return *rootHandle(ptr_gvar_instance);
}

void plgFunction(void** ptr_gvar_instance, int32_T nlhs, vyArray** plhs, int32_T nrhs,
                 const vyArray** prhs) {
  Tavlo_initialize(ptr_gvar_instance);
  Tavlo_plgFunction(ptr_gvar_instance, nlhs, plhs, nrhs, prhs);
}

void Tavlo_initialize(void** ptr_gvar_instance) {
  zelrtStack st = rootFrame(nullptr);
  *static_cast<uint8_t**>(ptr_gvar_instance[ZEL_ENTRY_BREAK]) =
      zelrtGetBreakCheckFlagAddressR2012b();
  st.tls = *rootHandle(ptr_gvar_instance);
  zelrtClearAllocCountR2012b(&st, 0, 0, 0);
  zelrtEnterRtStackR2012b(&st);
  if (zelrtFirstTimeR2012b(*rootHandle(ptr_gvar_instance))) {
    Tavlo_once(ptr_gvar_instance);
  }
}

void Tavlo_once(void** ptr_gvar_instance) {
  *zelCoverage(ptr_gvar_instance) = nullptr;
  zelRegisterCoverage(ptr_gvar_instance);
}

void Tavlo_terminate(void** ptr_gvar_instance) {
  zelrtStack st = rootFrame(*rootHandle(ptr_gvar_instance));
  zelrtLeaveRtStackR2012b(&st);
  zelrtDestroyRootTLS(rootHandle(ptr_gvar_instance));
}

void plgFunctionAtExit(void** ptr_gvar_instance) {
  zelrtStack st = rootFrame(*rootHandle(ptr_gvar_instance));
  zelrtEnterRtStackR2012b(&st);
  // Once per registered file; the runtime frees the data with the last of them.
  for (int32_T file = 0; file < kZelCovFileCount; ++file) {
    covrtFreeInstanceData(zelCoverage(ptr_gvar_instance));
  }
  zelrtLeaveRtStackR2012b(&st);
  zelrtDestroyRootTLS(rootHandle(ptr_gvar_instance));
}

vyArray* zelrtPlgFcnResolvedFunctionsInfo(void** ptr_gvar_instance) {
  (void)ptr_gvar_instance;
  // The host takes a non-constant list; it only reads it.
  const char* entries[kZelResolvedEntryCount];
  for (int32_T i = 0; i < kZelResolvedEntryCount; ++i) {
    entries[i] = zelResolvedFunctionsEntry(i);
  }
  vyArray* result = nullptr;
  zelrtNameCaptureVyArrayR2016a(entries, kZelResolvedCount, &result);
  return result;
}

vyArray* zelrtPlgFcnProperties(void** ptr_gvar_instance) {
  const char* entryFields[6] = {"Name",           "NumberOfInputs", "NumberOfOutputs",
                                "ConstantInputs", "FullPath",       "TimeStamp"};
  vyArray* entryPoints = zelrtCreateStructMatrix(1, 1, 6, entryFields);
  vyArray* constantInputs = zelrtCreateLogicalMatrix(1, 9);
  zelrtSetField(entryPoints, 0, "Name", zelrtVyCreateString("Tavlo"));
  zelrtSetField(entryPoints, 0, "NumberOfInputs", zelrtVyCreateDoubleScalar(9.0));
  zelrtSetField(entryPoints, 0, "NumberOfOutputs", zelrtVyCreateDoubleScalar(4.0));
  zelrtSetField(entryPoints, 0, "ConstantInputs", constantInputs);
  // The analysis source as a path below the root of the source tree (the path its coverage is
  // registered under): the image then names no directory of the machine that built it, and
  // every checkout of one commit builds the same image.
  zelrtSetField(entryPoints, 0, "FullPath", zelrtVyCreateString(zelCoverageFile(zcov_Tavlo)->path));
  // Generation time as days with the time of day as fraction.
  zelrtSetField(entryPoints, 0, "TimeStamp", zelrtVyCreateDoubleScalar(737273.7182175926));

  const char* fields[4] = {"Version", "ResolvedFunctions", "EntryPoints", "CoverageInfo"};
  vyArray* properties = zelrtCreateStructMatrix(1, 1, 4, fields);
  zelrtSetField(properties, 0, "Version", zelrtVyCreateString(TAVLO_VERSION_TEXT));
  zelrtSetField(properties, 0, "ResolvedFunctions",
                zelrtPlgFcnResolvedFunctionsInfo(ptr_gvar_instance));
  zelrtSetField(properties, 0, "EntryPoints", entryPoints);
  zelrtSetField(properties, 0, "CoverageInfo",
                covrtSerializeInstanceData(zelCoverage(ptr_gvar_instance)));
  return properties;
}
