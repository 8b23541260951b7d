// The per-instance table: one zero-filled block per entry, from the C allocator, holding the
// root handle, the break flag address, the coverage record, the context and the location
// records. Every allocation is tested: on failure whatever was allocated is freed again and
// no table is returned.
#include <cstdlib>

#include "api/context.h"
#include "api/record_table.h"

namespace {

void releaseTable(void** table, int32_t allocatedEntries) {
  for (int32_t i = 0; i < allocatedEntries; i++) {
    std::free(table[i]);
  }
  std::free(static_cast<void*>(table));
}

// Field by field, the signature words one at a time.
void copyContext(zelrtContext* c) {
  c->bFirstTime = kTavloContext.bFirstTime;
  c->bInitialized = kTavloContext.bInitialized;
  c->fVersionInfo = kTavloContext.fVersionInfo;
  c->fErrorFunction = kTavloContext.fErrorFunction;
  c->fFunctionName = kTavloContext.fFunctionName;
  c->fRTCallStack = kTavloContext.fRTCallStack;
  c->bDebugMode = kTavloContext.bDebugMode;
  c->fSigWrd[0] = kTavloContext.fSigWrd[0];
  c->fSigWrd[1] = kTavloContext.fSigWrd[1];
  c->fSigWrd[2] = kTavloContext.fSigWrd[2];
  c->fSigWrd[3] = kTavloContext.fSigWrd[3];
  c->fSigMem = kTavloContext.fSigMem;
}

} // namespace

extern "C" void** JIT_init_mem_fcn(void) {
  void** table = static_cast<void**>(std::calloc(ZEL_TABLE_SIZE, sizeof(void*)));
  if (table == nullptr) {
    return nullptr;
  }
  for (int32_t i = 0; i < ZEL_TABLE_SIZE; i++) {
    table[i] = std::calloc(1, kZelEntrySize[i]);
    if (table[i] == nullptr) {
      releaseTable(table, i);
      return nullptr;
    }
  }
  *static_cast<void**>(table[ZEL_ENTRY_ROOT]) = nullptr;
  *static_cast<uint8_t**>(table[ZEL_ENTRY_BREAK]) = nullptr;
  copyContext(static_cast<zelrtContext*>(table[ZEL_ENTRY_CONTEXT]));
  zelCopyRecords(table);
  return table;
}

extern "C" void JIT_release_mem_fcn(void** ptr_gvar_instance) {
  if (ptr_gvar_instance == nullptr) {
    return;
  }
  releaseTable(ptr_gvar_instance, ZEL_TABLE_SIZE);
}
